#pragma once
// The graph half of the report view: the chart of the open test and its overlays, with all graph
// and interaction state. The view holds one, routes the Graph panel's commands to it and passes
// it its keys before dispatching them.
//
// Kinds of graph, decided on the main test: a drying-run log (type 32), a dynamic recording
// (resistance or DRX voltage, test current and motor current against time, with a readout table
// that follows the mouse), or a static test (reading values against the reading number).
#include "Analysis.h"
#include "ChartCtrl.h"
#include "Settings.h"

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KORATest;
class QKeyEvent;
class QPrinter;
class QTimer;

// An overlay series that the arrow keys move: its values as built, to shift from.
struct KORAShiftEntry {
    std::shared_ptr<const std::vector<float>> x; // as built (shared with the chart; never changed)
    std::vector<float> y;                        // as built
    int series = 0;
    int points = 0;
    int overlay = 1; // 1 or 2
};

class KORAGraphPanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { None, DryingLog, Dynamic, Static };
    enum Quantity { kResistance = 0, kCurrent = 1, kMotor = 2 };
    static constexpr int kRepeatMs = 100;

    explicit KORAGraphPanel(const KORASettings& settings, QWidget* parent = nullptr);
    ~KORAGraphPanel() override;

    // What the graph shows: the main test and overlays 1..overlayCount. Not owned.
    void SetTests(KORATest* main, std::array<KORATest*, 2> overlays, int overlayCount);
    // The settings are read at every build (the view may pass changed ones).
    void SetSettings(const KORASettings& settings) { m_settings = settings; }

    void CreateChart();
    void BuildGraph(); // creates the chart on first use; sets main->m_chart
    bool HasChart() const { return m_graph != nullptr; }
    CChartCtrl* Chart() const { return m_graph; }
    Kind GraphKind() const { return m_kind; }

    // ---- Graph panel commands
    void SetLinear(bool linear);  // ID_GRAPH_MODE: "Linear" true, "Logarithmic" or none false
    void SetScale(int index);     // ID_GRAPH_SCALE: 0..4 for 100%..500%
    void ViewOneToOne();          // ID_GRAPH_UNZOOM
    void ZoomOut();               // ID_GRAPH_ZOOMOUT
    void SetMeasureMode(bool on); // ID_CHECK_MEASURE
    bool MeasureMode() const { return m_measureMode; }
    void PrintGraph();                  // ID_FILE_PRINT_GRAPH: the print dialog, then the chart
    bool PrintGraph(QPrinter& printer); // without a dialog
    // The printer PrintGraph offers (the application's shared one); the panel's own when unset.
    void SetPrinter(QPrinter* printer) { m_printer = printer; }

    // ---- keys the view sees before dispatch: left/right arrows, F8, F9. Pass every key event:
    // the Control and Shift keys' own events keep the held-key state current. True when consumed.
    bool HandleKeyPress(QKeyEvent* e);
    bool HandleKeyRelease(QKeyEvent* e);
    // The held arrow key counts as released: the keyboard left the graph, so its release would
    // go elsewhere and the overlay would go on sliding.
    void ReleaseHeldKey();
    // One tick of the repeat timer while an arrow key is held (the timer calls it).
    void RepeatTick();
    bool RepeatTimerActive() const;
    // The millisecond clock of the held-key acceleration (tests give their own).
    void SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }

    // ---- automatic analysis (the ribbon's "Analysis" box): a marker and a short label (duration,
    // ripple) at every switching event of the main test's recording, out-of-limit events in the
    // warning colour. Off, the graph is exactly the one drawn without it. The analysis runs with
    // the settings' limits at most once per build, when the markers are first shown.
    void SetAnalysisShown(bool shown);
    bool AnalysisShown() const { return m_analysisShown; }
    // The analysis behind the markers; nullptr while none was made since the last build.
    const TestAnalysis* Analysis() const { return m_analysis ? &*m_analysis : nullptr; }
    // The markers' colours on a background: within limits, and out of limits.
    static QColor EventColor(QColor background, bool withinLimits);

    // The measure lines, data-point markers and event markers, anew.
    void DrawAnnotations();
    // The readout for the mouse where the chart last saw it (the chart's cursor-moved notice).
    void UpdateReadout();

    // The chart as it is now (zoom, shifts), for exports; UI thread only.
    QImage RenderImage(int width = 1280, int height = 1024);

    // ---- to the owner
    std::function<void()> onDataPointAdded; // F8 stored a point: mark the document modified
    std::function<void()> onEditDataPoints; // F9: open the data-points dialog
    std::function<bool()> hasOverlays;      // F8/F9 act only when false (default: overlay count 0)

    // ---- state, read by the view and the tests
    bool m_linear = true;
    int m_maxDuration = 0;
    std::array<std::array<int, 3>, 3> m_seriesIndex{}; // [quantity][test]
    std::array<int, 3> m_seriesCount{};                // per quantity
    std::array<int, 3> m_axisIndex{-1, -1, -1};        // chart axis per quantity, -1 none
    double m_valueMin = 0, m_valueMax = 0;             // drawn resistance/voltage range
    std::array<int, 3> m_overlayShift{};               // [1], [2]: accumulated shifts in samples
    std::vector<KORAShiftEntry> m_shiftSeries;
    double m_cursorTime = 0, m_cursorValue = 0, m_cursorCurrent = 0, m_cursorMotor = 0;
    double m_measureStart = 0;
    bool m_measureMode = false;
    bool m_measureClicked = false;
    bool m_keyHeld = false;
    uint64_t m_keyDownTick = 0;
    int m_heldKey = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void buildDryingLog();
    void buildDynamic();
    void buildStatic();
    void shiftOnce(int key);
    void addDataPoint();
    void onClicked();
    void onTrackingText(CChartCtrl::TrackingText& request);
    void clearValueTable();
    bool overlaysShown() const;
    void drawEventMarks();
    int testCount() const { return 1 + m_overlayCount; }
    KORATest* test(int t) const { return t == 0 ? m_main : m_overlays[std::size_t(t - 1)]; }
    void noteValue(double y);
    // A Y buffer of n values from the last build's memory when there is some (rebuilding a
    // large graph then touches no fresh pages); its contents are to be overwritten.
    std::vector<float> takeBuffer(int n);
    void recycleBuffers();
    std::shared_ptr<std::vector<float>> timeBase(int test, int n, double step);
    uint64_t now() const;

    KORASettings m_settings;
    KORATest* m_main = nullptr;
    std::array<KORATest*, 2> m_overlays{nullptr, nullptr};
    int m_overlayCount = 0;
    CChartCtrl* m_graph = nullptr;
    Kind m_kind = Kind::None;
    bool m_isDrx = false;
    QTimer* m_repeatTimer = nullptr;
    Qt::KeyboardModifiers m_modifiers;
    std::function<uint64_t()> m_clock;
    QPrinter* m_printer = nullptr;
    std::unique_ptr<QPrinter> m_ownPrinter;
    bool m_analysisShown = false;
    std::optional<TestAnalysis> m_analysis; // of the last build, made when first shown
    std::vector<EventMarker> m_eventMarkers;
    std::vector<std::vector<float>> m_spare;
    struct TimeBase {
        int n = -1;
        double step = 0;
        std::shared_ptr<std::vector<float>> x;
    };
    std::array<TimeBase, 3> m_timeBases;
};
