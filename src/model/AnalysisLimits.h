#pragma once
// The automatic analysis's settings: how switching events are found in a dynamic recording and the
// limits every result is judged against. Kept as settings (named below) so the desktop program
// stores them with the others and the command line can set them by the same names.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

struct AnalysisLimits {
    double dropPct = 2;              // d: an event begins where the current falls below I0 x (1 - d)
    double transitionMinMs = 20;     // transition time: lower limit
    double transitionMaxMs = 120;    // transition time: upper limit
    double rippleMaxPct = 50;        // (I0 - Imin) / I0
    int openCircuitFails = 1;        // an open circuit (Imin below 5 % of I0) is out of limits
    double stepDeviationMaxPct = 10; // a tap step's deviation from the median step
    double imbalanceMaxPct = 2;      // three-phase (max - min) / mean per tap
};

// One limit by its setting name: a number (`value`) or an on/off switch (`flag`).
struct AnalysisLimitSetting {
    const char* name;
    double AnalysisLimits::*value;
    int AnalysisLimits::*flag;
    double min, max;
};

inline constexpr AnalysisLimitSetting kAnalysisLimitSettings[] = {
    {"AnalysisDropPct", &AnalysisLimits::dropPct, nullptr, 0.1, 50},
    {"AnalysisTransitionMinMs", &AnalysisLimits::transitionMinMs, nullptr, 0, 10000},
    {"AnalysisTransitionMaxMs", &AnalysisLimits::transitionMaxMs, nullptr, 0, 10000},
    {"AnalysisRippleMaxPct", &AnalysisLimits::rippleMaxPct, nullptr, 0, 100},
    {"AnalysisOpenCircuitFails", nullptr, &AnalysisLimits::openCircuitFails, 0, 1},
    {"AnalysisStepDeviationMaxPct", &AnalysisLimits::stepDeviationMaxPct, nullptr, 0, 1000},
    {"AnalysisImbalanceMaxPct", &AnalysisLimits::imbalanceMaxPct, nullptr, 0, 1000},
};

// A limit's value from its text ("120", "2.5"; a point whatever the locale); false when the text is
// not wholly a number within the setting's range (switches take 0 or 1).
inline bool SetAnalysisLimit(AnalysisLimits& limits, const AnalysisLimitSetting& setting,
                             std::string_view text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < setting.min ||
        v > setting.max)
        return false;
    if (setting.flag) {
        if (v != 0 && v != 1) return false;
        limits.*setting.flag = int(v);
    } else {
        limits.*setting.value = v;
    }
    return true;
}

// The text a limit is stored as: the shortest form that reads back to the same value.
inline std::string AnalysisLimitText(const AnalysisLimits& limits, const AnalysisLimitSetting& setting) {
    if (setting.flag) return std::to_string(limits.*setting.flag);
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, limits.*setting.value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// A transition window whose lower limit lies above its upper one judges nothing sensibly.
inline bool AnalysisLimitsConsistent(const AnalysisLimits& limits) {
    return limits.transitionMinMs <= limits.transitionMaxMs;
}
