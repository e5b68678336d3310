#pragma once
// The diverter switch's transitions in the simulated recordings: how long the transition resistors
// are in circuit, how deep the test current dips meanwhile and whether the circuit opens. One stored
// recording plays healthy, slow, deep-ripple and opening transitions in turn, so the analysis of
// recordings has known, varied events to find; the others show a tap changer in service.
#include <cstdint>
#include <vector>

struct SimTransition {
    double seconds = 0.048; // transition resistors in circuit
    double ripple = 0.30;   // deepest dip of the test current, as a part of the steady current
    bool opens = false;     // the current falls to nothing for most of the transition
    const char* name = "healthy";
};

inline constexpr SimTransition kHealthyTransition{0.048, 0.30, false, "healthy"};
inline constexpr SimTransition kSlowTransition{0.165, 0.28, false, "slow"};
inline constexpr SimTransition kDeepRippleTransition{0.055, 0.72, false, "deep ripple"};
inline constexpr SimTransition kOpeningTransition{0.062, 1.0, true, "opening"};
// The order in which the showcase recording plays them.
inline constexpr SimTransition kStoredTransitions[] = {kHealthyTransition, kSlowTransition,
                                                       kDeepRippleTransition, kOpeningTransition};

// Shape of the dip: the current falls in kTransitionFallSec to 75 % of its depth (all of it when
// the circuit opens), ripples between that and the full depth as the contacts bounce (four times),
// and rises back in kTransitionRiseSec at the transition's end.
constexpr double kTransitionFallSec = 0.0015;
constexpr double kTransitionRiseSec = 0.002;

// The part of the steady test current missing `sec` seconds into the transition (0 outside it).
double TransitionDip(const SimTransition& t, double sec);
// The resistance the instrument reads during the transition, as a multiple of the old tap's: the
// transition resistors add up to 45 % with a contact ripple; while the circuit is open the reading
// is far beyond the largest value a sample holds.
double TransitionResistanceFactor(const SimTransition& t, double sec);

// Tap operations of a stored recording of `seconds`: from 1 s on, one every 4.75 s while the
// motor's run ends inside the recording, raising and lowering in turn. The showcase recording
// plays kStoredTransitions in turn. The others are a tap changer in service: healthy transitions
// that scatter a little (44 to 52 ms, 27 to 33 % ripple); one recording in three (drawn from
// `seed`) has one slow transition of 150 to 180 ms among them; none opens or ripples deeply.
struct SimTapOperation;
std::vector<SimTapOperation> StoredOperations(double seconds, bool showcase, uint32_t seed);
