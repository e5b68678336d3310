// Switching events and motor current of dynamic recordings built in code, sample by sample, in
// the instrument's own 6-byte (and DRX 3-byte) encoding.
#include "Analysis.h"
#include "AnalysisFixtures.h"
#include "EventSearch.h"
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
using namespace analysisfx;

struct Expected {
    double start; // s
    double durationMs;
    double ripplePct;
    bool open = false;
    bool within = true;
    bool unfinished = false;
};

struct Case {
    const char* name;
    Recording recording;
    std::vector<Expected> events;
    double timeTolMs = 0.5; // start and duration
    double rippleTol = 0.5; // percentage points
};
} // namespace

TEST(DynamicAnalysis, FindsTheEventsOfEachKindOfRecording) {
    auto with = [](std::function<double(double)> current, int rate = 1000, double seconds = 1.0) {
        Recording r;
        r.current = std::move(current);
        r.rate = rate;
        r.seconds = seconds;
        return r;
    };
    // Crossings lie 0.02 / depth ms inside each end of a dip: 0.07 ms at a depth of 0.3.
    const Case cases[] = {
        {"clean", with(Dipping({{0.4, 50, 0.3}})), {{0.40007, 49.87, 30}}},
        {"clean at 2000 per second", with(Dipping({{0.4, 50, 0.3}}), 2000), {{0.40007, 49.87, 30}}},
        {"noisy (0.3 % rms)",
         with(Dipping({{0.4, 50, 0.3}}, kAmps, 0.003)),
         {{0.40007, 49.87, 30}},
         1.5,
         1.5},
        {"slow", with(Dipping({{0.3, 180, 0.25}})), {{0.30008, 179.84, 25, false, false}}},
        {"short", with(Dipping({{0.3, 12, 0.25}})), {{0.30008, 11.84, 25, false, false}}},
        {"deep ripple", with(Dipping({{0.5, 55, 0.72}})), {{0.50003, 54.94, 72, false, false}}},
        {"open", with(Dipping({{0.5, 60, 1.0}})), {{0.50002, 59.96, 100, true, false}}},
        {"two events 30 ms apart",
         with(Dipping({{0.4, 40, 0.3}, {0.47, 45, 0.4}})),
         {{0.40007, 39.87, 30}, {0.47005, 44.9, 40}}},
        {"two events 8 ms apart: the second keeps the first one's I0",
         with(Dipping({{0.4, 40, 0.3}, {0.448, 45, 0.4}})),
         {{0.40007, 39.87, 30}, {0.44805, 44.9, 40}}},
        {"event 15 ms after the start", with(Dipping({{0.015, 40, 0.3}})), {{0.01507, 39.87, 30}}},
        {"recording begins inside a transition", with(Dipping({{-0.01, 40, 0.3}})), {}},
        {"event running to the end",
         with(Dipping({{0.9, 0, 0.5, false}})),
         {{0.90004, 99.0 - 0.04, 50, false, false, true}}},
        {"negative current", with(Dipping({{0.4, 50, 0.3}}, -kAmps)), {{0.40007, 49.87, 30}}},
        {"flat", with(Dipping({})), {}},
        {"no current", with(Dipping({}, 0.0)), {}},
        {"one-sample glitch", with([](double t) { return std::fabs(t - 0.5) < 1e-9 ? 5.0 : kAmps; }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto test = Load(c.recording);
        const TestAnalysis a = AnalyseTest(*test, AnalysisLimits{});
        EXPECT_EQ(a.kind, AnalysisKind::Dynamic);
        ASSERT_EQ(a.events.size(), c.events.size());
        bool allWithin = true;
        for (std::size_t k = 0; k < c.events.size(); ++k) {
            SCOPED_TRACE(k);
            const SwitchingEvent& e = a.events[k];
            const Expected& x = c.events[k];
            EXPECT_NEAR(e.start, x.start, c.timeTolMs / 1000);
            EXPECT_NEAR(e.durationMs, x.durationMs, c.timeTolMs);
            EXPECT_NEAR(e.end - e.start, e.durationMs / 1000, 1e-9);
            EXPECT_NEAR(e.ripplePct, x.ripplePct, c.rippleTol);
            EXPECT_NEAR(e.minCurrent, kAmps * (1 - x.ripplePct / 100), kAmps * c.rippleTol / 100);
            EXPECT_NEAR(e.level, kAmps, 0.02);
            EXPECT_EQ(e.openCircuit, x.open);
            EXPECT_EQ(e.unfinished, x.unfinished);
            EXPECT_EQ(e.withinLimits, x.within) << FailureText(e.failures);
            allWithin = allWithin && x.within;
        }
        EXPECT_EQ(a.withinLimits, allWithin);
    }
}

TEST(DynamicAnalysis, FiguresOfAnEvent) {
    // The resistance steps from 5000 to 5400 micro-ohms across the transition and rises through the
    // transition resistors meanwhile.
    Recording r;
    r.current = Dipping({{0.4, 50, 0.3}});
    r.resistance = [](double t) { return t < 0.4 ? 5000.0 : t < 0.45 ? 7000.0 : 5400.0; };
    const auto test = Load(r);
    const TestAnalysis a = AnalyseTest(*test, AnalysisLimits{});
    ASSERT_EQ(a.events.size(), 1u);
    const SwitchingEvent& e = a.events[0];
    EXPECT_NEAR(e.rBefore, 5000, 1);
    EXPECT_NEAR(e.rAfter, 5400, 1);
    // 30 % of 10 A in 1 ms; the current's resolution is 0.0138 A.
    EXPECT_NEAR(e.slope, 3000, 2 * 0.0138 * 1000);
    EXPECT_EQ(e.startSample, 401); // the first sample below
    EXPECT_EQ(e.endSample, 450);   // the first sample back

    // The graph's marker: at the event's start, on the resistance there, with its figures.
    const std::vector<EventMarker> markers = EventMarkers(*test, a);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_NEAR(markers[0].time, e.start, 1e-12); // 1 s of samples: the graph's time is the sample's
    EXPECT_NEAR(markers[0].endTime, e.end, 1e-12);
    EXPECT_EQ(markers[0].value, test->SampleResistance(401));
    EXPECT_EQ(markers[0].label, "50 ms, 30 %");
    EXPECT_TRUE(markers[0].withinLimits);
}

TEST(DynamicAnalysis, LimitsAndTheDropAreSettings) {
    Recording r;
    r.current = Dipping({{0.3, 100, 0.6}, {0.6, 60, 0.015}}); // the second dips 1.5 % only
    const auto test = Load(r);

    const TestAnalysis strict = AnalyseTest(*test, AnalysisLimits{});
    ASSERT_EQ(strict.events.size(), 1u);
    EXPECT_EQ(strict.events[0].failures, unsigned(kFailRipple));
    EXPECT_EQ(FailureText(strict.events[0].failures), "ripple");

    AnalysisLimits loose;
    loose.rippleMaxPct = 70;
    loose.transitionMaxMs = 90;
    loose.dropPct = 1;
    const TestAnalysis a = AnalyseTest(*test, loose);
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[0].failures, unsigned(kFailTooLong));
    EXPECT_TRUE(a.events[1].withinLimits);
    EXPECT_NEAR(a.events[1].ripplePct, 1.5, 0.2);

    AnalysisLimits openAllowed;
    openAllowed.openCircuitFails = 0;
    openAllowed.rippleMaxPct = 100;
    Recording o;
    o.current = Dipping({{0.3, 50, 1.0}});
    const TestAnalysis opened = AnalyseTest(*Load(o), openAllowed);
    ASSERT_EQ(opened.events.size(), 1u);
    EXPECT_TRUE(opened.events[0].openCircuit);
    EXPECT_TRUE(opened.events[0].withinLimits);
}

TEST(DynamicAnalysis, MotorCurrent) {
    auto run = [](double from, double to) {
        return [=](double t) { return t >= from && t < to ? 1.8 + 6.2 * std::exp(-(t - from) / 0.05) : 0.0; };
    };
    {
        Recording r;
        r.seconds = 2;
        r.motor = run(0.2, 1.4);
        const TestAnalysis a = AnalyseTest(*Load(r), AnalysisLimits{});
        ASSERT_TRUE(a.motor);
        EXPECT_NEAR(a.motor->start, 0.2, 0.001);
        EXPECT_NEAR(a.motor->end, 1.4, 0.001);
        EXPECT_NEAR(a.motor->peak, 8.0, 0.01);
        EXPECT_NEAR(a.motor->runTime, 1.2, 0.001);
        EXPECT_EQ(a.motor->runs.size(), 1u);
    }
    {
        // A rectified 50 Hz supply touches zero every 10 ms; two operations 300 ms apart; a spike.
        Recording r;
        r.seconds = 3;
        r.motor = [](double t) {
            if (std::fabs(t - 2.5) < 0.0015) return 5.0;
            const double wave = std::fabs(std::sin(2 * M_PI * 50 * t));
            return (t >= 0.1 && t < 0.9) || (t >= 1.2 && t < 2.0) ? 3.0 * wave : 0.0;
        };
        const TestAnalysis a = AnalyseTest(*Load(r), AnalysisLimits{});
        ASSERT_TRUE(a.motor);
        ASSERT_EQ(a.motor->runs.size(), 2u);
        EXPECT_NEAR(a.motor->start, 0.1, 0.002);
        EXPECT_NEAR(a.motor->end, 2.0, 0.002);
        EXPECT_NEAR(a.motor->runTime, 1.6, 0.005);
        EXPECT_NEAR(a.motor->peak, 3.0, 0.01); // the spike is no run
    }
    {
        Recording r;
        r.motor = run(0.5, 2.0); // still running when the recording ends
        const TestAnalysis a = AnalyseTest(*Load(r), AnalysisLimits{});
        ASSERT_TRUE(a.motor);
        EXPECT_NEAR(a.motor->end, 1.0, 1e-9);
    }
    EXPECT_FALSE(AnalyseTest(*Load(Recording{}), AnalysisLimits{}).motor);
}

TEST(DynamicAnalysis, DrxVoltageRecording) {
    // 83 samples per second of a 1.44 V level (300 counts of 4.8 mV) that rises 30 % for five
    // samples, then drops 25 % for four: events either way, known by their timing and deviation.
    fixtures::ImageBuilder b(fixtures::Family::Drx);
    b.type(5).noTemperatures().drxBlock(1200);
    for (int i = 0; i < 300; ++i) {
        int counts = 300;
        if (i >= 100 && i < 105) counts = 390;
        if (i >= 200 && i < 204) counts = 225;
        b.drxSample(uint16_t(512 + counts));
    }
    b.appendBytes({255, 255, 255});
    const auto image = b.bytes();
    KORATest t;
    t.m_isDRX = 1;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    const TestAnalysis a = AnalyseTest(t, AnalysisLimits{});
    EXPECT_TRUE(a.voltageOnly);
    EXPECT_FALSE(a.motor);
    ASSERT_EQ(a.events.size(), 2u);
    const double period = 1000.0 / 83;
    EXPECT_NEAR(a.events[0].durationMs, 5 * period, period); // crossings interpolated between samples
    EXPECT_NEAR(a.events[0].ripplePct, 30, 0.1);
    EXPECT_NEAR(a.events[1].durationMs, 4 * period, period);
    EXPECT_NEAR(a.events[1].ripplePct, 25, 0.1);
    EXPECT_TRUE(std::isnan(a.events[0].minCurrent) && std::isnan(a.events[0].rBefore) &&
                std::isnan(a.events[0].slope));
    EXPECT_TRUE(a.events[0].withinLimits); // 60 ms: judged by its time alone
}

TEST(DynamicAnalysis, TestsWithoutARecordingGiveNothingToJudge) {
    KORATest empty;
    empty.m_testType = 5; // dynamic, no samples
    const TestAnalysis a = AnalyseTest(empty, AnalysisLimits{});
    EXPECT_EQ(a.kind, AnalysisKind::Dynamic);
    EXPECT_TRUE(a.events.empty());
    EXPECT_FALSE(a.motor);
    EXPECT_TRUE(a.withinLimits);

    const auto log = fixtures::SampleDryingLogImage(3);
    KORATest dry;
    ASSERT_TRUE(dry.LoadFromImage(log.data(), log.size()));
    EXPECT_EQ(AnalyseTest(dry, AnalysisLimits{}).kind, AnalysisKind::None);
}

TEST(EventSearch, HistogramAndSortedMediansFindTheSameEvents) {
    // The test current's codes keep I0 in a histogram; any other channel sorts the window. On a
    // noisy recording (1 % rms: the median is needed at most samples) with dips, steps of the level
    // and windows of even and odd length, both give the same events.
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 0.01);
    std::vector<int32_t> codes;
    std::vector<float> x;
    for (int i = 0; i < 20000; ++i) {
        const double t = i / 1000.0;
        const double level = t < 8 ? 10 : t < 14 ? 12 : 9;
        const double dip = std::fmod(t, 2.0) > 1.0 && std::fmod(t, 2.0) < 1.05 ? 0.3 : 0;
        codes.push_back(int32_t(std::lround(level * (1 - dip) * (1 + noise(rng)) / 0.0138)));
        x.push_back(float(codes.back() * 0.0138));
    }
    for (double baselineMs : {100.0, 99.0}) {
        EventSearch s;
        s.quantum = 0.0138;
        s.baselineMs = baselineMs;
        const std::vector<FoundEvent> sorted = FindEvents(x, s);
        const std::vector<FoundEvent> histogram = FindEvents(x, s, codes);
        ASSERT_GE(sorted.size(), 10u); // the ten dips and noise crossing the 2 % band
        ASSERT_EQ(sorted.size(), histogram.size());
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            EXPECT_EQ(sorted[k].start, histogram[k].start);
            EXPECT_EQ(sorted[k].end, histogram[k].end);
            EXPECT_NEAR(sorted[k].level, histogram[k].level, 1e-5);
        }
    }
}
