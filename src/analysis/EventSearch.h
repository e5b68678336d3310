#pragma once
// The search for switching events in one sampled channel (the test current, or a DRX voltage),
// independent of the test record. The rules are those stated in Analysis.h.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct EventSearch {
    double samplesPerSecond = 1000;
    double drop = 0.02;        // d
    bool twoSided = false;     // leaving the band upwards counts too (DRX voltage)
    bool carryLevel = true;    // an event close behind another uses that one's level (a current
                               // source holds its current; a voltage moves with the tap)
    double baselineMs = 100;   // I0's window
    double holdMs = 5;         // the steady run that ends an event
    double minEventMs = 1;     // shorter events are noise
    double minBaselineMs = 10; // least recording before an event
    // Resolution of the channel at a level: `quantum`, or `fineQuantum` for levels up to
    // `fineSpan` (DRX samples have a fine and a coarse range). No event is looked for where the
    // band (level x drop) is not wider than the resolution.
    double quantum = 0;
    double fineQuantum = 0;
    double fineSpan = 0;
};

struct FoundEvent {
    int start = 0;                     // first sample beyond the band
    int end = 0;                       // first sample of the steady run; the sample count when unfinished
    int baseFrom = 0, baseTo = 0;      // the samples I0 was taken from
    double level = 0;                  // I0
    double minimum = 0;                // lowest sample of the event
    double maxDeviation = 0;           // largest |x - I0| of the event
    double startTime = 0, endTime = 0; // s, crossings interpolated
    bool unfinished = false;
};

// `x` holds the channel with its steady level positive (negate a negative current first). A channel
// of whole steps gives their `codes` too (x[i] = codes[i] x search.quantum): its median is then kept
// by a histogram, at the same small cost for every sample whatever the noise.
std::vector<FoundEvent> FindEvents(std::span<const float> x, const EventSearch& search,
                                   std::span<const int32_t> codes = {});

// The median of `values` (the mean of the two middle ones for an even count); reorders `values`.
// NaN when empty.
double MedianOf(std::span<float> values);
