// Working with the finished graph through synthesised mouse and key events: the readout, the
// overlay shifts with the held-key acceleration, F8/F9, measure mode and the Graph panel commands.
#include "ChartCtrl.h"
#include "Format.h"
#include "GraphFixtures.h"
#include "GraphPanel.h"
#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <memory>

namespace {

// A shown panel with a main recording and optional overlays, its clock in the test's hands.
class GraphTest : public ::testing::Test {
protected:
    // Sets up a new panel with the graph built. The main ramp reads 1000 + i ohm units at sample
    // i, overlay 1 reads 2000 + i and overlay 2 reads 3000 + i, so an expected value tells both
    // which series was read and at which sample.
    void open(int overlays, int samples = 4000, int seconds = 4, int overlaySamples = 4000,
              int overlaySeconds = 4) {
        main = graphfx::Ramp(samples, seconds);
        for (int o = 0; o < overlays; ++o)
            over[std::size_t(o)] = graphfx::Dynamic(
                overlaySamples, overlaySeconds,
                [o](int i) {
                    return graphfx::Values{2000.0 + 1000 * o + i, 9, 1};
                },
                "Ovr" + std::to_string(o + 1) + ".test");
        panel = std::make_unique<KORAGraphPanel>(settings);
        // The panel takes the time from the fixture's clock, so a key is held exactly as long as a
        // test says, whatever the speed of the machine.
        panel->SetClock([this] { return clock; });
        // The panel gets bare pointers while the fixture keeps ownership. An overlay that was not
        // asked for stays null, and the count says how many are to be used.
        panel->SetTests(main.get(), {over[0].get(), over[1].get()}, overlays);
        panel->resize(1000, 700);
        panel->show();
        panel->BuildGraph();
        chart()->replot(QCustomPlot::rpImmediateRefresh); // lay out before pixels are asked for
    }
    CChartCtrl* chart() { return panel->Chart(); }
    // Turns a time and a value into a whole mouse pixel. The rounding loses accuracy: 4 s across a
    // panel 1000 pixels wide is at least 4 samples per pixel. Tests that need the exact time
    // therefore read it back from LastMousePos() and don't rely on the time they passed in.
    QPoint at(double seconds, double value = 1500, int axis = 0) {
        return chart()->ToPixel(seconds, value, axis).toPoint();
    }
    // Sends a key to the panel as the view passes it on; returns whether it was consumed.
    bool press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        return panel->HandleKeyPress(&e);
    }
    // With autoRepeat set, the event stands for the release that the keyboard itself produces
    // while a key is held, not for the key coming up.
    bool release(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool autoRepeat = false) {
        QKeyEvent e(QEvent::KeyRelease, key, mods, QString(), autoRepeat);
        return panel->HandleKeyRelease(&e);
    }
    void tap(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        press(key, mods);
        release(key, mods);
    }
    // The overlay's resistance series as drawn now.
    float overlayY(int overlay, int point) {
        // Overlays count from 1 here, as in m_overlayShift, while the fixture's own array `over`
        // counts from 0.
        return chart()->YValue(panel->m_seriesIndex[KORAGraphPanel::kResistance][std::size_t(overlay)],
                               point);
    }

    // Members are destroyed in reverse order, so the panel goes before the tests it points to.
    // Keep it declared after them.
    KORASettings settings;
    std::unique_ptr<KORATest> main;
    std::array<std::unique_ptr<KORATest>, 2> over;
    std::unique_ptr<KORAGraphPanel> panel;
    uint64_t clock = 10000;
};

TEST_F(GraphTest, ReadoutFollowsTheMouseAndReadsShiftedOverlays) {
    open(1);
    tap(Qt::Key_Right); // overlay 1 five samples later
    QTest::mouseMove(chart(), at(1.5));
    const double t = chart()->ToGraph(chart()->LastMousePos()).x();
    // The recording has 4000 samples in 4 s, so 1.5 s falls at about sample 1500. The main test
    // then reads about 2500, and the overlay, drawn five samples later, about 3495.
    const int i = int(t / 4 * 4000);
    EXPECT_EQ(panel->m_cursorTime, t);
    // In table 1, row 0 is the main test and row 1 the first overlay. The columns checked here are
    // name, time, resistance and current, in that order from 0.
    EXPECT_EQ(chart()->TableCell(1, 0, 1), QString::asprintf("%.3lf ", t));
    EXPECT_EQ(chart()->TableCell(1, 0, 0), "Main");
    EXPECT_EQ(chart()->TableCell(1, 0, 2).toStdString(), FormatResistance(1000 + i, true));
    EXPECT_EQ(panel->m_cursorValue, 1000 + i);
    EXPECT_EQ(chart()->TableCell(1, 0, 3).toStdString(), FormatCurrent(main->SampleCurrent(i)));
    EXPECT_EQ(panel->m_cursorMotor, float(main->SampleMotorCurrent(i)));
    EXPECT_EQ(chart()->TableCell(1, 1, 0), "Ovr 1");
    EXPECT_EQ(chart()->TableCell(1, 1, 2).toStdString(), FormatResistance(2000 + i - 5, true));

    // Outside the recording every value cell is empty.
    QTest::mouseMove(chart(), at(-0.2));
    // This covers the names and times too, in the main row as well as the overlay's.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_TRUE(chart()->TableCell(1, r, c).isEmpty());
}

TEST_F(GraphTest, ReadoutOfAShortOverlayIsEmptyPastItsEnd) {
    // The overlay ends after 1000 samples at 1 s, while the main recording runs on to 4 s. At 2 s
    // the main test still has values and the overlay keeps its name but has none.
    open(1, 4000, 4, 1000, 1);
    QTest::mouseMove(chart(), at(2.0));
    EXPECT_FALSE(chart()->TableCell(1, 0, 2).isEmpty());
    EXPECT_EQ(chart()->TableCell(1, 1, 0), "Ovr 1");
    for (int c = 2; c < 5; ++c)
        EXPECT_TRUE(chart()->TableCell(1, 1, c).isEmpty()) << c;
}

TEST_F(GraphTest, ReadoutGivesEachTestItsOwnQuantity) {
    // The panel is put together here because open() can't make an overlay of this kind.
    main = graphfx::Ramp(4000, 4);
    over[0] = graphfx::DrxDynamic(400);
    panel = std::make_unique<KORAGraphPanel>(settings);
    panel->SetTests(main.get(), {over[0].get(), nullptr}, 1);
    panel->resize(1000, 700);
    panel->show();
    panel->BuildGraph();
    chart()->replot(QCustomPlot::rpImmediateRefresh);
    // The mouse goes to 0.5 s next, which has to lie inside the overlay for its cell to have a
    // value.
    ASSERT_GE(over[0]->m_durationSec, 1);
    QTest::mouseMove(chart(), at(0.5));
    // The sample comes from the overlay's own duration and sample count, since those of the main
    // recording would point to a different sample.
    const int i =
        int(chart()->ToGraph(chart()->LastMousePos()).x() / over[0]->m_durationSec * over[0]->m_numSamples);
    EXPECT_EQ(chart()->TableCell(1, 0, 2).toStdString(), FormatResistance(panel->m_cursorValue, true));
    EXPECT_EQ(chart()->TableCell(1, 1, 2), QString::asprintf("%3.3lf V", overlayY(1, i)));
}

// The value at the mouse is read on the first axis, in that axis's quantity.
TEST_F(GraphTest, TrackingTextReadsInTheQuantityOfTheFirstAxis) {
    // Builds a fresh panel for each question, so that the axes follow the test and the settings of
    // that moment. The callback reads the value from the request and writes its answer into the
    // same object.
    auto ask = [this](KORATest& test, double value) {
        panel = std::make_unique<KORAGraphPanel>(settings);
        panel->SetTests(&test, {nullptr, nullptr}, 0);
        panel->BuildGraph();
        CChartCtrl::TrackingText request;
        request.value = value;
        chart()->onTrackingText(request);
        return request.text.toStdString();
    };
    auto kora = graphfx::Ramp(400, 1);
    EXPECT_EQ(ask(*kora, 1500), FormatResistanceShort(*kora, 1500));
    auto drx = graphfx::DrxDynamic(400);
    EXPECT_EQ(ask(*drx, 1.5), FormatVoltage(1.5));
    settings.graphSets[0].shown[0] = 0; // R1: the test current takes the first axis
    // It is the same recording as in the first question, but with resistance hidden the number is
    // now formatted as a current.
    EXPECT_EQ(ask(*kora, 1.5), FormatCurrent(1.5));
}

TEST_F(GraphTest, DraggingShowsTheTimeBetweenPressAndMouse) {
    open(0);
    QTest::mouseMove(chart(), at(1.0));
    // The start is read back before the button goes down, at the very pixel that is pressed next,
    // so it equals the start the panel uses for the difference.
    const double start = chart()->ToGraph(chart()->LastMousePos()).x();
    QTest::mousePress(chart(), Qt::LeftButton, {}, at(1.0));
    QTest::mouseMove(chart(), at(2.5));
    const double t = chart()->ToGraph(chart()->LastMousePos()).x();
    ASSERT_TRUE(chart()->DragInProgress());
    EXPECT_EQ(chart()->TableCell(1, 0, 1), QString::asprintf("%.3lf \u0394 %.3lf", t, t - start));
    // Releasing zooms into the dragged rectangle; View 1:1 undoes it.
    QTest::mouseRelease(chart(), Qt::LeftButton, {}, at(2.5, 1200));
    // The release is at value 1200 and the press was at 1500, which gives the rectangle a height
    // as well as a width.
    EXPECT_TRUE(chart()->Zoomed());
    EXPECT_NEAR(chart()->XRange().lower, start, 0.01);
    EXPECT_NEAR(chart()->XRange().upper, t, 0.01);
    panel->ViewOneToOne();
    EXPECT_FALSE(chart()->Zoomed());
    EXPECT_DOUBLE_EQ(chart()->XRange().upper, 4.0);
}

TEST_F(GraphTest, HeldArrowAcceleratesWithTheHoldingTime) {
    open(1);
    press(Qt::Key_Right);
    EXPECT_EQ(panel->m_overlayShift[1], 5) << "the press itself moves 5 samples";
    EXPECT_TRUE(panel->RepeatTimerActive());
    press(Qt::Key_Right); // the keyboard's own repeat is ignored
    release(Qt::Key_Right, {}, true);
    EXPECT_EQ(panel->m_overlayShift[1], 5);

    // Ticks every 100 ms: nothing before 500 ms, then 5, 10, 15 samples per tick.
    const int expected[] = {5, 5, 5, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 95, 110, 125, 140, 155};
    // The step grows by 5 samples with every full 500 ms of holding: the tick at 500 ms moves 5
    // (to 10), the one at 1000 ms moves 10 (30 to 40) and the one at 1500 ms moves 15 (80 to 95).
    for (int k = 0; k < int(std::size(expected)); ++k) {
        clock += 100;
        panel->RepeatTick();
        EXPECT_EQ(panel->m_overlayShift[1], expected[k]) << "after " << (k + 1) * 100 << " ms";
    }
    release(Qt::Key_Right);
    EXPECT_FALSE(panel->m_keyHeld);
    EXPECT_FALSE(panel->RepeatTimerActive());
    // A shift of 155 leaves points 0 to 154 at zero, and the overlay's first sample, 2000, lands
    // on point 155.
    EXPECT_EQ(overlayY(1, 154), 0.0f);
    EXPECT_EQ(overlayY(1, 155), 2000.0f);
}

TEST_F(GraphTest, ControlAndShiftChooseTheStepAndTheOverlay) {
    struct Case {
        const char* name;
        int overlays;
        Qt::KeyboardModifiers mods;
        int key;
        int shift1, shift2;
    };
    const Case cases[] = {
        {"right", 1, Qt::NoModifier, Qt::Key_Right, 5, 0},
        {"left", 1, Qt::NoModifier, Qt::Key_Left, -5, 0},
        {"control", 1, Qt::ControlModifier, Qt::Key_Right, 25, 0},
        {"shift with one overlay moves overlay 1", 1, Qt::ShiftModifier, Qt::Key_Right, 5, 0},
        {"shift with two overlays moves overlay 2", 2, Qt::ShiftModifier, Qt::Key_Left, 0, -5},
        {"control and shift", 2, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Right, 0, 25},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts with a new panel, so no shift carries over from the case before.
        open(k.overlays, 1000, 1, 1000, 1);
        tap(k.key, k.mods);
        EXPECT_EQ(panel->m_overlayShift[1], k.shift1);
        EXPECT_EQ(panel->m_overlayShift[2], k.shift2);
        if (k.shift2 < 0) {
            // Five samples to the left, point 0 shows sample 5 (3005) and point 994 shows the last
            // sample (3999). The five points left free at the end are zero.
            EXPECT_EQ(overlayY(2, 0), 3005.0f);
            EXPECT_EQ(overlayY(2, 994), 3999.0f);
            EXPECT_EQ(overlayY(2, 995), 0.0f);
        }
    }
}

TEST_F(GraphTest, ShiftStopsAtThreeQuartersButTheAccumulatedShiftDoesNot) {
    open(1, 1000, 1, 1000, 1);
    for (int k = 0; k < 40; ++k)
        tap(Qt::Key_Right, Qt::ControlModifier); // 40 x 25 = 1000 samples asked
    // The sum of the key presses is kept unlimited, while the series is drawn at most 750 of its
    // 1000 samples later. Point 999 then shows sample 249, which is 2249.
    EXPECT_EQ(panel->m_overlayShift[1], 1000);
    EXPECT_EQ(overlayY(1, 749), 0.0f);
    EXPECT_EQ(overlayY(1, 750), 2000.0f);
    EXPECT_EQ(overlayY(1, 999), 2249.0f);

    for (int k = 0; k < 5; ++k)
        tap(Qt::Key_Left, Qt::ControlModifier); // back to 875: still past the limit
    EXPECT_EQ(overlayY(1, 750), 2000.0f);
    tap(Qt::Key_Left, Qt::ControlModifier);
    tap(Qt::Key_Left, Qt::ControlModifier); // 825
    tap(Qt::Key_Left, Qt::ControlModifier);
    tap(Qt::Key_Left, Qt::ControlModifier); // 775
    tap(Qt::Key_Left, Qt::ControlModifier); // 750
    tap(Qt::Key_Left, Qt::ControlModifier); // 725: moves again
    // Eleven steps of 25 back from 1000 give 725, the first sum below the limit of 750. Until then
    // the presses reduced the sum without moving the curve.
    EXPECT_EQ(panel->m_overlayShift[1], 725);
    EXPECT_EQ(overlayY(1, 725), 2000.0f);
    EXPECT_EQ(overlayY(1, 724), 0.0f);

    // A build starts again from the recording as it was.
    panel->BuildGraph();
    EXPECT_EQ(panel->m_overlayShift[1], 0);
    EXPECT_EQ(overlayY(1, 0), 2000.0f);
}

TEST_F(GraphTest, F8StoresTheReadoutAsADataPointUpToFifty) {
    open(0);
    int added = 0;
    panel->onDataPointAdded = [&] { ++added; };
    QTest::mouseMove(chart(), at(2.0));
    EXPECT_TRUE(press(Qt::Key_F8));
    EXPECT_TRUE(release(Qt::Key_F8));
    ASSERT_EQ(main->m_numDataPoints, 1);
    const KORADataPoint& p = main->m_dataPoints[0];
    EXPECT_EQ(p.m_time, panel->m_cursorTime);
    EXPECT_EQ(p.m_value, panel->m_cursorValue);
    EXPECT_EQ(p.m_current, panel->m_cursorCurrent);
    EXPECT_EQ(p.m_motorCurrent, panel->m_cursorMotor);
    EXPECT_EQ(added, 1);
    // Its marker on each axis, labelled with its number.
    int markers = 0;
    // The other kinds of annotation are skipped, as markers need not be the only ones on the
    // chart.
    for (int a = 0; a < chart()->AnnotationCount(); ++a)
        if (chart()->AnnotationAt(a).kind == CChartCtrl::AnnotationKind::PointMarker) {
            ++markers;
            EXPECT_EQ(chart()->AnnotationAt(a).text, "Data pt 1");
        }
    EXPECT_EQ(markers, 3);

    // A held F8 repeats as press and release pairs marked as the keyboard's own repeat: still
    // one data point, stored when the key comes up.
    press(Qt::Key_F8);
    // Releases marked as repeats are consumed but store nothing, otherwise holding the key would
    // fill the list.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(release(Qt::Key_F8, Qt::NoModifier, true));
        press(Qt::Key_F8);
    }
    EXPECT_EQ(main->m_numDataPoints, 1);
    release(Qt::Key_F8);
    EXPECT_EQ(main->m_numDataPoints, 2);
    EXPECT_EQ(added, 2);

    RecordingSink sink;
    // Setting the count alone is enough to reach the limit. The next release must leave the list
    // as it is, give one message and not call onDataPointAdded.
    main->m_numDataPoints = 50;
    release(Qt::Key_F8);
    EXPECT_EQ(main->m_numDataPoints, 50);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], "Maximum number of data points exceeded");
    EXPECT_EQ(added, 2);
}

TEST_F(GraphTest, F8AndF9DoNothingWhileOverlaysAreShown) {
    open(1);
    int edits = 0;
    panel->onEditDataPoints = [&] { ++edits; };
    // False means that the key was not consumed, so the panel leaves it to others.
    EXPECT_FALSE(release(Qt::Key_F8));
    EXPECT_FALSE(release(Qt::Key_F9));
    EXPECT_EQ(main->m_numDataPoints, 0);
    EXPECT_EQ(edits, 0);

    // The answer of this callback decides, not the number of overlays given to the panel: one is
    // still loaded, yet F9 now works.
    panel->hasOverlays = [] { return false; };
    EXPECT_TRUE(release(Qt::Key_F9));
    EXPECT_EQ(edits, 1);
}

TEST_F(GraphTest, MeasureModeMarksTheDraggedSpan) {
    open(0);
    panel->SetMeasureMode(true);
    EXPECT_EQ(chart()->AnnotationCount(), 0) << "no lines before a click";
    QTest::mousePress(chart(), Qt::LeftButton, {}, at(1.0));
    QTest::mouseMove(chart(), at(3.0));
    QTest::mouseRelease(chart(), Qt::LeftButton, {}, at(3.0));
    EXPECT_TRUE(panel->m_measureClicked);
    EXPECT_FALSE(chart()->Zoomed()) << "measure mode drags cursors, not a zoom";
    // Checked first because the lines below read annotations 0 to 2: the two cursor lines, then
    // the text with their distance.
    ASSERT_GE(chart()->AnnotationCount(), 3);
    const double x0 = chart()->MeasureCursorX(0), x1 = chart()->MeasureCursorX(1);
    // The tolerance of 0.01 s leaves room for the rounding of the mouse position to whole pixels.
    EXPECT_NEAR(x0, 1.0, 0.01);
    EXPECT_NEAR(x1, 3.0, 0.01);
    EXPECT_EQ(chart()->AnnotationAt(0).kind, CChartCtrl::AnnotationKind::LineMark);
    EXPECT_EQ(chart()->AnnotationAt(1).x, x1);
    EXPECT_EQ(chart()->AnnotationAt(2).text, QString::asprintf("Delta: %.3lf", x1 - x0));

    // Off and on again: the lines come back without another click.
    panel->SetMeasureMode(false);
    EXPECT_EQ(chart()->AnnotationCount(), 0);
    // The panel remembers the earlier click and the cursor positions while the mode is off.
    panel->SetMeasureMode(true);
    EXPECT_EQ(chart()->AnnotationAt(2).kind, CChartCtrl::AnnotationKind::Text);
}

TEST_F(GraphTest, ScaleModeAndZoomOutCommands) {
    // Static values from 100 to 150 micro-ohms.
    main = graphfx::Static(1, 2, 1, false, [](int r, int) { return r ? 150.0 : 100.0; });
    panel = std::make_unique<KORAGraphPanel>(settings);
    panel->SetTests(main.get(), {nullptr, nullptr}, 0);
    panel->BuildGraph();
    panel->SetScale(2); // 300%
    // The values span 100 to 150. The range becomes 0 to 250, which is still centred on 125.
    EXPECT_DOUBLE_EQ(chart()->AxisRange(0).lower, 0.0);
    EXPECT_DOUBLE_EQ(chart()->AxisRange(0).upper, 250.0);
    panel->SetScale(0);
    EXPECT_TRUE(chart()->AutoScale(0));
    // Automatic scaling leaves a small margin below the lowest value, 100, so the bound lies just
    // under it.
    EXPECT_LT(chart()->AxisRange(0).lower, 100.0);
    EXPECT_GT(chart()->AxisRange(0).lower, 90.0);

    panel->SetLinear(false);
    EXPECT_TRUE(chart()->LogScale(chart()->CurrentAxis()));
    // Back to linear before zooming out, because the range expected next includes zero and
    // negative values, which a logarithmic axis can't show.
    panel->SetLinear(true);
    panel->ZoomOut();
    EXPECT_DOUBLE_EQ(chart()->AxisRange(chart()->CurrentAxis()).lower, -10.0);
    EXPECT_DOUBLE_EQ(chart()->AxisRange(chart()->CurrentAxis()).upper, 10.0);
    panel->ViewOneToOne();
    EXPECT_TRUE(chart()->AutoScale(chart()->CurrentAxis()));
}

} // namespace
