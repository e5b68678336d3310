// Switching events and the motor current of dynamic recordings (definitions in Analysis.h).
#include "AnalysisInternal.h"
#include "EventSearch.h"
#include "KORATest.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kBaselineMs = 100;    // I0's window, and rAfter's
constexpr double kSlopeWindowMs = 1;   // the slope is taken over about 1 ms
constexpr double kOpenFraction = 0.05; // Imin below 5 % of I0: open circuit
constexpr double kDrxHoldMs = 60;      // five samples at 83 per second (see Analysis.h)

// Motor current
constexpr double kMotorOnFraction = 0.05; // of (peak - off) above off
constexpr double kMotorMinSwing = 0.05;   // A: less is no motor at all
constexpr double kMotorGapMs = 50;        // shorter gaps do not stop a run
constexpr double kMotorMinRunMs = 10;     // shorter runs are spikes

// Median resistance of samples [from, to); NaN when empty.
double MedianResistance(const KORATest& test, int from, int to, std::vector<float>& scratch) {
    // The caller's buffer is reused from call to call, and MedianOf reorders it. Both ends are
    // clamped to the recording, so a range that runs past it is cut short.
    scratch.clear();
    for (int i = std::max(0, from); i < std::min(to, test.m_numSamples); ++i)
        scratch.push_back(float(test.SampleResistance(i)));
    return MedianOf(scratch);
}

// Sets one bit per broken limit, so an event can carry several failures at once. The ripple and
// open-circuit checks apply to current recordings only.
void JudgeEvent(SwitchingEvent& e, const AnalysisLimits& limits, bool voltageOnly) {
    unsigned f = 0;
    if (e.unfinished) f |= kFailUnfinished;
    // The recording stops before an unfinished event does, so its duration is only a lower bound:
    // it can prove the event too long but not too short.
    if (e.durationMs < limits.transitionMinMs && !e.unfinished) f |= kFailTooShort;
    if (e.durationMs > limits.transitionMaxMs) f |= kFailTooLong;
    if (!voltageOnly && e.ripplePct > limits.rippleMaxPct) f |= kFailRipple;
    if (!voltageOnly && e.openCircuit && limits.openCircuitFails) f |= kFailOpen;
    e.failures = f;
    e.withinLimits = f == 0;
}

// Works in two passes: the first finds the lowest and highest raw value, which set the threshold,
// and the second collects the runs above it. With 0.1 A off and a peak of 2.1 A, the motor counts
// as on above 0.2 A.
std::optional<MotorSummary> AnalyseMotor(const KORATest& test, double fs) {
    const int n = test.m_numSamples;
    if (n <= 0) return std::nullopt;
    // The raw channel keeps the order of the values: extremes are found on integers.
    uint32_t lowRaw = UINT32_MAX, highRaw = 0;
    const uint8_t* block = test.m_samples.get();
    // A sample takes six bytes. The buffer may hold fewer samples than the record states, so the
    // smaller count bounds both passes.
    const std::size_t count = std::min<std::size_t>(std::size_t(n), test.m_samplesSize / 6);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t m = sample::MotorRaw(block + 6 * i);
        lowRaw = std::min(lowRaw, m);
        highRaw = std::max(highRaw, m);
    }
    if (count == 0) return std::nullopt;
    const double off = sample::MotorValue(lowRaw), peak = sample::MotorValue(highRaw);
    if (peak - off < kMotorMinSwing) return std::nullopt;
    // Raw values are micro-amperes: the threshold is compared without converting every sample.
    const double onRaw = lowRaw + kMotorOnFraction * double(highRaw - lowRaw);
    // At 1000 samples per second these are 50 and 10 samples; at least one is kept at low rates.
    const int gap = std::max(1, int(std::lround(kMotorGapMs * fs / 1000)));
    const int minRun = std::max(1, int(std::lround(kMotorMinRunMs * fs / 1000)));

    MotorSummary summary;
    int runStart = -1, lastOn = -1;
    uint32_t runPeak = 0;
    // `endSample` is exclusive. A run that is too short is dropped, but runStart is cleared either
    // way so that the next sample above the threshold opens a new run.
    auto close = [&](int endSample) {
        if (endSample - runStart >= minRun) {
            MotorRun r;
            r.start = runStart / fs;
            r.end = endSample / fs;
            r.peak = sample::MotorValue(runPeak);
            r.runTime = (endSample - runStart) / fs;
            summary.runs.push_back(r);
        }
        runStart = -1;
    };
    for (int i = 0; i < int(count); ++i) {
        const uint32_t m = sample::MotorRaw(block + 6 * std::size_t(i));
        if (m > onRaw) {
            // A run is closed only when a later sample rises above the threshold, and its end is
            // set just behind the last one that did, so the pause does not count. With a gap of
            // 50, 49 low samples are bridged and 50 split the run.
            if (runStart >= 0 && i - lastOn > gap) close(lastOn + 1);
            if (runStart < 0) {
                runStart = i;
                runPeak = 0;
            }
            runPeak = std::max(runPeak, m);
            lastOn = i;
        }
    }
    // No later sample closes the last run, so it is closed here.
    if (runStart >= 0) close(lastOn + 1 == int(count) ? n : lastOn + 1);
    if (summary.runs.empty()) return std::nullopt;
    summary.start = summary.runs.front().start;
    summary.end = summary.runs.back().end;
    // The run time adds up the runs alone, so with pauses between them it is less than end -
    // start.
    for (const MotorRun& r : summary.runs) {
        summary.peak = std::max(summary.peak, r.peak);
        summary.runTime += r.runTime;
    }
    return summary;
}
} // namespace

// Loads the channel as a positive magnitude, lets FindEvents locate the events, then measures and
// judges each one. The motor is analysed separately from the same sample block.
void AnalyseDynamic(const KORATest& test, const AnalysisLimits& limits, TestAnalysis& out) {
    const int n = test.m_numSamples;
    const double fs = test.SamplesPerSecond();
    out.samplesPerSecond = int(fs);
    out.numSamples = n;
    out.voltageOnly = test.m_isDRX != 0;
    if (n <= 0 || !test.m_samples) return;

    EventSearch search;
    search.samplesPerSecond = fs;
    // Percent to fraction: 2 % becomes 0.02.
    search.drop = limits.dropPct / 100;
    search.baselineMs = kBaselineMs;
    // The channel, with a negative current (reversed leads) or voltage turned to its magnitude. The
    // test current comes in whole steps of 0.0138 A: their codes let the search keep I0 cheaply.
    std::vector<float> x(static_cast<std::size_t>(n));
    // Stays empty for a voltage. FindEvents takes the histogram median only when there is one code
    // per sample, and the sorted median otherwise.
    std::vector<int32_t> codes;
    double sum = 0;
    if (out.voltageOnly) {
        for (int i = 0; i < n; ++i)
            sum += x[std::size_t(i)] = float(test.SampleDrx(i));
    } else {
        // Samples beyond the stored data keep code 0.
        codes.assign(std::size_t(n), 0);
        const std::size_t stored = std::min<std::size_t>(std::size_t(n), test.m_samplesSize / 6);
        for (std::size_t i = 0; i < stored; ++i)
            sum += codes[i] = sample::CurrentRaw(test.m_samples.get() + 6 * i);
    }
    // One sign, taken from the sum, serves the whole recording. The search ignores levels that are
    // not positive, so a reversed channel would yield no events without it.
    const int sign = sum < 0 ? -1 : 1;
    if (out.voltageOnly) {
        search.twoSided = true;
        search.carryLevel = false;
        search.holdMs = kDrxHoldMs;
        // A level is searched only if its band is wider than one step, so at a 2 % drop it must
        // exceed 50 steps. Levels up to fineSpan are measured against the fine step, 120 times
        // smaller than the coarse one.
        search.quantum = 4.0 * test.m_drxScale / 1e6;
        search.fineQuantum = 4.0 * (test.m_drxScale / 120) / 1e6;
        search.fineSpan = 511 * search.fineQuantum;
        for (float& v : x)
            v *= float(sign);
    } else {
        // The histogram turns codes back into a level with this step, so it has to match the scale
        // of CurrentValue.
        search.quantum = sample::kCurrentStep;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            codes[i] *= sign;
            x[i] = float(sample::CurrentValue(codes[i]));
        }
    }

    const std::vector<FoundEvent> found = FindEvents(x, search, codes);
    // At 10000 samples per second the slope spans 10 samples and the window after an event 1000.
    const int slopeWindow = std::max(1, int(std::lround(kSlopeWindowMs * fs / 1000)));
    const int afterWindow = std::max(1, int(std::lround(kBaselineMs * fs / 1000)));
    std::vector<float> scratch;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const FoundEvent& f = found[k];
        SwitchingEvent e;
        e.startSample = f.start;
        e.endSample = f.end;
        e.start = f.startTime;
        e.end = f.endTime;
        e.durationMs = (f.endTime - f.startTime) * 1000;
        e.level = f.level;
        e.unfinished = f.unfinished;
        if (out.voltageOnly) {
            // The search accepts only levels above zero, so the division is defined here and for
            // the ripple below.
            e.ripplePct = f.maxDeviation / f.level * 100;
            e.minCurrent = e.slope = e.rBefore = e.rAfter = kNaN;
        } else {
            e.minCurrent = f.minimum;
            // With I0 at 1 A and a minimum of 0.4 A the ripple is 60 %; the circuit counts as open
            // below 0.05 A.
            e.ripplePct = (f.level - f.minimum) / f.level * 100;
            e.openCircuit = f.minimum < kOpenFraction * f.level;
            // Finds the steepest fall between two samples one window apart, starting a window
            // early so that the edge into the event is included. Rises are ignored because the
            // search starts from zero. A fall of 0.5 A over 10 samples at 10000 per second gives
            // 500 A/s.
            double slope = 0;
            for (int i = std::max(0, f.start - slopeWindow); i + slopeWindow < std::min(f.end + 1, n); ++i)
                slope = std::max(slope, double(x[std::size_t(i)]) - x[std::size_t(i + slopeWindow)]);
            e.slope = slope * fs / slopeWindow;
            // Uses the samples I0 came from, which lie before the previous event when its level
            // was carried over.
            e.rBefore = MedianResistance(test, f.baseFrom, f.baseTo, scratch);
            // Stops at the next event so that its samples do not enter this resistance. An
            // unfinished event ends at n, which leaves no samples and gives NaN.
            const int afterEnd = std::min(f.end + afterWindow, k + 1 < found.size() ? found[k + 1].start : n);
            e.rAfter = MedianResistance(test, f.end, afterEnd, scratch);
        }
        JudgeEvent(e, limits, out.voltageOnly);
        out.events.push_back(e);
    }
    if (!out.voltageOnly) out.motor = AnalyseMotor(test, fs);
}
