// The graph on the largest recordings: three dynamic tests of 2 MiB (349,482 samples each), every
// series shown (9 series), 1600 x 900 pixels, off screen. Our chart's redraw beside QCustomPlot's
// plain QCPGraph of the same data; BuildGraph, also with the analysis markers shown; one arrow-key
// shift with its redraw; the 1280 x 1024 export bitmap.
#include "ChartCtrl.h"
#include "Fixtures.h"
#include "GraphPanel.h"
#include "KORATest.h"
#include "Settings.h"

#include <QApplication>
#include <QKeyEvent>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {
constexpr int kSamples = int((kImageSize - kImageHeaderSize) / 6); // a full 2 MiB image

struct Recordings {
    std::array<std::unique_ptr<KORATest>, 3> tests;
    Recordings() {
        for (int t = 0; t < 3; ++t) {
            const std::vector<uint8_t> image = fixtures::SampleDynamicImage(kSamples);
            tests[std::size_t(t)] = std::make_unique<KORATest>();
            tests[std::size_t(t)]->LoadFromImage(image.data(), image.size());
            tests[std::size_t(t)]->m_fileName = "Test" + std::to_string(t + 1) + ".test";
        }
    }
};

Recordings& Shared() {
    static Recordings r;
    return r;
}

// A shown panel holding the three recordings.
std::unique_ptr<KORAGraphPanel> OpenPanel() {
    Recordings& r = Shared();
    auto panel = std::make_unique<KORAGraphPanel>(KORASettings{});
    panel->SetTests(r.tests[0].get(), {r.tests[1].get(), r.tests[2].get()}, 2);
    panel->resize(1600, 900);
    panel->show();
    panel->BuildGraph();
    panel->Chart()->replot(QCustomPlot::rpImmediateRefresh);
    return panel;
}

void BM_RedrawEnvelope(benchmark::State& state) {
    auto panel = OpenPanel();
    if (panel->Chart()->SeriesCount() != 9) state.SkipWithError("not nine series");
    for (auto _ : state)
        panel->Chart()->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_RedrawEnvelope)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same nine series as plain QCPGraphs in one QCustomPlot of the same size.
void BM_RedrawPlainQCPGraph(benchmark::State& state) {
    Recordings& r = Shared();
    QCustomPlot plot;
    plot.resize(1600, 900);
    plot.show();
    QCPAxisRect* upper = plot.axisRect();
    upper->axis(QCPAxis::atRight)->setVisible(true);
    auto* lower = new QCPAxisRect(&plot);
    plot.plotLayout()->addElement(1, 0, lower);
    plot.plotLayout()->setRowStretchFactors({0.8, 0.2});
    for (int q = 0; q < 3; ++q)
        for (int t = 0; t < 3; ++t) {
            const KORATest& rec = *r.tests[std::size_t(t)];
            QCPAxis* value = q == 0   ? upper->axis(QCPAxis::atLeft)
                             : q == 1 ? upper->axis(QCPAxis::atRight)
                                      : lower->axis(QCPAxis::atLeft);
            QCPAxis* key = q == 2 ? lower->axis(QCPAxis::atBottom) : upper->axis(QCPAxis::atBottom);
            QCPGraph* g = plot.addGraph(key, value);
            QVector<double> x(rec.m_numSamples), y(rec.m_numSamples);
            for (int j = 0; j < rec.m_numSamples; ++j) {
                x[j] = double(j) * rec.m_durationSec / rec.m_numSamples;
                y[j] = q == 0   ? rec.SampleResistance(j)
                       : q == 1 ? rec.SampleCurrent(j)
                                : rec.SampleMotorCurrent(j);
            }
            g->setData(x, y, true);
            g->setPen(QPen(QColor(255, 0, 0, 128)));
        }
    plot.rescaleAxes();
    plot.replot(QCustomPlot::rpImmediateRefresh);
    for (auto _ : state)
        plot.replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_RedrawPlainQCPGraph)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rebuild (every view update builds the graph again).
void BM_BuildGraph(benchmark::State& state) {
    auto panel = OpenPanel();
    for (auto _ : state)
        panel->BuildGraph();
}
BENCHMARK(BM_BuildGraph)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the analysis markers shown: the main recording is analysed once per build.
void BM_BuildGraphWithAnalysis(benchmark::State& state) {
    auto panel = OpenPanel();
    panel->SetAnalysisShown(true);
    for (auto _ : state)
        panel->BuildGraph();
    state.counters["events"] = panel->Analysis() ? double(panel->Analysis()->events.size()) : -1;
}
BENCHMARK(BM_BuildGraphWithAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

// A redraw with the markers shown: they are drawn, the analysis is not made again.
void BM_RedrawWithAnalysis(benchmark::State& state) {
    auto panel = OpenPanel();
    panel->SetAnalysisShown(true);
    for (auto _ : state)
        panel->Chart()->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_RedrawWithAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first build of a new view: the panel and its chart made, every buffer fresh.
void BM_BuildGraphFirst(benchmark::State& state) {
    Recordings& r = Shared();
    for (auto _ : state) {
        KORAGraphPanel panel{KORASettings{}};
        panel.resize(1600, 900);
        panel.SetTests(r.tests[0].get(), {r.tests[1].get(), r.tests[2].get()}, 2);
        panel.BuildGraph();
        benchmark::DoNotOptimize(panel.Chart());
    }
}
BENCHMARK(BM_BuildGraphFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

// One press and release of an arrow key (overlay 1 moves 5 samples) and the redraw it asks for.
void BM_ArrowShiftWithRedraw(benchmark::State& state) {
    auto panel = OpenPanel();
    int k = 0;
    for (auto _ : state) {
        const int key = (k++ / 50) % 2 ? Qt::Key_Left : Qt::Key_Right;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        panel->HandleKeyPress(&press);
        panel->HandleKeyRelease(&release);
        panel->Chart()->replot(QCustomPlot::rpImmediateRefresh);
    }
}
BENCHMARK(BM_ArrowShiftWithRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportBitmap(benchmark::State& state) {
    auto panel = OpenPanel();
    for (auto _ : state) {
        const QImage image = panel->RenderImage(1280, 1024);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ExportBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
