// The analysis's speed bar: AnalyseTest on a largest recording (a 2 MiB image: about 349,000
// six-byte samples at 2000 per second) under 20 ms, well inside the time the test takes to open.
//  - the simulator's largest stored test: 174 s with 36 tap operations (transitions of a tap changer
//    in service);
//  - a recording with one long dip (the model's fixture);
//  - a noisy recording (0.8 % rms against the 2 % band) where many samples need I0's median: the
//    search's worst case.
#include "Analysis.h"
#include "Fixtures.h"
#include "KORATest.h"
#include "SimModel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {
const int kLargest = int((kImageSize - kImageHeaderSize) / 6);

std::unique_ptr<KORATest> Loaded(const std::vector<uint8_t>& image) {
    auto test = std::make_unique<KORATest>();
    if (!test->LoadFromImage(image.data(), image.size())) std::abort();
    return test;
}

void Analyse(benchmark::State& state, const KORATest& test) {
    std::size_t events = 0;
    for (auto _ : state) {
        const TestAnalysis a = AnalyseTest(test, AnalysisLimits{});
        events = a.events.size();
        benchmark::DoNotOptimize(a.withinLimits);
    }
    state.counters["samples"] = test.m_numSamples;
    state.counters["events"] = double(events);
}

void BM_AnalyseLargestSimRecording(benchmark::State& state) {
    SimOptions o;
    o.model = "KORA-10";
    static const auto test = Loaded(SimModel(o).testImage(10));
    Analyse(state, *test);
}
BENCHMARK(BM_AnalyseLargestSimRecording)->Unit(benchmark::kMillisecond);

void BM_AnalyseLargestFixture(benchmark::State& state) {
    static const auto test = Loaded(fixtures::SampleDynamicImage(kLargest));
    Analyse(state, *test);
}
BENCHMARK(BM_AnalyseLargestFixture)->Unit(benchmark::kMillisecond);

void BM_AnalyseLargestNoisy(benchmark::State& state) {
    static const auto test = [] {
        fixtures::ImageBuilder b(fixtures::Family::Kora);
        b.type(4).noTemperatures();
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0, 0.008);
        b.samples(kLargest, [&](int) { return fixtures::SampleFromValues(5000, 10 * (1 + noise(rng)), 0); });
        return Loaded(b.bytes());
    }();
    Analyse(state, *test);
}
BENCHMARK(BM_AnalyseLargestNoisy)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
