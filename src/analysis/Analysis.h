#pragma once
// Automatic analysis of a loaded test: the switching events of a dynamic recording with the
// figures an engineer reads a tap change by (transition time, current ripple, slope, open
// circuit, resistance before and after), the drive motor's current, and for static tap-changer
// tests the step between adjacent tap positions and the three-phase imbalance. Every result is
// judged against AnalysisLimits. Plain C++; the graph, the PDF page and `kora analyse` show it.
//
// How the figures are defined (where a definition leaves room, the choice is stated here):
//  - I0, the steady current before an event, is the median of the samples in the 100 ms that end
//    just before the event's first sample. The window never reaches back into the previous event:
//    it starts at that event's end at the earliest. When less than 10 ms of recording lies before a
//    sample, no event is looked for there, so a recording that begins inside a transition does not
//    report it; when less than 10 ms separates two events, the second uses the first one's I0 (a
//    current source holds its current across a tap change). The median of an even count of
//    samples is the mean of the two middle ones.
//  - An event starts at the first sample below I0 x (1 - d) and ends at the first sample of a run
//    of samples that all stay at or above I0 x (1 - d) for at least 5 ms, and at least two samples
//    (5 samples at 1000 per second, 10 at 2000): one sample cannot show that the current stays
//    back. Start and end times are where the current crosses I0 x (1 - d), interpolated linearly
//    between the two samples around each crossing, so durations are not whole sample periods. A
//    recording that ends inside that run counts the event as ended. An event still below at the
//    last sample "runs to the end": its end is the last sample and it is out of limits (its
//    transition was not recorded whole, and the current never came back).
//  - Events shorter than 1 ms, and dips of a single sample, are noise and not reported.
//  - Imin is the lowest sample of the event; ripple = (I0 - Imin) / I0 x 100 %; open circuit when
//    Imin < 5 % of I0.
//  - The slope is the largest fall of the current over 1 ms (the whole number of samples nearest
//    to 1 ms, at least one) from one window before the event's first sample to its end, in A/s.
//  - rBefore is the median resistance over I0's window; rAfter the median over the 100 ms after the
//    event's end (cut at the next event or the recording's end; none when empty).
//  - A recording whose current is negative (reversed leads) is analysed by its magnitude; figures
//    are given as magnitudes. No event is looked for where I0 x d is not more than the current's
//    resolution (0.0138 A: below about 0.7 A at d = 2 %), where sampling steps alone would cross.
//  - DRX recordings hold only the voltage (83 samples per second, 12 ms apart): events are where
//    the voltage leaves V0 +- d in either direction, V0 found as I0 is; the ripple is the largest
//    deviation from V0 in %, and the current, slope, resistances and open circuit are not known
//    (NaN). At that rate a transition spans a few samples, and the transition resistors' rise and
//    the current's dip can cancel in one or two of them: a DRX event ends only when the voltage
//    stays back for 60 ms (five samples). The voltage moves with the tap, so a close second event
//    never borrows the first one's V0. Their events are judged by their transition time only.
//  - Motor current: "off" is the recording's lowest motor current; the motor runs where the
//    current exceeds off + 5 % of (peak - off). Runs closer than 50 ms are one run (a rectified
//    supply dips between half-waves); runs shorter than 10 ms are spikes. start is the first run's
//    first sample above, end the first sample below after the last run (the recording's end when it
//    still runs), peak the highest current of the runs (the inrush; spikes are left out), runTime
//    the sum of the runs' times, which is end - start when the recording holds one operation.
//    No motor when peak - off is below 0.05 A.
//  - Static tap-changer tests: the values are the measured resistances (temperature correction
//    scales every value alike, so deviations and imbalances are the same). Three-phase tests
//    (readings in groups A, B, C) use each phase's winding value (R2 of DRX-403 tests that derive
//    it, else R1); a single-phase test gives one series per channel it holds (R1, R2, R3), and a
//    test with three channels (V1, V2, V3) is taken as three phases for the imbalance. A step's
//    deviation compares its size with the median size of the phase's steps, so tap changers whose
//    resistance falls and then rises again (reversing) compare alike. Steps between two neutral
//    positions (NL, N, NR) are electrically no step: they are listed but have no deviation and take
//    no part in the median. A reading of 0 is a missing value: its steps and imbalance are NaN.
#include "AnalysisLimits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KORATest;

enum class AnalysisKind { None, Dynamic, Static };

// Why a result is out of limits (bits).
enum AnalysisFailure : unsigned {
    kFailTooShort = 1,    // transition time below the lower limit
    kFailTooLong = 2,     // transition time above the upper limit
    kFailRipple = 4,      // ripple above its limit
    kFailOpen = 8,        // open circuit
    kFailUnfinished = 16, // still going when the recording ends
};

struct SwitchingEvent {
    int startSample = 0; // first sample beyond the band
    int endSample = 0;   // first sample of the steady run after it; the sample count when unfinished
    double start = 0;    // s from the recording's start (crossing, interpolated)
    double end = 0;      // s
    double durationMs = 0;
    double level = 0;      // I0 (A); for DRX recordings V0 (V)
    double ripplePct = 0;  // (I0 - Imin) / I0; DRX: largest deviation from V0
    double minCurrent = 0; // Imin (A); NaN for DRX
    double slope = 0;      // largest falling slope over 1 ms (A/s); NaN for DRX
    double rBefore = 0;    // micro-ohms; NaN when unknown
    double rAfter = 0;
    bool openCircuit = false;
    bool unfinished = false;
    unsigned failures = 0; // AnalysisFailure bits
    bool withinLimits = true;
};

struct MotorRun {
    double start = 0, end = 0; // s
    double peak = 0;           // A
    double runTime = 0;        // s
};

struct MotorSummary {
    double start = 0, end = 0, peak = 0, runTime = 0;
    std::vector<MotorRun> runs;
};

// The steps of one phase (or channel) across the tap positions.
struct PhaseSteps {
    std::string phase;                // "A", "B", "C", or the channel "R1", "R2", "R3"
    std::vector<std::string> labels;  // "16L-15L" ... for each step
    std::vector<double> steps;        // micro-ohms, signed as measured; NaN when a reading is missing
    std::vector<double> deviationPct; // (|step| - median) / median x 100; NaN between neutral positions
    std::vector<bool> neutral;        // a step between two neutral positions
    std::vector<bool> withinLimits;
    double medianStep = 0; // micro-ohms (size); NaN when the phase has no step
};

struct TapImbalance {
    std::string position; // " N" ... as the reading labels name it, trimmed
    double pct = 0;       // (max - min) / mean x 100; NaN when a phase's reading is missing
    bool withinLimits = true;
};

struct TestAnalysis {
    AnalysisKind kind = AnalysisKind::None;
    bool voltageOnly = false; // DRX recording: events found in the voltage
    int samplesPerSecond = 0;
    int numSamples = 0;
    std::vector<SwitchingEvent> events;
    std::optional<MotorSummary> motor;
    std::vector<PhaseSteps> steps;
    std::vector<TapImbalance> imbalance; // three-phase static tests
    bool withinLimits = true;            // every result within its limits
    AnalysisLimits limits;               // the limits applied
};

// Analyses a loaded test. Dynamic tests with samples are searched for events (DRX recordings in
// their voltage); static tap-changer tests give steps and, with three phases, imbalance; every other
// test (numbered static tests, drying-run logs) gives AnalysisKind::None.
TestAnalysis AnalyseTest(const KORATest& test, const AnalysisLimits& limits);

// What the graph draws for an event: a marker at the event's start on the first axis (resistance,
// or voltage for DRX), in the graph's own time scale (sample j at j x m_durationSec / m_numSamples
// seconds), with a short label; out-of-limit events are drawn in a warning colour.
struct EventMarker {
    double time = 0;    // graph X of the event's start
    double endTime = 0; // graph X of its end
    double value = 0;   // the first axis's value at the event's first sample: resistance or voltage
    std::string label;  // "48 ms, 30 %" (", open" added for an open circuit)
    bool withinLimits = true;
};
std::vector<EventMarker> EventMarkers(const KORATest& test, const TestAnalysis& analysis);

// Texts shared by the command line and the PDF page.
const char* AnalysisKindName(AnalysisKind kind); // "dynamic", "static", "none"
// The out-of-limit reasons of an event, "" when within: "too long, open circuit".
std::string FailureText(unsigned failures);
