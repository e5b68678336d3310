// Tick texts in engineering units: the unit and decimals of an axis, and what the graph's axes
// show for a static test, a recording and a DRX voltage recording.
#include "ChartCtrl.h"
#include "ChartUnits.h"
#include "GraphFixtures.h"
#include "GraphPanel.h"

#include <gtest/gtest.h>

namespace {
struct LabelCase {
    const char* name;
    std::vector<double> ticks;
    ChartUnit unit;
    bool log;
    double lo, hi;
    QStringList expected;
};

// The labels QCustomPlot shows on an axis right now, with the range they label.
QStringList shownLabels(QCPAxis* axis) {
    QVector<double> ticks;
    QVector<QString> labels;
    axis->ticker()->generate(axis->range(), QLocale::c(), QLatin1Char('g'), 6, ticks, nullptr, &labels);
    return QStringList(labels.begin(), labels.end());
}
} // namespace

TEST(ChartUnits, TickLabelsUseOneUnitAndDecimalsPerAxis) {
    const QString mOhm = QStringLiteral(" mΩ"), ohm = QStringLiteral(" Ω");
    const LabelCase cases[] = {
        // Static tap-changer readings around a third of an ohm.
        {"milliohms",
         {300000, 350000, 400000, 450000},
         ChartUnit::MicroOhm,
         false,
         280000,
         480000,
         {"300" + mOhm, "350" + mOhm, "400" + mOhm, "450" + mOhm}},
        // The largest tick in view decides: 1 Ω makes the axis read in ohms with one decimal.
        {"ohms with decimals",
         {0, 200000, 400000, 600000, 800000, 1000000},
         ChartUnit::MicroOhm,
         false,
         -50000,
         1050000,
         {"0.0" + ohm, "0.2" + ohm, "0.4" + ohm, "0.6" + ohm, "0.8" + ohm, "1.0" + ohm}},
        // A tick the ticker adds past the range's end does not pull the axis into ohms.
        {"outlier ignored",
         {0, 500000, 1000000},
         ChartUnit::MicroOhm,
         false,
         0,
         980000,
         {"0" + mOhm, "500" + mOhm, "1000" + mOhm}},
        // A recording with an open circuit: up to 100 Ω.
        {"open circuit",
         {0, 20e6, 40e6, 60e6, 80e6, 100e6},
         ChartUnit::MicroOhm,
         false,
         -5e6,
         105e6,
         {"0" + ohm, "20" + ohm, "40" + ohm, "60" + ohm, "80" + ohm, "100" + ohm}},
        // Steps of 2.5 need a second decimal for every tick.
        {"quarter steps",
         {1e6, 1.0025e6, 1.005e6},
         ChartUnit::MicroOhm,
         false,
         1e6,
         1.005e6,
         {"1.0000" + ohm, "1.0025" + ohm, "1.0050" + ohm}},
        {"small",
         {-4, 0, 4, 8},
         ChartUnit::MicroOhm,
         false,
         -5,
         9,
         {QStringLiteral("-4 µΩ"), QStringLiteral("0 µΩ"), QStringLiteral("4 µΩ"), QStringLiteral("8 µΩ")}},
        {"large",
         {2e12, 4e12},
         ChartUnit::MicroOhm,
         false,
         1e12,
         5e12,
         {QStringLiteral("2 MΩ"), QStringLiteral("4 MΩ")}},
        {"kilohms",
         {1.5e9, 2e9},
         ChartUnit::MicroOhm,
         false,
         1e9,
         2e9,
         {QStringLiteral("1.5 kΩ"), QStringLiteral("2.0 kΩ")}},
        {"only zero", {0}, ChartUnit::MicroOhm, false, -1, 1, {"0" + ohm}},
        // Rounding noise of summed steps shows no extra digits, and a tiny negative is no "-0".
        {"noise", {0.1 * 3, 0.6, -1e-17}, ChartUnit::Ampere, false, -1, 1, {"0.3 A", "0.6 A", "0.0 A"}},
        {"amperes",
         {0, 2, 4, 6, 8, 10},
         ChartUnit::Ampere,
         false,
         -0.5,
         10.5,
         {"0 A", "2 A", "4 A", "6 A", "8 A", "10 A"}},
        {"volts", {0, 0.5, 1, 1.5}, ChartUnit::Volt, false, -0.1, 1.6, {"0.0 V", "0.5 V", "1.0 V", "1.5 V"}},
        // Logarithmic axes span decades: each tick in the unit that suits it.
        {"log ohms",
         {1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10},
         ChartUnit::MicroOhm,
         true,
         2e4,
         5e9,
         {"10" + mOhm, "100" + mOhm, "1" + ohm, "10" + ohm, "100" + ohm, QStringLiteral("1 kΩ"),
          QStringLiteral("10 kΩ")}},
        {"log below a micro-ohm",
         {0.01, 0.1, 1},
         ChartUnit::MicroOhm,
         true,
         0.01,
         1,
         {QStringLiteral("0.01 µΩ"), QStringLiteral("0.1 µΩ"), QStringLiteral("1 µΩ")}},
        {"log amperes", {0.1, 1, 10}, ChartUnit::Ampere, true, 0.1, 10, {"0.1 A", "1 A", "10 A"}},
        // Over less than a decade a logarithmic ticker spaces its ticks evenly: one unit again.
        {"log narrow",
         {900000, 950000, 1000000, 1050000},
         ChartUnit::MicroOhm,
         true,
         880000,
         1060000,
         {"0.90" + ohm, "0.95" + ohm, "1.00" + ohm, "1.05" + ohm}},
    };
    for (const LabelCase& c : cases)
        EXPECT_EQ(ChartTickLabels(c.ticks, c.unit, c.log, c.lo, c.hi), c.expected) << c.name;
}

// The graph's axes read in units while its values stay micro-ohms, amperes and volts.
TEST(ChartUnits, GraphAxesCarryTheirUnits) {
    KORASettings settings;
    for (GraphSet& set : settings.graphSets)
        set.shown.fill(true);

    auto fixed = graphfx::Static(1, 4, 1, false, [](int r, int) { return 350000.0 + 10000.0 * r; });
    KORAGraphPanel statics(settings);
    statics.resize(800, 600);
    statics.SetTests(fixed.get(), {nullptr, nullptr}, 0);
    statics.BuildGraph();
    CChartCtrl& s = *statics.Chart();
    EXPECT_EQ(s.YUnit(0), ChartUnit::MicroOhm);
    EXPECT_FLOAT_EQ(s.YValue(0, 1), 360000.0f);
    const QStringList staticLabels = shownLabels(s.axisRect()->axis(QCPAxis::atLeft));
    ASSERT_FALSE(staticLabels.isEmpty());
    for (const QString& label : staticLabels)
        EXPECT_TRUE(label.endsWith(QStringLiteral(" mΩ"))) << label.toStdString();

    auto recording = graphfx::Ramp(200, 1);
    KORAGraphPanel dynamic(settings);
    dynamic.resize(800, 600);
    dynamic.SetTests(recording.get(), {nullptr, nullptr}, 0);
    dynamic.BuildGraph();
    CChartCtrl& d = *dynamic.Chart();
    EXPECT_EQ(d.YUnit(dynamic.m_axisIndex[KORAGraphPanel::kResistance]), ChartUnit::MicroOhm);
    EXPECT_EQ(d.YUnit(dynamic.m_axisIndex[KORAGraphPanel::kCurrent]), ChartUnit::Ampere);
    EXPECT_EQ(d.YUnit(dynamic.m_axisIndex[KORAGraphPanel::kMotor]), ChartUnit::Ampere);
    const QStringList motor = shownLabels(d.axisRect(1)->axis(QCPAxis::atLeft));
    ASSERT_FALSE(motor.isEmpty());
    EXPECT_TRUE(motor.front().endsWith(QStringLiteral(" A")));

    auto drx = graphfx::DrxDynamic(200);
    KORAGraphPanel voltage(settings);
    voltage.resize(800, 600);
    voltage.SetTests(drx.get(), {nullptr, nullptr}, 0);
    voltage.BuildGraph();
    EXPECT_EQ(voltage.Chart()->YUnit(0), ChartUnit::Volt);
    EXPECT_EQ(voltage.Chart()->YAxisTitle(0), "Voltage");

    // The same panel building a drying-run log afterwards shows plain numbers again.
    auto log = std::make_unique<KORATest>();
    log->m_testType = 32;
    log->m_dryingLog.resize(5);
    voltage.SetTests(log.get(), {nullptr, nullptr}, 0);
    voltage.BuildGraph();
    EXPECT_EQ(voltage.Chart()->YUnit(0), ChartUnit::None);
}
