// The model's speed bars, measured side by side in one run:
//  - LoadFromFile of a largest dynamic test (a 2 MiB image: about 349,000 six-byte samples),
//    ranges included, against a plain read of the same file's bytes into memory (bar: 3x);
//  - decoding every sample through SampleResistance, SampleCurrent and SampleMotorCurrent
//    (bar: under 5 ns per sample; see the ns_per_sample counter).
#include "Fixtures.h"
#include "KORATest.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One largest dynamic test, saved once as a downloaded test is.
struct LargestTest {
    fixtures::TempDir dir;
    std::string path = dir.file("largest.tst-kora");
    KORATest record;

    LargestTest() {
        const int samples = int((kImageSize - kImageHeaderSize) / 6);
        const auto image = fixtures::SampleDynamicImage(samples);
        if (!record.LoadFromImage(image.data(), image.size()) || !record.SaveToFile(path) ||
            !record.LoadFromFile(path))
            std::abort();
    }
};

LargestTest& largest() {
    static LargestTest test;
    return test;
}

void BM_PlainRead(benchmark::State& state) {
    const std::string& path = largest().path;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::size_t(st.st_size)]);
        std::size_t done = 0;
        while (done < std::size_t(st.st_size)) {
            const ssize_t n = ::read(fd, bytes.get() + done, std::size_t(st.st_size) - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(bytes.get());
        if (done != std::size_t(st.st_size)) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixtures::ReadFile(path).size()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond);

void BM_LoadFromFile(benchmark::State& state) {
    const std::string& path = largest().path;
    auto test = std::make_unique<KORATest>();
    for (auto _ : state) {
        if (!test->LoadFromFile(path)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(test->m_rangeResistance);
    }
    state.counters["samples"] = test->m_numSamples;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixtures::ReadFile(path).size()));
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMicrosecond);

void BM_DecodeSamples(benchmark::State& state) {
    const KORATest& test = largest().record;
    const int n = test.m_numSamples;
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += test.SampleResistance(i) + test.SampleCurrent(i) + test.SampleMotorCurrent(i);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["samples"] = n;
}
BENCHMARK(BM_DecodeSamples)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
