/*
 * Shapes a tap change over time and lays out the tap operations of a stored recording.
 * TransitionDip and TransitionResistanceFactor depend only on the transition and the seconds into
 * it; the second asks the first whether the circuit is open. StoredOperations picks the transition
 * that each operation carries.
 */
#include "SimTransitions.h"

#include "SimModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

double TransitionDip(const SimTransition& t, double sec) {
    if (sec < 0 || sec >= t.seconds) return 0;
    const double base = t.opens ? 1.0 : 0.75; // the part of the depth reached after the fall
    auto plateau = [&](double s) {
        if (t.opens) return t.ripple;
        // The floor keeps the division finite when a transition is no longer than its fall and
        // rise together, 3.5 ms.
        const double span = std::max(1e-6, t.seconds - kTransitionFallSec - kTransitionRiseSec);
        const double f = (s - kTransitionFallSec) / span;
        // Squared, the sine peaks four times and is 0 at both ends, so the plateau joins the fall
        // and the rise without a jump: a healthy transition moves between 0.225 and 0.30.
        const double bounce = std::sin(4 * std::numbers::pi * f);
        return t.ripple * (base + (1 - base) * bounce * bounce);
    };
    if (sec < kTransitionFallSec) return t.ripple * base * sec / kTransitionFallSec;
    const double riseFrom = t.seconds - kTransitionRiseSec;
    if (sec < riseFrom) return plateau(sec);
    return plateau(riseFrom) * (t.seconds - sec) / kTransitionRiseSec;
}

double TransitionResistanceFactor(const SimTransition& t, double sec) {
    if (sec < 0 || sec >= t.seconds) return 1;
    if (TransitionDip(t, sec) > 0.95) return 1000; // open: no current to measure with
    const double f = sec / t.seconds;
    return 1 + 0.45 * std::sin(std::numbers::pi * f) * (1 + 0.18 * std::sin(2 * std::numbers::pi * 9 * f));
}

std::vector<SimTapOperation> StoredOperations(double seconds, bool showcase, uint32_t seed) {
    std::vector<SimTapOperation> ops;
    for (int k = 0;; ++k) {
        const double start = 1.0 + 4.75 * k;
        if (start + kMotorRunSec > seconds) break;
        ops.push_back({start, k % 2 ? -1 : +1, kStoredTransitions[k % std::size(kStoredTransitions)]});
    }
    // An empty list must leave here, as ops.size() - 1 below would wrap round.
    if (showcase || ops.empty()) return ops;
    std::mt19937 rng(seed * 2654435761u + 17u);
    std::uniform_real_distribution<double> spread(-1, 1), chance(0, 1);
    // One recording in three has its one slow transition, at an operation of its own.
    const bool slowOne = chance(rng) < 1.0 / 3;
    // Drawn even when no slow transition is due; adding or reordering draws changes the recordings
    // a seed gives.
    const std::size_t slowAt = std::uniform_int_distribution<std::size_t>(0, ops.size() - 1)(rng);
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const bool slow = slowOne && k == slowAt;
        SimTransition t = slow ? kSlowTransition : kHealthyTransition;
        t.seconds = slow ? 0.165 + 0.015 * spread(rng) : 0.048 + 0.004 * spread(rng);
        t.ripple += 0.03 * spread(rng);
        ops[k].transition = t;
    }
    return ops;
}
