// Tap steps and three-phase imbalance of static tap-changer tests built from instrument images.
#include "Analysis.h"
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
constexpr double kStep = 3000; // micro-ohms per tap

// Tap index of each reading of a test with 4 positions per side: 4L..1L, the neutral positions,
// 1R..4R; the neutral positions share one resistance.
std::vector<int> TapIndices(int neutral) {
    std::vector<int> taps;
    for (int k = 0; k < 4; ++k)
        taps.push_back(k);
    for (int n = 0; n < neutral; ++n)
        taps.push_back(4);
    for (int k = 5; k < 9; ++k)
        taps.push_back(k);
    return taps;
}

std::vector<std::string> Flagged(const PhaseSteps& p) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < p.labels.size(); ++k)
        if (!p.withinLimits[k]) out.push_back(p.labels[k]);
    return out;
}
} // namespace

TEST(StaticAnalysis, AWornContactStandsOutOfItsPhasesSteps) {
    // KORA "V1,V2,V3 Static LTC Test": three channels, three neutral positions; the contact of
    // position 2R in V2 adds 800 micro-ohms (27 % of a step).
    fixtures::ImageBuilder b(fixtures::Family::Kora);
    b.type(19).temperatures(20, 75, 234.5).positions(4, 1);
    const std::vector<int> taps = TapIndices(3);
    for (std::size_t k = 0; k < taps.size(); ++k) {
        const double r = 300000 + kStep * taps[k];
        b.reading({10000, r, r * 1.001 + (k == 8 ? 800 : 0), r * 0.999});
    }
    const auto image = b.bytes();
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    const TestAnalysis a = AnalyseTest(t, AnalysisLimits{});

    EXPECT_EQ(a.kind, AnalysisKind::Static);
    ASSERT_EQ(a.steps.size(), 3u);
    EXPECT_EQ(a.steps[0].phase, "R1");
    EXPECT_EQ(a.steps[2].phase, "R3");
    const std::vector<std::string> labels = {"4L-3L", "3L-2L", "2L-1L", "1L-NL", "NL-N",
                                             "N-NR",  "NR-1R", "1R-2R", "2R-3R", "3R-4R"};
    EXPECT_EQ(a.steps[1].labels, labels);
    for (const PhaseSteps& p : a.steps) {
        SCOPED_TRACE(p.phase);
        EXPECT_NEAR(p.medianStep, kStep * (p.phase == "R3" ? 0.999 : p.phase == "R2" ? 1.001 : 1), 1);
        // Between neutral positions there is no step to judge.
        EXPECT_TRUE(p.neutral[4] && p.neutral[5] && !p.neutral[3] && !p.neutral[6]);
        EXPECT_TRUE(std::isnan(p.deviationPct[4]) && std::isnan(p.deviationPct[5]));
        EXPECT_NEAR(p.steps[4], 0, 1);
    }
    EXPECT_TRUE(Flagged(a.steps[0]).empty());
    EXPECT_EQ(Flagged(a.steps[1]), (std::vector<std::string>{"1R-2R", "2R-3R"}));
    EXPECT_NEAR(a.steps[1].deviationPct[7], 800 / (kStep * 1.001) * 100, 0.1);
    EXPECT_NEAR(a.steps[1].deviationPct[8], -800 / (kStep * 1.001) * 100, 0.1);
    EXPECT_TRUE(Flagged(a.steps[2]).empty());

    // V1, V2, V3 are the three phases: within 0.2 % of each other but at 2R.
    ASSERT_EQ(a.imbalance.size(), taps.size());
    EXPECT_EQ(a.imbalance[5].position, "N");
    for (std::size_t k = 0; k < taps.size(); ++k)
        EXPECT_EQ(a.imbalance[k].withinLimits, true) << k;
    EXPECT_NEAR(a.imbalance[0].pct, 0.2, 0.01);
    EXPECT_FALSE(a.withinLimits);

    AnalysisLimits loose;
    loose.stepDeviationMaxPct = 30;
    EXPECT_TRUE(AnalyseTest(t, loose).withinLimits);
}

TEST(StaticAnalysis, OneImbalancedPhaseOfAThreePhaseTest) {
    // DRX-403 "3-Phase D Res LTC": readings in groups A, B, C; the instrument's winding values (R2)
    // are judged, not the terminal values (R1, balanced here). Phase C's winding is 3 % high on the
    // raise side; the resistance falls towards neutral and rises after it (a reversing tap changer).
    fixtures::ImageBuilder b(fixtures::Family::Drx403);
    b.type(41).temperatures(20, 75, 234.5).positions(4, 0);
    const std::vector<int> taps = TapIndices(1);
    for (std::size_t k = 0; k < taps.size(); ++k) {
        const double winding = 300000 + kStep * std::abs(taps[k] - 4);
        for (int p = 0; p < 3; ++p) {
            const double r2 = winding * (p == 2 && taps[k] > 4 ? 1.03 : 1.0);
            b.reading({10, winding * 2 / 3, r2, 0});
        }
    }
    const auto image = b.bytes();
    KORATest t;
    t.m_isDRX = 1;
    t.m_isDRX403 = true;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    ASSERT_EQ(t.m_numPhases, 3);
    const TestAnalysis a = AnalyseTest(t, AnalysisLimits{});

    ASSERT_EQ(a.steps.size(), 3u);
    EXPECT_EQ(a.steps[0].phase, "A");
    EXPECT_EQ(a.steps[0].labels.front(), "4L-3L");
    EXPECT_EQ(a.steps[0].labels[3], "1L-N");
    EXPECT_NEAR(a.steps[0].steps.front(), -kStep, 1); // falling towards neutral
    EXPECT_NEAR(a.steps[0].steps.back(), kStep, 1);
    EXPECT_TRUE(Flagged(a.steps[0]).empty()); // steps compare by size
    // Phase C jumps 3 % of 300 mOhm at the first raise step.
    EXPECT_EQ(Flagged(a.steps[2]), (std::vector<std::string>{"N-1R"}));

    ASSERT_EQ(a.imbalance.size(), taps.size());
    for (std::size_t k = 0; k < taps.size(); ++k) {
        SCOPED_TRACE(a.imbalance[k].position);
        const bool raise = taps[k] > 4;
        EXPECT_EQ(a.imbalance[k].withinLimits, !raise);
        EXPECT_NEAR(a.imbalance[k].pct, raise ? 3.0 / (1 + 0.01) : 0, 0.01);
    }
    EXPECT_FALSE(a.withinLimits);
}

TEST(StaticAnalysis, OnlyTapChangerTestsHaveSteps) {
    const auto numbered = fixtures::SampleDrx403Image(2); // type 9: a three-phase test, no taps
    KORATest t;
    t.m_isDRX = 1;
    t.m_isDRX403 = true;
    ASSERT_TRUE(t.LoadFromImage(numbered.data(), numbered.size()));
    const TestAnalysis a = AnalyseTest(t, AnalysisLimits{});
    EXPECT_EQ(a.kind, AnalysisKind::None);
    EXPECT_TRUE(a.steps.empty() && a.imbalance.empty() && a.events.empty());

    // A missing reading (0) makes its steps and imbalance unknown, not out of limits.
    fixtures::ImageBuilder b(fixtures::Family::Kora);
    b.type(19).positions(1, 0);
    b.reading({1, 300000, 300100, 300200})
        .reading({1, 303000, 0, 303200})
        .reading({1, 306000, 306100, 306200});
    const auto image = b.bytes();
    KORATest s;
    ASSERT_TRUE(s.LoadFromImage(image.data(), image.size()));
    const TestAnalysis m = AnalyseTest(s, AnalysisLimits{});
    ASSERT_EQ(m.steps.size(), 3u);
    EXPECT_TRUE(std::isnan(m.steps[1].steps[0]) && std::isnan(m.steps[1].steps[1]));
    EXPECT_TRUE(std::isnan(m.imbalance[1].pct));
    EXPECT_TRUE(m.withinLimits);
}
