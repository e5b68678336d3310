// What BuildGraph puts into the chart for each kind of test: series, labels, colours, points,
// axes, titles, formats and the readout table; and the simple graph view.
#include "ChartCtrl.h"
#include "GraphExport.h"
#include "GraphFixtures.h"
#include "GraphPanel.h"
#include "KORAGraph.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <string>
#include <vector>

using graphfx::Values;
using Panel = KORAGraphPanel;

namespace {
enum SetSeries { kR1 = 0, kR1S, kR2, kR2S, kR3, kR3S, kMotor, kCurrent };

// The colour DistinctColours gives series k of set s, at the series alpha.
QColor setColour(int set, int k) {
    return QColor(10 * set + k, 200, 7, 128);
}

std::vector<std::string> labels(const CChartCtrl& chart) {
    std::vector<std::string> out;
    for (int s = 0; s < chart.SeriesCount(); ++s)
        out.push_back(chart.SeriesLabel(s).toStdString());
    return out;
}

std::vector<float> ys(const CChartCtrl& chart, int series) {
    std::vector<float> out;
    for (int p = 0; p < chart.PointCount(series); ++p)
        out.push_back(chart.YValue(series, p));
    return out;
}
} // namespace

TEST(GraphBuild, DynamicWithTwoOverlaysShowsNineSeriesOnStackedAxes) {
    const KORASettings settings = graphfx::DistinctColours();
    auto main = graphfx::Ramp(400, 2);
    // Overlay 1 is shorter and slower than the main test; overlay 2 lasts longer.
    auto last = graphfx::Ramp(100, 2, "Last.year.test");
    auto prev = graphfx::Ramp(400, 4, "Prev.test");
    Panel panel(settings);
    panel.SetTests(main.get(), {last.get(), prev.get()}, 2);
    panel.BuildGraph();
    const CChartCtrl& c = *panel.Chart();

    EXPECT_EQ(main->m_chart, panel.Chart());
    EXPECT_EQ(labels(c), (std::vector<std::string>{"Main R", "Ovr(Last.year) R", "Ovr(Prev) R", "Main I",
                                                   "Ovr(Last.year) I", "Ovr(Prev) I", "Main Mtr",
                                                   "Ovr (Last.year) Mtr", "Ovr (Prev) Mtr"}));
    EXPECT_EQ(c.SeriesColor(0), setColour(0, kR1));
    EXPECT_EQ(c.SeriesColor(2), setColour(2, kR1));
    EXPECT_EQ(c.SeriesColor(4), setColour(1, kCurrent));
    EXPECT_EQ(c.SeriesColor(8), setColour(2, kMotor));
    EXPECT_EQ(panel.m_seriesCount, (std::array<int, 3>{3, 3, 3}));
    EXPECT_EQ(panel.m_seriesIndex[Panel::kCurrent][1], 4);

    // Resistance (left) and current (right-hand scale) share the upper area, motor current below.
    ASSERT_EQ(c.AxisCount(), 3);
    EXPECT_EQ(c.AxisOfSeries(2), 0);
    EXPECT_EQ(c.AxisOfSeries(3), 1);
    EXPECT_EQ(c.AxisOfSeries(8), 2);
    EXPECT_EQ(c.AreaOfAxis(1), 0);
    EXPECT_EQ(c.AreaOfAxis(2), 1);
    EXPECT_EQ(c.RightSeriesCount(1), 3);
    EXPECT_EQ(c.YAxisTitle(0), "Resistance");
    EXPECT_EQ(c.YAxisTitle(1), "Current");
    EXPECT_EQ(c.YAxisTitle(2), "Motor Current");
    EXPECT_EQ(c.CurrentAxis(), 2) << "scale commands act on the motor axis after a build";
    EXPECT_EQ(c.XAxisTitle(), "Time");
    EXPECT_EQ(c.XFormat(), "|| sec");
    EXPECT_EQ(panel.m_maxDuration, 4);
    EXPECT_DOUBLE_EQ(c.XRange().upper, 4.0);

    // N points per series; an overlay keeps its own time base past its end and reads 0 there.
    for (int s = 0; s < 9; ++s)
        ASSERT_EQ(c.PointCount(s), 400);
    EXPECT_FLOAT_EQ(c.XValue(0, 200), 1.0f);
    EXPECT_FLOAT_EQ(c.XValue(1, 300), 6.0f);
    EXPECT_FLOAT_EQ(c.YValue(1, 99), 1099.0f);
    EXPECT_FLOAT_EQ(c.YValue(1, 100), 0.0f);
    EXPECT_FLOAT_EQ(c.YValue(6, 10), float(main->SampleMotorCurrent(10)));
    EXPECT_EQ(panel.m_valueMin, 0.0);
    EXPECT_EQ(panel.m_valueMax, 1399.0);
    ASSERT_EQ(panel.m_shiftSeries.size(), 6u);
    EXPECT_EQ(panel.m_shiftSeries[0].series, 1);
    EXPECT_EQ(panel.m_shiftSeries[0].overlay, 1);
    EXPECT_EQ(panel.m_shiftSeries[0].y, ys(c, 1));

    // The readout: header, one row per test, the F8 hint.
    ASSERT_EQ(c.TableColumns(0), 5);
    EXPECT_EQ(c.TableCell(0, 0, 2), "Resistance");
    EXPECT_EQ(c.TableCell(0, 0, 4), "Motor Current");
    EXPECT_EQ(c.TableRows(1), 3);
    EXPECT_EQ(c.TableCell(2, 0, 0), " Press F8 to add Data Point   ");
}

TEST(GraphBuild, DynamicSeriesFollowTheShowFlags) {
    struct Case {
        const char* name;
        bool r, i, m;
        int axes;
        std::vector<int> axisOfSeries;
        std::vector<int> areaOfAxis;
        int currentAxis;
    };
    const Case cases[] = {
        {"nothing shown", false, false, false, 0, {}, {}, 0},
        {"resistance alone", true, false, false, 1, {0}, {0}, 0},
        {"resistance and current", true, true, false, 2, {0, 1}, {0, 0}, 1},
        {"resistance and motor", true, false, true, 2, {0, 1}, {0, 1}, 1},
        {"currents without resistance", false, true, true, 2, {0, 1}, {0, 1}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KORASettings settings;
        GraphSet& set = settings.graphSets[0];
        set.shown[kR1] = k.r;
        set.shown[kCurrent] = k.i;
        set.shown[kMotor] = k.m;
        auto main = graphfx::Ramp(50, 240);
        Panel panel(settings);
        panel.SetTests(main.get(), {nullptr, nullptr}, 0);
        panel.BuildGraph();
        const CChartCtrl& c = *panel.Chart();
        EXPECT_EQ(c.AxisCount(), k.axes);
        ASSERT_EQ(c.SeriesCount(), int(k.axisOfSeries.size()));
        for (int s = 0; s < c.SeriesCount(); ++s)
            EXPECT_EQ(c.AxisOfSeries(s), k.axisOfSeries[std::size_t(s)]);
        for (int a = 0; a < k.axes; ++a)
            EXPECT_EQ(c.AreaOfAxis(a), k.areaOfAxis[std::size_t(a)]);
        EXPECT_EQ(c.CurrentAxis(), k.currentAxis);
        // The current axis shares the resistance area only beside it, on the right.
        EXPECT_EQ(c.RightSeriesCount(1), k.r && k.i ? 1 : 0);

        // The label at the end of the time axis ("240 sec") stays whole, with or without a
        // right-hand axis beside it (measured on the layout of the image just drawn).
        if (k.axes == 0) continue;
        ASSERT_FALSE(panel.Chart()->RenderImage(800, 600).isNull());
        for (int area = 0; area < c.axisRectCount(); ++area) {
            const QCPAxis* x = c.axisRect(area)->axis(QCPAxis::atBottom);
            const QString last = CChartCtrl::FormatValue(c.XFormat(), x->range().upper);
            const int half = QFontMetrics(x->tickLabelFont()).horizontalAdvance(last) / 2;
            EXPECT_LE(x->coordToPixel(x->range().upper) + half, 800) << "area " << area;
        }
    }
}

TEST(GraphBuild, DrxDynamicShowsVoltageAlone) {
    auto main = graphfx::DrxDynamic(300);
    KORASettings settings;
    Panel panel(settings);
    panel.SetTests(main.get(), {nullptr, nullptr}, 0);
    panel.SetLinear(false);
    panel.BuildGraph();
    const CChartCtrl& c = *panel.Chart();
    ASSERT_EQ(c.SeriesCount(), 1);
    EXPECT_EQ(c.AxisCount(), 1);
    EXPECT_EQ(c.YAxisTitle(0), "Voltage");
    EXPECT_EQ(c.TableColumns(0), 3);
    EXPECT_EQ(c.TableCell(0, 0, 2), "Voltage");
    EXPECT_FLOAT_EQ(c.YValue(0, 7), float(main->SampleDrx(7)));
    // DRX graphs keep the scale type they had; the X axis is not cut at the duration.
    EXPECT_FALSE(c.LogScale(0));
    EXPECT_GT(c.XRange().upper, 0);
}

TEST(GraphBuild, StaticThreePhaseDrawsEveryThirdReadingPerPhase) {
    const KORASettings settings = graphfx::DistinctColours();
    // "V1,V2,V3" (R1, R2, R3), ten readings, corrected values shown.
    auto main = graphfx::Static(3, 10, 3, true, [](int k, int ch) { return 1000.0 * (ch + 1) + k; });
    Panel panel(settings);
    panel.SetTests(main.get(), {nullptr, nullptr}, 0);
    panel.BuildGraph();
    const CChartCtrl& c = *panel.Chart();

    ASSERT_EQ(c.SeriesCount(), 18);
    EXPECT_EQ(labels(c)[0], "R1 (A)");
    EXPECT_EQ(labels(c)[1], "R1S (A)");
    EXPECT_EQ(labels(c)[4], "R3");
    EXPECT_EQ(labels(c)[6], "R1 (B)");
    EXPECT_EQ(labels(c)[17], "R3S");
    EXPECT_EQ(c.XAxisTitle(), "Test");
    EXPECT_EQ(c.XFormat(), "||");
    EXPECT_EQ(ys(c, 0), (std::vector<float>{1000, 1003, 1006})) << "phase A: readings 0, 3, 6";
    EXPECT_EQ(ys(c, 6), (std::vector<float>{1001, 1004, 1007})) << "phase B: readings 1, 4, 7";
    EXPECT_FLOAT_EQ(c.XValue(6, 2), 3.0f);
    EXPECT_EQ(c.SeriesColor(6), setColour(3, kR1)) << "phase B takes its colour from set 3";
    EXPECT_EQ(c.SeriesLine(0), CChartCtrl::LineStyle::Medium);
    EXPECT_EQ(c.SeriesLine(1), CChartCtrl::LineStyle::MediumDash);
    EXPECT_EQ(c.SeriesMarker(0), CChartCtrl::Marker::Dot);
    EXPECT_EQ(c.SeriesMarker(3), CChartCtrl::Marker::TriangleDown);
    EXPECT_EQ(c.SeriesMarker(4), CChartCtrl::Marker::Plus);
    EXPECT_EQ(c.TableRows(0) + c.TableRows(1) + c.TableRows(2), 0) << "no readout on static graphs";
}

TEST(GraphBuild, StaticLabelsNameOverlaysAndDrxWindings) {
    struct Case {
        const char* name;
        bool overlayDrx403;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"KORA overlay", false, {"R1", "R2", "R1[#1]", "R1S[#1]", "R2[#1]", "R2S[#1]"}},
        {"DRX-403 three-phase overlay last", true, {"Rm", "Rw", "Rm[#1] (A)", "RmS[#1] (A)", "Rw[#1] (A)"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The main test: "V1, V2" without temperature correction, five readings.
        auto main = graphfx::Static(2, 5, 1, false, [](int r, int ch) { return 100.0 + 10 * ch + r; });
        std::unique_ptr<KORATest> overlay;
        if (k.overlayDrx403) {
            overlay = graphfx::Static(
                9, 3, 3, true, [](int, int) { return 50.0; }, "Drx.test");
            overlay->m_isDRX = 1;
            overlay->m_isDRX403 = true;
        } else {
            overlay = graphfx::Static(
                2, 3, 1, true, [](int r, int) { return 200.0 + r; }, "Old.test");
        }
        KORASettings settings;
        Panel panel(settings);
        panel.SetTests(main.get(), {overlay.get(), nullptr}, 1);
        panel.BuildGraph();
        const auto got = labels(*panel.Chart());
        ASSERT_GE(got.size(), k.expected.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(k.expected.size())), k.expected);
        if (!k.overlayDrx403) {
            // The overlay has fewer readings: zeros where it lacks them.
            EXPECT_EQ(ys(*panel.Chart(), 2), (std::vector<float>{200, 201, 202, 0, 0}));
        }
    }
}

TEST(GraphBuild, DryingLogPlotsEachEntry) {
    auto main = std::make_unique<KORATest>();
    main->m_testType = 32;
    for (int j = 0; j < 12; ++j) {
        KORALogEntry e;
        e.m_value2 = uint32_t(1000 + 7 * j);
        main->m_dryingLog.push_back(e);
    }
    KORASettings settings;
    Panel panel(settings);
    panel.SetTests(main.get(), {nullptr, nullptr}, 0);
    panel.BuildGraph();
    const CChartCtrl& c = *panel.Chart();
    ASSERT_EQ(c.SeriesCount(), 1);
    ASSERT_EQ(c.PointCount(0), 12);
    EXPECT_FLOAT_EQ(c.XValue(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(c.XValue(0, 11), 12.0f);
    EXPECT_FLOAT_EQ(c.YValue(0, 11), 1077.0f);
    EXPECT_EQ(c.XAxisTitle(), "Test");
    EXPECT_EQ(c.XFormat(), "|| ");
}

// Points at reading and entry numbers get ticks at whole numbers only: no "Test 1.5".
TEST(GraphBuild, ReadingNumbersAreTickedOnWholeNumbers) {
    auto few = graphfx::Static(1, 3, 1, false, [](int r, int) { return 5000.0 + r; });
    auto log = std::make_unique<KORATest>();
    log->m_testType = 32;
    log->m_dryingLog.resize(2);
    for (KORATest* test : {few.get(), log.get()}) {
        KORASettings settings;
        Panel panel(settings);
        panel.SetTests(test, {nullptr, nullptr}, 0);
        panel.BuildGraph();
        ASSERT_FALSE(panel.Chart()->RenderImage(900, 600).isNull());
        const QVector<double> ticks = panel.Chart()->axisRect(0)->axis(QCPAxis::atBottom)->tickVector();
        ASSERT_FALSE(ticks.isEmpty());
        for (double tick : ticks)
            EXPECT_EQ(tick, std::round(tick)) << "type " << test->m_testType;
    }
}

// A winding above 10 ohms: the drawn range must start from the values themselves, or the Scale
// command would take its span from a bound no value reached.
TEST(GraphBuild, HighResistanceWindingSetsTheDrawnRangeAndTheScale) {
    auto main = graphfx::Static(1, 4, 1, false, [](int r, int) { return 12e6 + 1e6 * r; });
    KORASettings settings;
    Panel panel(settings);
    panel.SetTests(main.get(), {nullptr, nullptr}, 0);
    panel.BuildGraph();
    EXPECT_EQ(panel.m_valueMin, 12e6);
    EXPECT_EQ(panel.m_valueMax, 15e6);
    panel.SetScale(1); // 200%
    EXPECT_FALSE(panel.Chart()->AutoScale(0));
    EXPECT_DOUBLE_EQ(panel.Chart()->AxisRange(0).lower, 9e6);
    EXPECT_DOUBLE_EQ(panel.Chart()->AxisRange(0).upper, 18e6);
}

TEST(GraphBuild, RenderTestGraphLeavesTheTestsChartAlone) {
    auto main = graphfx::Ramp(2000, 2);
    auto overlay = graphfx::Ramp(2000, 2, "O.test");
    main->m_overlays = {overlay.get(), nullptr};
    main->m_numOverlays = 1;
    QObject shown;
    main->m_chart = &shown;
    const QImage image = RenderTestGraph(*main, KORASettings{}, 640, 480);
    EXPECT_EQ(image.size(), QSize(640, 480));
    EXPECT_EQ(main->m_chart, &shown);
    // Something besides the background was drawn.
    EXPECT_GT(image.convertToFormat(QImage::Format_Indexed8).colorCount(), 2);
}

TEST(GraphBuild, SimpleGraphViewDrawsOneSeriesAtTwoThousandSamplesPerSecond) {
    auto dynamic = graphfx::Ramp(100, 1); // recorded at 100 samples per second
    KORAGraph view(*dynamic);
    const CChartCtrl& c = *view.Chart();
    EXPECT_EQ(c.MainTitle(), "KORA Graph");
    EXPECT_EQ(c.YAxisTitle(0), "Resistance");
    EXPECT_EQ(c.YFormat(0), "|.00|Ohm");
    // The values are micro-ohms: the ticks read in the unit that fits ("1 mΩ"), not "1000.00Ohm".
    EXPECT_EQ(c.YUnit(0), ChartUnit::MicroOhm);
    EXPECT_EQ(c.XFormat(), "|.0000|sec");
    ASSERT_EQ(c.PointCount(0), 100);
    EXPECT_FLOAT_EQ(c.XValue(0, 10), 0.005f);
    EXPECT_FLOAT_EQ(c.YValue(0, 10), 1010.0f);

    auto fixed = graphfx::Static(1, 3, 1, false, [](int r, int) { return 40.0 + r; });
    KORAGraph table(*fixed);
    EXPECT_EQ(table.Chart()->XFormat(), "||");
    EXPECT_EQ(ys(*table.Chart(), 0), (std::vector<float>{40, 41, 42}));
    EXPECT_FLOAT_EQ(table.Chart()->XValue(0, 0), 1.0f);

    EXPECT_EQ(CChartCtrl::FormatValue("|.00|Ohm", 12.5), "12.50Ohm");
    EXPECT_EQ(CChartCtrl::FormatValue("|| sec", 3), "3 sec");
}

// A long flat recording with one short spike: drawn through the envelope, the spike still reaches
// its height (a plain decimation would drop it), and the flat part stays one pixel high.
TEST(GraphBuild, EnvelopeKeepsASingleSampleSpike) {
    CChartCtrl chart;
    chart.SetColors(QColor(255, 255, 255), QColor(0, 0, 0));
    const int n = 200000;
    auto x = std::make_shared<std::vector<float>>(std::size_t(n));
    std::vector<float> y(std::size_t(n), 10.0f);
    for (int j = 0; j < n; ++j)
        (*x)[std::size_t(j)] = float(j) / 1000.0f;
    y[123457] = 110.0f;
    chart.SetSeriesCount(1);
    chart.SetAxes({1}, {1.0}, {1});
    chart.SetSeriesColor(0, QColor(0, 255, 0));
    chart.SetSeriesData(0, x, y);
    chart.Reinitialize();
    const QImage image = chart.RenderImage(500, 300);

    const QPointF top = chart.ToPixel(123.457, 105.0);
    const QPointF flat = chart.ToPixel(50.0, 10.0);
    auto greenIn = [&](int x0, int x1, int y0, int y1) {
        int count = 0;
        for (int px = x0; px <= x1; ++px)
            for (int py = y0; py <= y1; ++py)
                if (image.pixelColor(px, py) == QColor(0, 255, 0)) ++count;
        return count;
    };
    EXPECT_GT(greenIn(int(top.x()) - 1, int(top.x()) + 1, int(top.y()) - 2, int(top.y()) + 2), 0)
        << "the spike's column reaches its height";
    EXPECT_GT(greenIn(int(flat.x()), int(flat.x()), int(flat.y()) - 2, int(flat.y()) + 2), 0);
    EXPECT_EQ(greenIn(int(flat.x()), int(flat.x()), int(flat.y()) - 40, int(flat.y()) - 4), 0);
}
