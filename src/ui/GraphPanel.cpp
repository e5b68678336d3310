/*
 * Turns a main test and up to two overlays into a chart and ties the readout, markers and key
 * commands to it. SetTests stores the tests without owning them; BuildGraph then picks the kind of
 * graph, fills the chart and records in m_seriesIndex, m_seriesCount and m_axisIndex where each
 * quantity went. The later steps work from those tables: UpdateReadout keeps the values under the
 * mouse that F8 stores as a data point, DrawAnnotations places the markers, and shiftOnce moves an
 * overlay from the copy in m_shiftSeries. After the tests change, BuildGraph has to run again.
 */
#include "GraphPanel.h"

#include "Format.h"
#include "KORATest.h"
#include "Messages.h"

#include <QKeyEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {
constexpr int kDryingLogType = 32;
constexpr unsigned kSeriesAlpha = 128;
constexpr int kMarkerAlpha = 0x55;

// Graph-set series, in the settings' order.
enum SetSeries { kR1 = 0, kR1S, kR2, kR2S, kR3, kR3S, kMotorCurrent, kTestCurrent };

// Red is in the lowest byte: 0xFF8040 gives red 64, green 128 and blue 255.
QColor fromColorRef(uint32_t c, int alpha = 255) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), alpha);
}

// The overlay's file name without its extension, as the labels show it.
QString shortName(const KORATest& t) {
    const std::string& name = t.m_fileName;
    // Only the last dot counts, so "unit.a.rec" is shown as "unit.a".
    const std::size_t dot = name.rfind('.');
    return QString::fromStdString(dot == std::string::npos ? name : name.substr(0, dot));
}

// The sample of a test at time t (seconds), truncated; 0 for a test without duration.
int sampleAt(const KORATest& t, double seconds) {
    if (t.m_durationSec <= 0 || t.m_numSamples <= 0) return 0;
    // With 1000 samples over 10 s, 2.5 s gives sample 250. The result is not limited to the last
    // sample: 10 s gives 1000, one past the end. The check against the largest int comes before
    // the conversion, which would be undefined for a greater value.
    const double i = seconds / t.m_durationSec * t.m_numSamples;
    if (i <= 0) return 0;
    if (i >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(i);
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

KORAGraphPanel::KORAGraphPanel(const KORASettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings) {
    setFocusPolicy(Qt::StrongFocus);
    m_repeatTimer = new QTimer(this);
    m_repeatTimer->setInterval(kRepeatMs);
    connect(m_repeatTimer, &QTimer::timeout, this, &KORAGraphPanel::RepeatTick);
    // An index of -1 means that the quantity of that test has no series in the chart.
    for (auto& row : m_seriesIndex)
        row.fill(-1);
    // A minimum above the maximum marks an empty range. SetScale tests for it and falls back to
    // automatic scaling.
    m_valueMin = std::numeric_limits<double>::infinity();
    m_valueMax = -std::numeric_limits<double>::infinity();
}

KORAGraphPanel::~KORAGraphPanel() {
    // The test gets its pointer cleared only if it still names this panel's chart, since another
    // panel may have set its own since. m_main is read here, so the test must outlive the panel or
    // be replaced through SetTests first.
    if (m_main && m_main->m_chart == m_graph) m_main->m_chart = nullptr;
}

void KORAGraphPanel::SetTests(KORATest* main, std::array<KORATest*, 2> overlays, int overlayCount) {
    // The previous main test must not keep a pointer to a chart that no longer shows it.
    if (m_main && m_main != main && m_main->m_chart == m_graph) m_main->m_chart = nullptr;
    m_main = main;
    m_overlays = overlays;
    m_overlayCount = std::clamp(overlayCount, 0, 2);
    // The count ends at the first null overlay, so the other methods can use every test below
    // testCount without checking. A count of 2 with only the second pointer set becomes 0.
    for (int o = 0; o < m_overlayCount; ++o)
        if (!m_overlays[std::size_t(o)]) m_overlayCount = o;
    m_analysis.reset();
    m_eventMarkers.clear();
}

uint64_t KORAGraphPanel::now() const {
    // A clock set from outside goes first. The steady clock doesn't jump when the system time is
    // changed, so the holding time of a key can't come out negative.
    if (m_clock) return m_clock();
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool KORAGraphPanel::overlaysShown() const {
    // The hook, when set, decides alone; the panel's own overlay count is only the fallback.
    return hasOverlays ? hasOverlays() : m_overlayCount != 0;
}

void KORAGraphPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_graph) m_graph->setGeometry(rect());
}

// ---------------------------------------------------------------- building

void KORAGraphPanel::CreateChart() {
    // The chart is made once and kept through all rebuilds. It is a child of the panel, so Qt
    // deletes it with the panel, and the callbacks below may hold `this`.
    if (m_graph) return;
    m_graph = new CChartCtrl(this);
    m_graph->setGeometry(rect());
    m_graph->ClearData();
    m_graph->SetMainTitle(QString());
    m_graph->SetSubTitle(QString());
    m_graph->SetXAxisTitle(QStringLiteral("Time"));
    const bool voltage = m_main && m_main->m_isDRX && m_main->IsDynamic();
    m_graph->SetCurrentAxis(0);
    m_graph->SetYAxisTitle(voltage ? QStringLiteral("Voltage") : QStringLiteral("Resistance"));
    m_graph->SetCaption(QStringLiteral("Medium Value "));
    m_graph->onCursorMoved = [this] { UpdateReadout(); };
    m_graph->onClicked = [this] { onClicked(); };
    m_graph->onTrackingText = [this](CChartCtrl::TrackingText& request) { onTrackingText(request); };
    m_graph->show();
}

void KORAGraphPanel::noteValue(double y) {
    m_valueMin = std::min(m_valueMin, y);
    m_valueMax = std::max(m_valueMax, y);
}

std::vector<float> KORAGraphPanel::takeBuffer(int n) {
    std::vector<float> buffer;
    if (!m_spare.empty()) {
        buffer = std::move(m_spare.back());
        m_spare.pop_back();
    }
    // A reused buffer keeps its old values, as resize only sets elements it adds. Whoever takes
    // one has to write all n elements; buildDynamic does so with samples followed by zeros.
    buffer.resize(std::size_t(std::max(n, 0)));
    return buffer;
}

void KORAGraphPanel::recycleBuffers() {
    // The Y arrays are taken out of the chart so that the next build can reuse their memory. This
    // has to happen before ClearData and before the shift entries are dropped.
    for (int s = 0; s < m_graph->SeriesCount(); ++s)
        m_spare.push_back(m_graph->TakeSeriesY(s));
    for (KORAShiftEntry& e : m_shiftSeries)
        m_spare.push_back(std::move(e.y));
    m_shiftSeries.clear();
}

// The X values of test t's series: j * step for j < n, shared by its series and kept while the
// same (n, step) is asked for again.
std::shared_ptr<std::vector<float>> KORAGraphPanel::timeBase(int test, int n, double step) {
    TimeBase& base = m_timeBases[std::size_t(test)];
    // An array that someone else still holds is not handed out again; a new one takes its place
    // and the old one stays unchanged with its holders. Reuse therefore depends on earlier
    // holders, such as the shift entries, having let go.
    if (!base.x || base.n != n || base.step != step || base.x.use_count() > 1) {
        auto x = std::make_shared<std::vector<float>>(std::size_t(n));
        // Each time is computed from its index and not by adding up steps, so rounding errors
        // don't grow along the recording.
        for (int j = 0; j < n; ++j)
            (*x)[std::size_t(j)] = float(j * step);
        base = {n, step, std::move(x)};
    }
    return base.x;
}

// The order matters: the chart must exist before its buffers are taken back, the index tables and
// the value range are reset before a build method fills them, and Reinitialize comes last, when
// all series are in place.
void KORAGraphPanel::BuildGraph() {
    CreateChart();
    recycleBuffers();
    if (m_main) m_main->m_chart = m_graph;
    // The drying log is recognised by its test type before IsDynamic is asked, so that type wins
    // whatever IsDynamic returns.
    m_kind = !m_main                                ? Kind::None
             : m_main->m_testType == kDryingLogType ? Kind::DryingLog
             : m_main->IsDynamic()                  ? Kind::Dynamic
                                                    : Kind::Static;
    m_isDrx = m_main && m_main->m_isDRX != 0;

    // The readout of dynamic graphs: the header row, one value row per test, the F8 hint.
    const int columns = m_isDrx ? 3 : 5;
    if (m_kind == Kind::Dynamic) {
        // A DRX graph has three columns, so the loop below stops after "Voltage" and UpdateReadout
        // skips the current columns in the same way. Both places must agree on the column order.
        m_graph->SetTableSize(0, 1, columns);
        const char* header[] = {"Test", "Time", m_isDrx ? "Voltage" : "Resistance", "Current",
                                "Motor Current"};
        for (int c = 0; c < columns; ++c)
            m_graph->SetTableCell(0, 0, c, QString::fromLatin1(header[c]));
        m_graph->SetTableSize(1, testCount(), columns);
        m_graph->SetTableSize(2, 1, 1);
        m_graph->SetTableCell(2, 0, 0, QStringLiteral(" Press F8 to add Data Point   "));
    } else {
        for (int t = 0; t < CChartCtrl::kNumTables; ++t)
            m_graph->SetTableSize(t, 0, 0);
    }

    // A dynamic DRX graph leaves the chart's scale as it is; the others follow m_linear, which
    // SetLinear may have set before the chart existed.
    if (!(m_kind == Kind::Dynamic && m_isDrx)) m_graph->SetLogScale(!m_linear);
    m_graph->SetColors(fromColorRef(m_settings.colorForeground), fromColorRef(m_settings.colorBackground));
    m_graph->SetXFormat(m_kind == Kind::Dynamic  ? QStringLiteral("|| sec")
                        : m_kind == Kind::Static ? QStringLiteral("||")
                                                 : QStringLiteral("|| "));
    // Static graphs and the drying log count tests along X, so fractions would mean nothing there.
    m_graph->SetXWholeNumbers(m_kind != Kind::Dynamic);

    for (auto& row : m_seriesIndex)
        row.fill(-1);
    m_seriesCount.fill(0);
    m_axisIndex.fill(-1);
    // The drawn range starts empty, so any first value sets both ends.
    m_valueMin = std::numeric_limits<double>::infinity();
    m_valueMax = -std::numeric_limits<double>::infinity();
    m_shiftSeries.clear();
    // The series are built unshifted, so the shifts added up by the arrow keys must start from
    // zero again.
    m_overlayShift.fill(0);
    m_maxDuration = 0;
    m_analysis.reset(); // the test or the limits may have changed
    m_eventMarkers.clear();

    m_graph->ClearData();
    m_graph->ClearXMax();
    switch (m_kind) {
    case Kind::None:
        m_graph->SetAxes({}, {}, {});
        break;
    case Kind::DryingLog:
        buildDryingLog();
        break;
    case Kind::Dynamic:
        buildDynamic();
        break;
    case Kind::Static:
        buildStatic();
        break;
    }
    // Buffers left over, for example when fewer series are shown than before, are freed here and
    // not kept until the next build.
    m_spare.clear();
    m_graph->Reinitialize();
}

void KORAGraphPanel::buildDryingLog() {
    // The runs are numbered from 1 along X. No value goes through noteValue, so the range stays
    // empty and SetScale uses automatic scaling for this graph whatever index it gets.
    m_graph->SetXAxisTitle(QStringLiteral("Test"));
    const auto& log = m_main->m_dryingLog;
    auto x = std::make_shared<std::vector<float>>(log.size());
    std::vector<float> y(log.size());
    for (std::size_t j = 0; j < log.size(); ++j) {
        (*x)[j] = float(j + 1);
        y[j] = float(log[j].m_value2);
    }
    m_graph->SetSeriesCount(1);
    m_graph->SetAxes({1}, {1.0}, {1});
    m_graph->SetCurrentAxis(0);
    m_graph->SetYUnit(ChartUnit::None); // the log's values carry no unit
    m_graph->SetSeriesLabel(0, QStringLiteral("Drying Run Log"));
    m_graph->SetSeriesColor(0, fromColorRef(m_settings.graphSets[0].color[kR1], kSeriesAlpha));
    m_graph->SetSeriesLine(0, CChartCtrl::LineStyle::Medium);
    m_graph->SetSeriesMarker(0, CChartCtrl::Marker::Dot);
    m_graph->SetSeriesData(0, std::move(x), std::move(y));
}

void KORAGraphPanel::buildDynamic() {
    struct Pick {
        int quantity, test;
    };
    // The picks are grouped by quantity: resistance of all tests, then current, then motor
    // current. SetAxes is told only how many series each axis takes, so the series of one axis
    // have to follow each other.
    std::vector<Pick> picks;
    int n = 0;
    for (int t = 0; t < testCount(); ++t) {
        // n is the sample count of the longest recording. Every series gets n points, and shorter
        // recordings are filled up with zeros.
        n = std::max(n, test(t)->m_numSamples);
        m_maxDuration = std::max(m_maxDuration, test(t)->m_durationSec);
    }
    for (int t = 0; t < testCount(); ++t)
        if (m_settings.graphSets[std::size_t(t)].shown[kR1]) picks.push_back({kResistance, t});
    if (!m_isDrx) {
        for (int t = 0; t < testCount(); ++t)
            if (m_settings.graphSets[std::size_t(t)].shown[kTestCurrent]) picks.push_back({kCurrent, t});
        for (int t = 0; t < testCount(); ++t)
            if (m_settings.graphSets[std::size_t(t)].shown[kMotorCurrent]) picks.push_back({kMotor, t});
    }
    for (std::size_t s = 0; s < picks.size(); ++s) {
        m_seriesIndex[std::size_t(picks[s].quantity)][std::size_t(picks[s].test)] = int(s);
        ++m_seriesCount[std::size_t(picks[s].quantity)];
    }
    // With nothing selected to show, the index tables stay at -1 and 0, so the readout and the
    // markers find no series to use.
    if (picks.empty()) {
        m_graph->SetAxes({}, {}, {});
        return;
    }

    // Axes: resistance and current overlap in the upper area (current against the right-hand
    // scale), motor current has the lower one; groups without series take no axis.
    std::vector<int> perAxis;
    // With one overlay and all three quantities shown, perAxis is {2, 2, 2} and the axis indexes
    // are 0, 1 and 2. The loop must run in the order of the picks above, or the counts would go to
    // the wrong series.
    for (int q = 0; q < 3; ++q)
        if (m_seriesCount[std::size_t(q)] > 0) {
            m_axisIndex[std::size_t(q)] = int(perAxis.size());
            perAxis.push_back(m_seriesCount[std::size_t(q)]);
        }
    const bool hasR = m_seriesCount[kResistance] > 0, hasI = m_seriesCount[kCurrent] > 0,
               hasM = m_seriesCount[kMotor] > 0;
    const int upper = (hasR ? 1 : 0) + (hasI ? 1 : 0);
    if (hasM && upper > 0)
        m_graph->SetAxes(perAxis, {0.8, 0.2}, {upper, 1});
    else
        m_graph->SetAxes(perAxis, {1.0}, {int(perAxis.size())});
    m_graph->SetSeriesCount(int(picks.size()));
    // A recording's X values can run past its end: with 1000 samples in 1 s and an overlay of 500
    // samples in 2 s, the overlay's 1000 points reach 3.996 s. The limit given here is 2, the
    // longest duration.
    if (!m_isDrx) m_graph->SetXMax(m_maxDuration);

    if (hasR) {
        m_graph->SetCurrentAxis(m_axisIndex[kResistance]);
        m_graph->SetYAxisTitle(m_isDrx ? QStringLiteral("Voltage") : QStringLiteral("Resistance"));
        m_graph->SetYUnit(m_isDrx ? ChartUnit::Volt : ChartUnit::MicroOhm);
        m_graph->SetRightSeriesCount(0);
    }
    if (hasI) {
        m_graph->SetCurrentAxis(m_axisIndex[kCurrent]);
        m_graph->SetYAxisTitle(QStringLiteral("Current"));
        m_graph->SetRightAxisTitle(QStringLiteral("Current"));
        m_graph->SetYUnit(ChartUnit::Ampere);
        // The current uses the right-hand scale only beside a resistance axis; alone it is passed
        // a count of 0 there.
        m_graph->SetRightSeriesCount(hasR ? m_seriesCount[kCurrent] : 0);
    }
    if (hasM) {
        m_graph->SetCurrentAxis(m_axisIndex[kMotor]);
        m_graph->SetYAxisTitle(QStringLiteral("Motor Current"));
        m_graph->SetYUnit(ChartUnit::Ampere);
        m_graph->SetRightSeriesCount(0);
    }

    // One X array per test: its own time base, growing past its last sample (kept from the last
    // build when unchanged).
    std::array<std::shared_ptr<const std::vector<float>>, 3> xs;
    for (int t = 0; t < testCount(); ++t) {
        const KORATest& rec = *test(t);
        // The cast keeps the division in floating point. A recording without samples has no step
        // of its own, so its nominal rate is used, taken as at least 1 to avoid dividing by zero.
        const double step = rec.m_numSamples > 0 ? double(rec.m_durationSec) / rec.m_numSamples
                                                 : 1.0 / std::max(rec.SamplesPerSecond(), 1);
        xs[std::size_t(t)] = timeBase(t, n, step);
    }

    for (std::size_t s = 0; s < picks.size(); ++s) {
        const int t = picks[s].test;
        const KORATest& rec = *test(t);
        const GraphSet& set = m_settings.graphSets[std::size_t(t)];
        const int own = std::min(rec.m_numSamples, n);
        std::vector<float> y = takeBuffer(n);
        // The tail has to be cleared by hand because takeBuffer may return old values.
        std::fill(y.begin() + own, y.end(), 0.0f);
        QString label;
        uint32_t color = 0;
        switch (picks[s].quantity) {
        case kResistance:
            label = t == 0 ? QStringLiteral("Main R") : QStringLiteral("Ovr(%1) R").arg(shortName(rec));
            color = set.color[kR1];
            if (rec.m_isDRX) {
                for (int j = 0; j < own; ++j)
                    y[std::size_t(j)] = float(rec.SampleDrx(j));
            } else {
                for (int j = 0; j < own; ++j)
                    y[std::size_t(j)] = float(rec.SampleResistance(j));
            }
            // Only resistance or voltage feeds the range that SetScale widens, and the zeros after
            // a shorter recording count too. The test for n is needed because minmax_element on an
            // empty array gives iterators that can't be read.
            if (n > 0) {
                const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
                noteValue(*lo);
                noteValue(*hi);
            }
            break;
        case kCurrent:
            label = t == 0 ? QStringLiteral("Main I") : QStringLiteral("Ovr(%1) I").arg(shortName(rec));
            color = set.color[kTestCurrent];
            for (int j = 0; j < own; ++j)
                y[std::size_t(j)] = float(rec.SampleCurrent(j));
            break;
        default:
            label = t == 0 ? QStringLiteral("Main Mtr") : QStringLiteral("Ovr (%1) Mtr").arg(shortName(rec));
            color = set.color[kMotorCurrent];
            for (int j = 0; j < own; ++j)
                y[std::size_t(j)] = float(rec.SampleMotorCurrent(j));
            break;
        }
        // An overlay keeps an unshifted copy because the array itself is moved into the chart
        // below. shiftOnce works from this copy each time, so samples pushed off one end come back
        // when the shift is undone.
        if (t >= 1) {
            KORAShiftEntry entry;
            entry.x = xs[std::size_t(t)];
            entry.y = takeBuffer(n);
            std::copy(y.begin(), y.end(), entry.y.begin());
            entry.series = int(s);
            entry.points = n;
            entry.overlay = t;
            m_shiftSeries.push_back(std::move(entry));
        }
        m_graph->SetSeriesLabel(int(s), label);
        m_graph->SetSeriesColor(int(s), fromColorRef(color, kSeriesAlpha));
        m_graph->SetSeriesLine(int(s), CChartCtrl::LineStyle::Thin);
        m_graph->SetSeriesMarker(int(s), CChartCtrl::Marker::None);
        m_graph->SetSeriesData(int(s), xs[std::size_t(t)], std::move(y));
    }

    // Later scale commands act on the motor axis, else the current axis.
    if (hasM)
        m_graph->SetCurrentAxis(m_axisIndex[kMotor]);
    else if (hasI)
        m_graph->SetCurrentAxis(m_axisIndex[kCurrent]);
    DrawAnnotations();
}

void KORAGraphPanel::buildStatic() {
    m_graph->SetXAxisTitle(QStringLiteral("Test"));
    int n = 0;
    for (int t = 0; t < testCount(); ++t)
        n = std::max(n, test(t)->m_numReadings);

    struct Channel {
        SetSeries key;
        bool corrected;
        const char* format; // with the test number and, for R1 and R2, the phase text
        double KORAReading::*value;
    };
    static const Channel kChannels[] = {
        {kR1, false, "R1-%1%2", &KORAReading::m_r1}, {kR1S, true, "R1S-%1%2", &KORAReading::m_r1s},
        {kR2, false, "R2-%1%2", &KORAReading::m_r2}, {kR2S, true, "R2S-%1%2", &KORAReading::m_r2s},
        {kR3, false, "R3-%1", &KORAReading::m_r3},   {kR3S, true, "R3S-%1", &KORAReading::m_r3s},
    };
    struct Pick {
        int test, phase;
        const Channel* channel;
    };
    std::vector<Pick> picks;
    const KORATest* last = m_main;
    for (int t = 0; t < testCount(); ++t) {
        const KORATest& rec = *test(t);
        // After the loop this is the last test shown, and it alone decides about the winding names
        // in the labels of all series.
        last = &rec;
        const GraphSet& set = m_settings.graphSets[std::size_t(t)];
        const int phases = std::clamp(rec.m_numPhases, 1, 3);
        for (int p = 0; p < phases; ++p)
            for (const Channel& c : kChannels) {
                // The settings of the test's own set decide what is shown, for all its phases
                // alike. Corrected values also need temperature correction in the test, and R2 and
                // R3 need a test that has them.
                if (!set.shown[c.key]) continue;
                if (c.corrected && !rec.m_tempCorrection) continue;
                if ((c.key == kR2 || c.key == kR2S) && !rec.HasR2()) continue;
                if ((c.key == kR3 || c.key == kR3S) && !rec.HasR3()) continue;
                picks.push_back({t, p, &c});
            }
    }
    const bool windingNames = last->m_isDRX && last->m_numPhases > 1;

    m_graph->SetSeriesCount(int(picks.size()));
    m_graph->SetAxes({int(picks.size())}, {1.0}, {1});
    m_graph->SetCurrentAxis(0);
    m_graph->SetYUnit(ChartUnit::MicroOhm);
    std::array<std::shared_ptr<std::vector<float>>, 3> xs;
    for (std::size_t s = 0; s < picks.size(); ++s) {
        const Pick& pick = picks[s];
        const KORATest& rec = *test(pick.test);
        const int phases = std::clamp(rec.m_numPhases, 1, 3);
        // Readings are stored phase after phase for each test number, so one phase gets only its
        // share: 6 readings of a three-phase test make 2 points.
        const int points = n / std::max(rec.m_numPhases, 1);
        auto& x = xs[std::size_t(pick.test)];
        // All series of one test have the same number of points, so the first one makes the X
        // array and the others share it.
        if (!x) {
            auto made = std::make_shared<std::vector<float>>(std::size_t(points));
            for (int i = 0; i < points; ++i)
                (*made)[std::size_t(i)] = float(i + 1);
            x = std::move(made);
        }
        std::vector<float> y(std::size_t(points), 0.0f);
        for (int i = 0; i < points; ++i) {
            // With three phases, phase index 1 takes readings 1, 4, 7 and so on.
            const int k = i * rec.m_numPhases + pick.phase;
            // A test with fewer readings than the longest one keeps zeros for the missing points,
            // and noteValue counts those zeros in the range.
            if (k < rec.m_numReadings && k < kMaxReadings)
                y[std::size_t(i)] = float(rec.m_readings[std::size_t(k)].*(pick.channel->value));
            noteValue(y[std::size_t(i)]);
        }

        static const char* const kPhase[] = {" (A)", " (B)", " (C)"};
        const QString format = QString::fromLatin1(pick.channel->format);
        QString label = format.arg(pick.test);
        // The R3 formats have no second place marker, and Qt prints a warning when arg finds none
        // to fill.
        if (format.contains(QLatin1String("%2")))
            label =
                format.arg(pick.test).arg(phases > 1 ? QString::fromLatin1(kPhase[pick.phase]) : QString());
        // The main test loses its number and overlays get theirs in brackets: "R1-0 (B)" becomes
        // "R1 (B)" and "R1S-1" becomes "R1S[#1]".
        label.replace(QLatin1String("-0"), QString());
        label.replace(QLatin1String("-1"), QLatin1String("[#1]"));
        label.replace(QLatin1String("-2"), QLatin1String("[#2]"));
        // This runs after the numbers are replaced and touches only the start of a label:
        // "R2S[#1]" becomes "RwS[#1]".
        if (windingNames) {
            label.replace(QLatin1String("R1"), QLatin1String("Rm"));
            label.replace(QLatin1String("R2"), QLatin1String("Rw"));
        }

        static const CChartCtrl::Marker kMarkers[] = {CChartCtrl::Marker::Dot, CChartCtrl::Marker::TriangleUp,
                                                      CChartCtrl::Marker::Square,
                                                      CChartCtrl::Marker::TriangleDown};
        // Colours come from one set for each test and phase: overlay 1 in its second phase uses
        // set 1 + 3 = 4. Visibility, in contrast, was read from the set of the test alone.
        const uint32_t color =
            m_settings.graphSets[std::size_t(pick.test + 3 * pick.phase)].color[pick.channel->key];
        m_graph->SetSeriesLabel(int(s), label);
        m_graph->SetSeriesColor(int(s), fromColorRef(color, kSeriesAlpha));
        m_graph->SetSeriesLine(int(s), pick.channel->corrected ? CChartCtrl::LineStyle::MediumDash
                                                               : CChartCtrl::LineStyle::Medium);
        // The first four series differ by marker shape, and all later ones share the plus sign.
        m_graph->SetSeriesMarker(int(s), s < 4 ? kMarkers[s] : CChartCtrl::Marker::Plus);
        m_graph->SetSeriesData(int(s), x, std::move(y));
    }
}

// ---------------------------------------------------------------- annotations and readout

void KORAGraphPanel::DrawAnnotations() {
    // Annotations are built anew on each call: slots 0 to 2 belong to the measurement, data points
    // start at 3, and event marks follow behind whatever is there. Callers other than buildDynamic
    // must redraw the chart themselves.
    if (!m_graph) return;
    m_graph->ClearAnnotations();
    const QColor foreground = fromColorRef(m_settings.colorForeground);
    QColor faint = foreground;
    faint.setAlpha(kMarkerAlpha);
    // The measurement appears only after a click in measure mode, since before that the two
    // cursors mark nothing chosen.
    if (m_measureMode && m_measureClicked) {
        const double x0 = m_graph->MeasureCursorX(0), x1 = m_graph->MeasureCursorX(1);
        double e1 = 0, e2 = 0;
        m_graph->YRangeEnds(e1, e2);
        CChartCtrl::Annotation a;
        a.axis = 0;
        a.kind = CChartCtrl::AnnotationKind::LineMark;
        a.x = x0;
        a.y = e1;
        m_graph->SetAnnotation(0, a);
        a.x = x1;
        a.y = e2;
        m_graph->SetAnnotation(1, a);
        a.kind = CChartCtrl::AnnotationKind::Text;
        // The text stands halfway between the cursors. With cursors at 1.2 and 1.5 it is placed at
        // 1.35 and reads "Delta: 0.300"; the difference is signed and negative when the second
        // cursor lies to the left.
        a.x = x0 + (x1 - x0) / 2;
        a.y = e1;
        a.text = QString::asprintf("Delta: %.3lf", x1 - x0);
        a.color = faint;
        m_graph->SetAnnotation(2, a);
    }
    if (m_main && m_settings.PlotDataPoints) {
        int index = 3;
        // The stored count is limited to the array's size before it is used as a loop bound.
        const int count = std::clamp(m_main->m_numDataPoints, 0, kMaxDataPoints);
        for (int d = 0; d < count; ++d) {
            const KORADataPoint& p = m_main->m_dataPoints[std::size_t(d)];
            CChartCtrl::Annotation a;
            a.kind = CChartCtrl::AnnotationKind::PointMarker;
            a.text = p.m_comment.empty() ? QStringLiteral("Data pt %1").arg(d + 1) : qs(p.m_comment);
            a.x = p.m_time;
            // A data point gets one marker on each quantity shown. A count above 0 also means that
            // the axis index is valid. Only buildDynamic sets these counts, so other graphs draw
            // no data points.
            if (m_seriesCount[kResistance] > 0) {
                a.axis = m_axisIndex[kResistance];
                a.y = p.m_value;
                a.color = faint;
                m_graph->SetAnnotation(index++, a);
            }
            // The same annotation is reused for the next axes, so the faint colour of the
            // resistance marker must be taken off again.
            a.color = QColor();
            if (m_seriesCount[kCurrent] > 0) {
                a.axis = m_axisIndex[kCurrent];
                a.y = p.m_current;
                m_graph->SetAnnotation(index++, a);
            }
            if (m_seriesCount[kMotor] > 0) {
                a.axis = m_axisIndex[kMotor];
                a.y = p.m_motorCurrent;
                m_graph->SetAnnotation(index++, a);
            }
        }
    }
    if (m_analysisShown) drawEventMarks();
    m_graph->ShowAnnotations(true);
}

QColor KORAGraphPanel::EventColor(QColor background, bool withinLimits) {
    // A grey value below 128 counts as dark. Black gives 0 and so the brighter pair of colours,
    // white gives 255 and the darker pair.
    const bool dark = qGray(background.rgb()) < 128;
    if (withinLimits) return dark ? QColor(90, 215, 120) : QColor(0, 125, 55);
    return dark ? QColor(255, 150, 0) : QColor(215, 80, 0); // amber: the traces are often red
}

// Marks the main test's events on the resistance (or voltage) axis, where the event begins; with
// that series hidden, on the current axis at the steady current before the event. A graph of the
// motor current alone shows no test current to mark.
void KORAGraphPanel::drawEventMarks() {
    if (m_kind != Kind::Dynamic || !m_main) return;
    // The analysis runs at the first drawing that needs it and is kept for later ones, such as the
    // redraw after a click. SetTests and BuildGraph drop it; a change to the recording or the
    // limits shows only after one of them.
    if (!m_analysis) {
        m_analysis = AnalyseTest(*m_main, m_settings.analysisLimits);
        m_eventMarkers = EventMarkers(*m_main, *m_analysis);
    }
    const bool onValue = m_seriesCount[kResistance] > 0;
    if (!onValue && m_seriesCount[kCurrent] == 0) return;
    const QColor background = fromColorRef(m_settings.colorBackground);
    // New marks go behind the existing annotations, so this must run after the measurement and the
    // data points have been placed.
    int index = m_graph->AnnotationCount();
    for (std::size_t k = 0; k < m_eventMarkers.size(); ++k) {
        const EventMarker& marker = m_eventMarkers[k];
        CChartCtrl::Annotation a;
        a.kind = CChartCtrl::AnnotationKind::EventMark;
        a.axis = m_axisIndex[onValue ? kResistance : kCurrent];
        a.x = marker.time;
        a.x2 = marker.endTime;
        // The same k is used in both lists, so EventMarkers has to return the markers in the order
        // of the events and never more of them than there are events.
        a.y = onValue ? marker.value : m_analysis->events[k].level;
        a.text = qs(marker.label);
        a.color = EventColor(background, marker.withinLimits);
        m_graph->SetAnnotation(index++, a);
    }
}

// Before the chart exists the wish is only stored, and BuildGraph draws the marks for a dynamic
// graph. RenderTestGraph uses it that way.
void KORAGraphPanel::SetAnalysisShown(bool shown) {
    m_analysisShown = shown;
    if (!m_graph) return;
    DrawAnnotations();
    m_graph->Redraw();
}

void KORAGraphPanel::clearValueTable() {
    for (int r = 0; r < m_graph->TableRows(1); ++r)
        for (int c = 0; c < m_graph->TableColumns(1); ++c)
            m_graph->SetTableCell(1, r, c, QString());
}

void KORAGraphPanel::UpdateReadout() {
    if (!m_graph || m_kind != Kind::Dynamic) return;
    const double t = m_graph->ToGraph(m_graph->LastMousePos(), 0).x();
    const int i0 = sampleAt(*m_main, t);
    const bool drag = m_graph->DragInProgress();
    // While no drag is running, the start follows the mouse. It then stays where the drag began,
    // and the readout shows the distance from there.
    if (!drag) m_measureStart = t;

    // Outside the recordings the cells are emptied, but the m_cursor values keep the last position
    // inside, and that is what F8 would store.
    if (t < 0 || t > m_maxDuration) {
        clearValueTable();
        m_graph->RedrawTables();
        return;
    }
    m_graph->SetTableCell(1, 0, 1,
                          drag ? QString::asprintf("%.3lf \u0394 %.3lf", t, std::fabs(m_measureStart - t))
                               : QString::asprintf("%.3lf ", t));
    m_cursorTime = t;

    for (int r = 0; r < testCount(); ++r) {
        const KORATest& rec = *test(r);
        m_graph->SetTableCell(1, r, 0, r == 0 ? QStringLiteral("Main") : QStringLiteral("Ovr %1").arg(r));
        // Each test has its own sampling step, so the same time is turned into a separate sample
        // number for each overlay.
        const int i = r == 0 ? i0 : sampleAt(rec, t);
        // Past the end of its recording a test's cells stay empty; the chart holds only filling
        // zeros there, which would look like readings.
        const bool within = t <= rec.m_durationSec;
        // The chart's values at the sample (an overlay reads its shifted values).
        auto chartValue = [&](int series) {
            // sampleAt can return a number past the last point, so it is held inside the series
            // here.
            const int last = m_graph->PointCount(series) - 1;
            return double(m_graph->YValue(series, std::clamp(i, 0, std::max(last, 0))));
        };

        QString text;
        const int rs = m_seriesIndex[kResistance][std::size_t(r)];
        if (rs >= 0) {
            const double v = chartValue(rs);
            // Each test in its own quantity: a DRX recording laid over a KORA one reads in volts.
            text = rec.m_isDRX ? QString::asprintf("%3.3lf V", v) : qs(FormatResistance(v, true));
            if (r == 0) m_cursorValue = v;
        } else if (r == 0) {
            m_cursorValue = 0;
        }
        m_graph->SetTableCell(1, r, 2, within ? text : QString());
        // A DRX table ends after the voltage column, so the current and motor values are neither
        // shown nor renewed.
        if (m_isDrx) continue;

        const int cs = m_seriesIndex[kCurrent][std::size_t(r)];
        if (cs >= 0) {
            const double v = chartValue(cs);
            text = qs(FormatCurrent(v));
            if (r == 0) m_cursorCurrent = v;
        } else {
            // A hidden current is still read from the recording, so the readout and a new data
            // point have it. This value doesn't follow an overlay's shift, as there is no shifted
            // series to read.
            text = qs(FormatCurrent(rec.SampleCurrent(i)));
            if (r == 0) m_cursorCurrent = m_main->SampleCurrent(i0);
        }
        m_graph->SetTableCell(1, r, 3, within ? text : QString());

        const int ms = m_seriesIndex[kMotor][std::size_t(r)];
        // Without this a hidden motor current would repeat the text of the current column.
        text.clear();
        if (ms >= 0) {
            const double v = chartValue(ms);
            text = qs(FormatCurrent(v));
            if (r == 0) m_cursorMotor = v;
        } else if (r == 0) {
            m_cursorMotor = 0;
        }
        m_graph->SetTableCell(1, r, 4, within ? text : QString());
    }
    m_graph->RedrawTables();
}

void KORAGraphPanel::onTrackingText(CChartCtrl::TrackingText& request) {
    if (!m_main) {
        request.show = false;
        return;
    }
    // The value is read on the first axis: a DRX recording's voltage, or the test current when
    // a recording's resistance is not shown.
    if (m_kind == Kind::Dynamic && m_isDrx)
        request.text = qs(FormatVoltage(request.value));
    else if (m_kind == Kind::Dynamic && m_seriesCount[kResistance] == 0)
        request.text = qs(FormatCurrent(request.value));
    else
        request.text = qs(FormatResistanceShort(*m_main, request.value));
}

void KORAGraphPanel::onClicked() {
    if (m_kind != Kind::Dynamic || !m_measureMode) return;
    m_measureClicked = true;
    DrawAnnotations();
    m_graph->Redraw();
}

// ---------------------------------------------------------------- keys

bool KORAGraphPanel::HandleKeyPress(QKeyEvent* e) {
    // RepeatTick has no key event to ask, so the modifiers are kept here. They are renewed at
    // every key event, which lets Ctrl or Shift take effect while an arrow key is already held.
    m_modifiers = e->modifiers();
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The panel repeats with its own timer and ignores further arrow presses until the
        // release, including a press of the other arrow key.
        if (m_keyHeld) return true; // the keyboard's own repeat
        m_keyHeld = true;
        m_keyDownTick = now();
        m_heldKey = e->key();
        m_repeatTimer->start();
        shiftOnce(e->key());
        return true;
    case Qt::Key_F8:
    case Qt::Key_F9:
        // With overlays shown the keys are left to the parent widget; otherwise the press is taken
        // so that it isn't handled elsewhere as well.
        return !overlaysShown(); // they act on release
    default:
        return false;
    }
}

bool KORAGraphPanel::HandleKeyRelease(QKeyEvent* e) {
    m_modifiers = e->modifiers();
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Letting a repeated release through would stop the timer while the key is still down.
        if (e->isAutoRepeat()) return true;
        ReleaseHeldKey();
        return true;
    case Qt::Key_F8:
    case Qt::Key_F9:
        if (overlaysShown()) return false;
        // A held key repeats as press and release pairs: only the real release counts.
        if (e->isAutoRepeat()) return true;
        if (e->key() == Qt::Key_F8)
            addDataPoint();
        else if (onEditDataPoints)
            onEditDataPoints();
        return true;
    default:
        return false;
    }
}

void KORAGraphPanel::keyPressEvent(QKeyEvent* event) {
    if (!HandleKeyPress(event)) QWidget::keyPressEvent(event);
}

void KORAGraphPanel::keyReleaseEvent(QKeyEvent* event) {
    if (!HandleKeyRelease(event)) QWidget::keyReleaseEvent(event);
}

void KORAGraphPanel::ReleaseHeldKey() {
    // Also harmless when no key is held, as it only returns the state to its resting values.
    m_keyHeld = false;
    m_keyDownTick = 0;
    m_repeatTimer->stop();
}

void KORAGraphPanel::RepeatTick() {
    if (m_keyHeld) shiftOnce(m_heldKey);
}

bool KORAGraphPanel::RepeatTimerActive() const {
    return m_repeatTimer->isActive();
}

void KORAGraphPanel::shiftOnce(int key) {
    // The speed grows with the time held: at 1700 ms a tick moves 5 * 3 = 15 samples, with Ctrl
    // 75. From 1 to 499 ms the factor is 0 and nothing moves, which makes a pause before the
    // repeat. The upper limit keeps the product within an int.
    const uint64_t held = m_keyHeld ? now() - m_keyDownTick : 0;
    int step = key == Qt::Key_Left ? -5 : 5;
    if (held != 0) step *= int(std::min<uint64_t>(held / 500, 1u << 20));
    if (m_modifiers & Qt::ControlModifier) step *= 5;
    // Shift chooses the second overlay only when there are two; otherwise the first one moves.
    const int o = (m_modifiers & Qt::ShiftModifier) && m_overlayCount == 2 ? 2 : 1;
    if (step == 0) return;
    m_overlayShift[std::size_t(o)] += step;
    const int s = m_overlayShift[std::size_t(o)];
    if (!m_graph) return;
    for (const KORAShiftEntry& e : m_shiftSeries) {
        if (e.overlay != o) continue;
        const int n = e.points;
        // At most three quarters of the points can be shifted, 750 of 1000. The product is formed
        // in 64 bits because n * 75 leaves the int range above about 28.6 million samples.
        const int limit = int(int64_t(n) * 75 / 100);
        const int a = std::clamp(s, -limit, limit);
        // With n = 1000 and a = 100, points 100 to 999 take the copy's values 0 to 899, and the
        // first 100 points get no source. With a = -100, points 0 to 899 take values 100 to 999
        // and the last 100 get none. The two calls together cover all n points.
        if (a >= 0) {
            m_graph->SetYValues(e.series, 0, nullptr, a);
            m_graph->SetYValues(e.series, a, e.y.data(), n - a);
        } else {
            m_graph->SetYValues(e.series, 0, e.y.data() - a, n + a);
            m_graph->SetYValues(e.series, n + a, nullptr, -a);
        }
    }
    m_graph->Redraw();
}

void KORAGraphPanel::addDataPoint() {
    if (!m_main) return;
    // The array has a fixed size, so a full list is refused with a message and nothing is stored.
    if (m_main->m_numDataPoints >= kMaxDataPoints) {
        Messages().message("Maximum number of data points exceeded");
        return;
    }
    KORADataPoint& p = m_main->m_dataPoints[std::size_t(std::max(m_main->m_numDataPoints, 0))];
    // The values come from the last readout and not from the present mouse position, so the point
    // matches what the table shows for the main test.
    p.m_time = m_cursorTime;
    p.m_value = m_cursorValue;
    p.m_current = m_cursorCurrent;
    p.m_motorCurrent = m_cursorMotor;
    m_main->m_numDataPoints = std::max(m_main->m_numDataPoints, 0) + 1;
    // The callback runs after the count is raised, so it sees the new point, and before the
    // markers are drawn, so a comment it sets appears at once.
    if (onDataPointAdded) onDataPointAdded();
    DrawAnnotations();
    if (m_graph) m_graph->Redraw();
}

// ---------------------------------------------------------------- commands

void KORAGraphPanel::SetLinear(bool linear) {
    // Stored even without a chart, because BuildGraph reads it when the chart is made.
    m_linear = linear;
    if (!m_graph) return;
    m_graph->SetLogScale(!linear);
    m_graph->Reinitialize();
}

void KORAGraphPanel::SetScale(int index) {
    if (!m_graph) return;
    const int k = index >= 0 && index <= 4 ? index : 0;
    m_graph->SetCurrentAxis(0);
    // An index outside 0 to 4 counts as 0, the automatic scale. An empty range is treated the
    // same, as there are no values to build limits from.
    if (k == 0 || !(m_valueMin <= m_valueMax)) {
        m_graph->SetAutoScale();
    } else {
        // Index k widens the range by k times its own size on both sides: values from 40 to 60
        // with k = 2 give 0 to 100.
        const double r = std::fabs(m_valueMax - m_valueMin);
        m_graph->SetFixedScale(m_valueMin - k * r, m_valueMax + k * r);
    }
    m_graph->Reinitialize();
}

void KORAGraphPanel::ViewOneToOne() {
    if (!m_graph) return;
    m_graph->UndoZoom();
    m_graph->SetAutoScale();
    m_graph->SetLogScale(!m_linear);
    if (m_kind == Kind::Dynamic) m_graph->UndoZoom();
    m_graph->Reinitialize();
}

void KORAGraphPanel::ZoomOut() {
    if (!m_graph) return;
    // The ordinary view is restored first, so the fixed scale of -10 to 10 doesn't start from an
    // earlier zoom.
    ViewOneToOne();
    m_graph->SetFixedScale(-10.0, 10.0);
    m_graph->Reinitialize();
}

void KORAGraphPanel::SetMeasureMode(bool on) {
    m_measureMode = on;
    if (!m_graph) return;
    // The cursors are switched first because DrawAnnotations reads their positions. When the mode
    // is turned off, the same call removes the delta marks, since it clears all annotations.
    m_graph->SetMeasureCursors(on);
    DrawAnnotations();
    m_graph->Redraw();
}

bool KORAGraphPanel::PrintGraph(QPrinter& printer) {
    if (!m_graph) return false;
    const bool printed = m_graph->Print(printer);
    m_graph->Redraw();
    return printed;
}

void KORAGraphPanel::PrintGraph() {
    if (!m_graph) return;
    // A printer set from outside is preferred. The panel's own is made at the first use and then
    // kept, so choices made in the dialog are still there the next time.
    if (!m_printer && !m_ownPrinter) m_ownPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter& printer = m_printer ? *m_printer : *m_ownPrinter;
    // Set before the dialog opens, so the operator sees landscape as the starting choice and can
    // still change it.
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print Graph"));
    if (dialog.exec() == QDialog::Accepted) PrintGraph(printer);
    m_graph->Redraw();
}

QImage KORAGraphPanel::RenderImage(int width, int height) {
    // Lets a caller ask for the image without building first. The build also points the main
    // test's m_chart at this panel's chart.
    if (!m_graph) BuildGraph();
    return m_graph->RenderImage(width, height);
}
