// The tests the instrument keeps, encoded by its own writers, read back by the program's loader.
#include "KORATest.h"
#include "SimBench.h"
#include "SimImage.h"
#include "SimModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Loads what "r"/"R" sends as the PC's transfer would, with the family flags of the model.
bool LoadTransfer(const std::string& model, const std::string& data, KORATest& t, int recordSeconds = 0) {
    t.m_isDRX = model.rfind("DRX", 0) == 0;
    t.m_isDRX403 = model == "DRX-403" || model == "DRX-203";
    t.m_isHPZS2 = model == "HPZ10PS2";
    t.m_isTextTest = model.rfind("HPZ", 0) == 0;
    t.m_recordSeconds = recordSeconds;
    if (t.m_isHPZS2) {
        const std::vector<uint8_t> bytes = FromHexText(data);
        return t.LoadFromImage(bytes.data(), bytes.size());
    }
    return t.LoadFromImage(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

TEST(SimImages, EveryStoredTestOfEveryModelLoadsAsTheInstrumentDescribesIt) {
    for (const std::string& model : SimModels()) {
        SimOptions o;
        o.model = model;
        o.numTests = 10;
        SimBench b(o);
        const SimModel physics(o);
        for (const SimStoredTestInfo& info : b.sim->storedTests()) {
            SCOPED_TRACE(model + " test " + std::to_string(info.number));
            b.ask("L" + std::to_string(1000 + info.number).substr(1));
            std::string data = b.ask(model.rfind("HPZ", 0) == 0 ? "R" : "r");
            ASSERT_TRUE(StripEndMark(data));
            KORATest t;
            ASSERT_TRUE(LoadTransfer(model, data, t));
            EXPECT_EQ(Trim(t.m_company), Trim(physics.transformer().texts.company));
            EXPECT_EQ(Trim(t.m_station), Trim(physics.transformer().texts.station));
            EXPECT_FALSE(t.m_testDate.empty());
            if (model != "HPZ10P" && model != "HPZ40P") {
                EXPECT_EQ(t.m_testType, info.typeCode);
            }
            EXPECT_EQ(t.IsDynamic(), info.dynamic);
            if (info.dynamic) {
                EXPECT_GT(t.m_numSamples, 0);
                EXPECT_GT(t.m_durationSec, 0);
                continue;
            }
            // Every reading decodes to the value the instrument encoded.
            const SimImagePlan plan = physics.storedPlan(info.number);
            ASSERT_EQ(t.m_numReadings, static_cast<int>(plan.readings.size()));
            const bool text = model == "HPZ10P" || model == "HPZ40P";
            for (int i = 0; i < t.m_numReadings; ++i) {
                const SimReading& want = plan.readings[i];
                const KORAReading& got = t.m_readings[i];
                // Integer micro-ohms in single precision (KORA, DRX), ohms as floats (HPZ S2).
                const double tolerance = model == "HPZ10PS2" ? want.r1 * 1e-7 : 0.5;
                EXPECT_NEAR(got.m_r1, want.r1, tolerance + 0.5);
                if (!t.IsWyeNeutral()) {
                    EXPECT_NEAR(got.m_r2, want.r2, tolerance + 0.5);
                }
                EXPECT_NEAR(got.m_r3, want.r3, 0.5);
                // KORA keeps the raw count (mA); series-1 HPZ meters send whole amperes.
                const double current =
                    model.rfind("KORA", 0) == 0 ? std::round(want.current * 1000) : want.current;
                EXPECT_NEAR(got.m_current, current, text ? 0.5 : 1e-6 * current + 1e-6);
            }
            ASSERT_GT(t.m_numReadings, 0);
            // Every reading is the winding the instrument measured, within the model's range.
            const double lowest = physics.hvMicroOhm(0, -16) * 0.6, highest = physics.hvMicroOhm(2, 16) * 2.1;
            for (int i = 0; i < t.m_numReadings; ++i) {
                EXPECT_GT(t.m_readings[i].m_r1, lowest);
                EXPECT_LT(t.m_readings[i].m_r1, highest);
            }
            if (t.IsStaticLtc() && t.m_numPhases == 1) { // rising step by step from nL to nR
                EXPECT_EQ(t.m_numReadings, 2 * t.m_numLower + t.m_numNeutral);
                EXPECT_GT(t.m_readings[t.m_numReadings - 1].m_r1, t.m_readings[0].m_r1 * 1.1);
            }
            if (t.m_tempCorrection) {
                EXPECT_NEAR(t.m_tempMeasured, physics.transformer().tempC, 0.05);
            }
        }
    }
}

TEST(SimImages, ThreePhaseDeltaCarriesMeasuredAndDerivedWindings) {
    SimOptions o;
    o.model = "DRX-403";
    const SimModel physics(o);
    SimBench b(o);
    int delta = 0;
    for (const SimStoredTestInfo& info : b.sim->storedTests())
        if (info.typeCode == 9) delta = info.number;
    ASSERT_NE(delta, 0);
    KORATest t;
    ASSERT_TRUE(LoadTransfer("DRX-403", b.sim->transferData(delta), t));
    EXPECT_EQ(t.m_numPhases, 3);
    ASSERT_EQ(t.m_numReadings % 3, 0);
    // The derived value of each phase is its winding, two thirds of which the terminals show.
    for (int i = 0; i < 3; ++i) {
        const double w = physics.hvMicroOhm(i, 0);
        EXPECT_NEAR(t.m_readings[i].m_r2, w, w * 0.02);
        EXPECT_NEAR(t.m_readings[i].m_r1, w * 2 / 3, w * 0.02);
    }
}

// A healthy transformer's phases agree closely, so the analysis (2 % limit) passes its taps:
// highest minus lowest phase over their mean stays within 0.6 % at every tap, and shows (0.35 % or
// more at the lowest tap) without being so small that an imbalance could not be seen.
TEST(SimImages, PhasesOfTheHealthyTransformerAgreeWithinAFewTenthsOfAPercent) {
    auto imbalancePct = [](double a, double b, double c) {
        return (std::max({a, b, c}) - std::min({a, b, c})) / ((a + b + c) / 3) * 100;
    };
    double lowestWinding = 1e12, highestWinding = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SimOptions o;
        o.model = "DRX-403";
        o.seed = seed;
        const SimModel model(o);
        const int steps = model.transformer().numSteps;
        for (int position = -steps; position <= steps; ++position) {
            const double pct = imbalancePct(model.hvMicroOhm(0, position), model.hvMicroOhm(1, position),
                                            model.hvMicroOhm(2, position));
            EXPECT_LE(pct, 0.6) << "seed " << seed << " position " << position;
            EXPECT_GE(pct, 0.25) << "seed " << seed << " position " << position;
            if (position == -steps) EXPECT_GE(pct, 0.35) << "seed " << seed;
        }
        // The winding itself still varies from seed to seed: 1.2 % either way, plus its phase's place.
        const double r = model.transformer().hvMicroOhm[0];
        EXPECT_NEAR(r, 285000, 285000 * 0.015) << "seed " << seed;
        lowestWinding = std::min(lowestWinding, r);
        highestWinding = std::max(highestWinding, r);

        // The readings of the stored three-phase Y-N tap-changer test (the windings themselves,
        // each with its reading noise) agree as closely, tap by tap.
        for (const SimStoredTestInfo& info : model.storedTests()) {
            if (info.typeCode != 42) continue;
            const SimImagePlan plan = model.storedPlan(info.number);
            ASSERT_EQ(plan.readings.size() % 3, 0u);
            ASSERT_FALSE(plan.readings.empty());
            for (std::size_t k = 0; k < plan.readings.size(); k += 3)
                EXPECT_LE(imbalancePct(plan.readings[k].r1, plan.readings[k + 1].r1, plan.readings[k + 2].r1),
                          0.7)
                    << "seed " << seed << " tap " << k / 3;
        }
    }
    EXPECT_GT(highestWinding - lowestWinding, 285000 * 0.015);
}

TEST(SimImages, SixByteSamplesDecodeToTheValuesEncoded) {
    struct Case {
        double motor, microOhms, amps;
    };
    const Case cases[] = {
        {0, 0, 0}, {1.8, 285000, 10.0}, {9.3, 412345, 39.9}, {0.004, 8191, -0.22}, {0, 150000000, 0.0138},
    };
    std::vector<uint8_t> image(256 + 6 * std::size(cases), 0);
    image[4] = 5; // LTC 1000
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EncodeSample6(&image[256 + 6 * i], cases[i].motor, cases[i].microOhms, cases[i].amps);
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    ASSERT_EQ(t.m_numSamples, static_cast<int>(std::size(cases)));
    for (int i = 0; i < t.m_numSamples; ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_NEAR(t.SampleMotorCurrent(i), c.motor, c.motor * 0.0005 + 1e-6);
        EXPECT_NEAR(t.SampleResistance(i), std::min(c.microOhms, 1e8), c.microOhms * 0.0004 + 0.5);
        EXPECT_NEAR(t.SampleCurrent(i), c.amps, 0.0069 + 1e-9);
    }
}

TEST(SimImages, DrxSamplesUseTheFineRangeForSmallVoltages) {
    const uint16_t scale = DrxScaleFor(12.0);
    const double volts[] = {0.0, 0.05, -0.07, 3.2, -11.9, 11.99};
    std::vector<uint8_t> image(256 + 8 + 3 * std::size(volts) + 3, 0);
    image[4] = 5;
    EncodeDrxBlockHeader(&image[256], 83, static_cast<uint32_t>(std::size(volts)), scale);
    for (std::size_t i = 0; i < std::size(volts); ++i)
        EncodeDrxSample(&image[256 + 8 + 3 * i], volts[i], scale, 1);
    image[image.size() - 1] = image[image.size() - 2] = image[image.size() - 3] = 0xFF;
    KORATest t;
    t.m_isDRX = 1;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    ASSERT_EQ(t.m_numSamples, static_cast<int>(std::size(volts)));
    EXPECT_EQ(t.m_drxScale, scale);
    const double coarse = 4.0 * scale / 1e6, fine = 4.0 * (scale / 120) / 1e6;
    for (std::size_t i = 0; i < std::size(volts); ++i) {
        const double step = std::fabs(volts[i]) < 500 * fine ? fine : coarse;
        EXPECT_NEAR(t.SampleDrx(static_cast<int>(i)), volts[i], step / 2 + 1e-9) << i;
    }
}

TEST(SimImages, DynamicRecordingShowsTheTapChangersTransition) {
    SimOptions o;
    o.model = "KORA-40";
    const SimModel physics(o);
    SimImagePlan header = physics.headerFor(1, 5);
    SimRecording rec;
    rec.samplesPerSecond = 1000;
    rec.seconds = 8;
    rec.amps = 10;
    rec.operations = {{1.0, +1}};
    const std::vector<uint8_t> image = physics.recordingImage(header, rec);
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    ASSERT_EQ(t.m_numSamples, 8000);
    EXPECT_EQ(t.m_durationSec, 8);
    auto at = [](double sec) { return static_cast<int>(sec * 1000); };
    const double before = t.SampleResistance(at(0.5));
    const double after = t.SampleResistance(at(7.0));
    EXPECT_NEAR(after - before,
                physics.transformer().stepMicroOhm * (234.5 + physics.transformer().tempC) / 254.5,
                before * 0.01);
    // The diverter's transition: resistance rises above both taps while the current dips.
    double peak = 0, lowest = 1e9;
    for (int i = at(1.0 + kDiverterSec); i < at(1.0 + kDiverterSec + kTransitionSec); ++i) {
        peak = std::max(peak, t.SampleResistance(i));
        lowest = std::min(lowest, t.SampleCurrent(i));
    }
    EXPECT_GT(peak, after * 1.2);
    EXPECT_LT(lowest, 10 * 0.85);
    EXPECT_NEAR(t.SampleCurrent(at(0.5)), 10, 0.1);
    // The motor: still at first, an inrush at its start, then its running current, then still.
    EXPECT_EQ(t.SampleMotorCurrent(at(0.5)), 0);
    EXPECT_GT(t.SampleMotorCurrent(at(1.005)), 6.0);
    EXPECT_NEAR(t.SampleMotorCurrent(at(3.0)), 1.8, 0.3);
    EXPECT_EQ(t.SampleMotorCurrent(at(7.0)), 0);
}

TEST(SimImages, OneStoredRecordingShowsEveryTransitionTheOthersATapChangerInService) {
    struct Family {
        const char* model;
        int showcase;              // the first dynamic test
        std::vector<int> ordinary; // its other dynamic tests, repeats of the showcase's kind among them
    };
    const Family families[] = {
        {"KORA-10", 3, {6, 10, 13, 16, 20}}, {"DRX-20", 3, {8, 13}}, {"DRX-403", 6, {8, 16}}};
    for (const Family& f : families) {
        SCOPED_TRACE(f.model);
        SimOptions o;
        o.model = f.model;
        const SimModel model(o);
        std::vector<std::string> kinds;
        for (const SimTapOperation& op : model.storedRecording(f.showcase).operations)
            kinds.push_back(op.transition.name);
        ASSERT_GE(kinds.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
                  (std::vector<std::string>{"healthy", "slow", "deep ripple", "opening"}));

        for (int n : f.ordinary) {
            SCOPED_TRACE(n);
            int slow = 0;
            const std::vector<SimTapOperation> ops = model.storedRecording(n).operations;
            EXPECT_FALSE(ops.empty());
            for (const SimTapOperation& op : ops) {
                const SimTransition& t = op.transition;
                EXPECT_FALSE(t.opens);
                EXPECT_LE(t.ripple, 0.33 + 1e-9);
                if (std::string(t.name) == "slow") {
                    ++slow;
                    EXPECT_GE(t.seconds, 0.150 - 1e-9);
                    EXPECT_LE(t.seconds, 0.180 + 1e-9);
                } else {
                    EXPECT_EQ(std::string(t.name), "healthy");
                    EXPECT_GE(t.seconds, 0.044 - 1e-9);
                    EXPECT_LE(t.seconds, 0.052 + 1e-9);
                }
            }
            EXPECT_LE(slow, 1) << "a slow transition is the exception";
        }
    }

    // Without an opening transition the largest recording's resistance stays near the taps', so
    // the graph's automatic scale shows them rather than a spike.
    SimOptions o;
    o.model = "KORA-10";
    const SimModel model(o);
    const std::vector<uint8_t> image = model.testImage(10);
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    double highest = 0;
    for (int i = 0; i < t.m_numSamples; ++i)
        highest = std::max(highest, t.SampleResistance(i));
    EXPECT_LT(highest, 1.6 * model.hvMicroOhm(0, model.transformer().numSteps));
}

TEST(SimImages, LargestStoredTestFillsTheInstrumentsMemory) {
    SimBench b("KORA-10");
    const std::string data = b.sim->transferData(10);
    EXPECT_LE(data.size(), 2097152u);
    EXPECT_GT(data.size(), 2097152u - 6);
    KORATest t;
    ASSERT_TRUE(LoadTransfer("KORA-10", data, t));
    EXPECT_EQ(t.SamplesPerSecond(), 2000);
    EXPECT_EQ(t.m_durationSec, 174);
}

TEST(SimImages, DryingRunLogArrivesAsHexadecimalText) {
    SimBench b("DRX-403");
    std::string data = b.ask("l");
    ASSERT_TRUE(StripEndMark(data));
    for (char c : data)
        ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '\r' || c == '\n');
    const std::vector<uint8_t> bytes = FromHexText(data);
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(bytes.data(), bytes.size()));
    EXPECT_EQ(t.m_testType, 32u);
    ASSERT_EQ(t.m_dryingLog.size(), 36u);
    // Insulation resistance climbs as the transformer dries.
    EXPECT_LT(t.m_dryingLog.front().m_value2 * 10, t.m_dryingLog.back().m_value2);
    EXPECT_EQ(t.m_testDate, "Feb 13, 2026"); // the date of the last entry
    SimBench hpz("HPZ10P");
    EXPECT_EQ(hpz.ask("l"), kEndMark); // no log in an HPZ meter
}

TEST(SimImages, LastRunOfADrx403DynamicTestLoadsWithItsType) {
    SimBench b("DRX-403");
    b.ask("t42");
    b.ask("T314");
    b.ask("Y");
    b.waitFor("READY");
    b.ask("D"); // latch mode: lower starts the capture and the tap changer
    b.wait(30000);
    b.ask("S");
    std::string data = b.ask("r");
    ASSERT_TRUE(StripEndMark(data));
    KORATest t;
    ASSERT_TRUE(LoadTransfer("DRX-403", data, t));
    EXPECT_EQ(t.m_testType, 66u); // winding 2, dynamic
    EXPECT_TRUE(t.IsDynamic());
    EXPECT_EQ(t.m_numSamples, 83 * 30);
    EXPECT_EQ(b.sim->tapPosition(), -1);
    // The voltage across the winding falls by one step's worth after the operation.
    const double before = t.SampleDrx(83), after = t.SampleDrx(83 * 25);
    EXPECT_LT(after, before);
}
