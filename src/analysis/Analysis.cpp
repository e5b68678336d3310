/*
 * Chooses the analysis that fits a loaded test, sums its results up in one verdict and turns them
 * into graph markers and texts. AnalyseTest hands the work to AnalyseDynamic or AnalyseStatic,
 * which fill the same TestAnalysis. EventMarkers then needs that result together with the test it
 * came from, as it reads the values from the test's samples.
 */
#include "AnalysisInternal.h"
#include "KORATest.h"

#include <cmath>
#include <cstdio>

TestAnalysis AnalyseTest(const KORATest& test, const AnalysisLimits& limits) {
    TestAnalysis out;
    out.limits = limits;
    // Leaves before the kind is chosen, so the result stays None, with no events and withinLimits
    // still true.
    if (test.m_testType == 32) return out; // a drying-run log
    if (test.IsDynamic()) {
        out.kind = AnalysisKind::Dynamic;
        AnalyseDynamic(test, limits, out);
    } else if (test.IsStaticLtc()) {
        out.kind = AnalysisKind::Static;
        AnalyseStatic(test, limits, out);
    }
    // One result out of limits makes the whole test so. Lists left empty change nothing, so all
    // three loops can run for either kind.
    for (const SwitchingEvent& e : out.events)
        out.withinLimits = out.withinLimits && e.withinLimits;
    for (const PhaseSteps& p : out.steps)
        for (bool within : p.withinLimits)
            out.withinLimits = out.withinLimits && within;
    for (const TapImbalance& t : out.imbalance)
        out.withinLimits = out.withinLimits && t.withinLimits;
    return out;
}

std::vector<EventMarker> EventMarkers(const KORATest& test, const TestAnalysis& analysis) {
    std::vector<EventMarker> markers;
    // The sample count is a divisor below.
    if (analysis.kind != AnalysisKind::Dynamic || test.m_numSamples <= 0) return markers;
    // The graph puts sample j at j x m_durationSec / m_numSamples seconds; the event's crossings,
    // found between samples, go to the same scale.
    const double graphPerSecond = double(test.m_durationSec) / test.m_numSamples * analysis.samplesPerSecond;
    for (const SwitchingEvent& e : analysis.events) {
        EventMarker m;
        // With 9900 samples at 1000 per second in a test of 10 s, an event at 4.95 s is drawn at
        // 5.0 s.
        m.time = e.start * graphPerSecond;
        m.endTime = e.end * graphPerSecond;
        m.value = analysis.voltageOnly ? test.SampleDrx(e.startSample) : test.SampleResistance(e.startSample);
        char text[64];
        std::snprintf(text, sizeof text, "%.0f ms, %.0f %%%s", e.durationMs, e.ripplePct,
                      e.openCircuit ? ", open" : "");
        m.label = text;
        m.withinLimits = e.withinLimits;
        markers.push_back(std::move(m));
    }
    return markers;
}

const char* AnalysisKindName(AnalysisKind kind) {
    switch (kind) {
    case AnalysisKind::Dynamic:
        return "dynamic";
    case AnalysisKind::Static:
        return "static";
    default:
        return "none";
    }
}

// Joins the reasons in the table's order, whatever order the bits were set in: 10 is 2 + 8 and
// gives "too long, open circuit". Bits without an entry add nothing.
std::string FailureText(unsigned failures) {
    static const std::pair<unsigned, const char*> kReasons[] = {
        {kFailTooShort, "too short"}, {kFailTooLong, "too long"},           {kFailRipple, "ripple"},
        {kFailOpen, "open circuit"},  {kFailUnfinished, "runs to the end"},
    };
    std::string text;
    for (const auto& [bit, reason] : kReasons) {
        if (!(failures & bit)) continue;
        if (!text.empty()) text += ", ";
        text += reason;
    }
    return text;
}
