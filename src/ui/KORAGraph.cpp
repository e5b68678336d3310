/*
 * Draws one test as a single series in a child chart control. The constructor does all the work:
 * it sets colours and axis texts, copies the test's values into two vectors, hands them to the
 * chart and calls Reinitialize last. A dynamic test is plotted as resistance over time, any other
 * as reading over reading number.
 */
#include "KORAGraph.h"

#include "ChartCtrl.h"
#include "KORATest.h"
#include "Settings.h"

#include <memory>
#include <vector>

namespace {
// Red sits in the low byte and blue in the third, so 0x0000FF gives QColor(255, 0, 0).
QColor fromColorRef(uint32_t c, int alpha = 255) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), alpha);
}
} // namespace

KORAGraph::KORAGraph(KORATest& test, QWidget* parent, const KORASettings* settings)
    : QWidget(parent), m_chart(new CChartCtrl(this)) {
    const KORASettings defaults;
    const KORASettings& s = settings ? *settings : defaults;
    m_chart->setGeometry(rect());
    m_chart->SetColors(fromColorRef(s.colorForeground), fromColorRef(s.colorBackground));
    m_chart->SetMainTitle(QStringLiteral("KORA Graph"));
    m_chart->SetCurrentAxis(0);
    m_chart->SetYAxisTitle(QStringLiteral("Resistance"));
    m_chart->SetYFormat(QStringLiteral("|.00|Ohm"));
    // The values are micro-ohms: the ticks read in the unit that fits them, as on the main graph.
    m_chart->SetYUnit(ChartUnit::MicroOhm);

    const bool dynamic = test.IsDynamic();
    // A negative count becomes 0 and leaves an empty series; cast to size_t it would ask for a
    // huge vector.
    const int count =
        dynamic ? std::max(test.m_numSamples, 0) : std::clamp(test.m_numReadings, 0, kMaxReadings);
    auto x = std::make_shared<std::vector<float>>(std::size_t(count));
    std::vector<float> y(static_cast<std::size_t>(count));
    // Sample 2000 lands at 1.0 s; readings are numbered from 1, so m_readings[0] is drawn at x =
    // 1.
    for (int i = 0; i < count; ++i) {
        // Dynamic recordings at 2000 samples per second, whatever the test's own rate.
        (*x)[std::size_t(i)] = dynamic ? float(i * 0.0005) : float(i + 1);
        y[std::size_t(i)] = float(dynamic ? test.SampleResistance(i) : test.m_readings[std::size_t(i)].m_r1);
    }
    m_chart->SetXAxisTitle(dynamic ? QStringLiteral("Time") : QStringLiteral("Test"));
    m_chart->SetXFormat(dynamic ? QStringLiteral("|.0000|sec") : QStringLiteral("||"));
    m_chart->SetSeriesCount(1);
    m_chart->SetAxes({1}, {1.0}, {1});
    m_chart->SetSeriesLabel(0, QStringLiteral("R1"));
    m_chart->SetSeriesColor(0, fromColorRef(s.graphSets[0].color[0], 128));
    m_chart->SetSeriesLine(0, dynamic ? CChartCtrl::LineStyle::Thin : CChartCtrl::LineStyle::Medium);
    m_chart->SetSeriesMarker(0, dynamic ? CChartCtrl::Marker::None : CChartCtrl::Marker::Dot);
    m_chart->SetSeriesData(0, std::move(x), std::move(y));
    m_chart->Reinitialize();
}

void KORAGraph::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_chart->setGeometry(rect());
}
