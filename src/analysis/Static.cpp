// Tap steps and three-phase imbalance of static tap-changer tests (definitions in Analysis.h).
#include "AnalysisInternal.h"
#include "EventSearch.h"
#include "KORATest.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One phase or one resistance channel; index k means the same tap position in each series.
struct Series {
    std::string name;
    std::vector<double> values; // per tap position; NaN when missing
};

// "16L", " N", "NL  A", "16L 3" (DRX-403 tap text): the position alone.
std::string PositionOf(const std::string& label) {
    // Leading blanks are skipped and the text is cut at the next one, so "NL  A" gives "NL". A
    // label of blanks alone gives an empty position.
    const std::size_t from = label.find_first_not_of(' ');
    if (from == std::string::npos) return {};
    const std::size_t to = label.find(' ', from);
    return label.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Zero, negative and non-finite readings count as missing. The NaN then carries through each
// difference and mean that uses them.
double Present(double v) {
    return v > 0 && std::isfinite(v) ? v : kNaN;
}
} // namespace

// Arranges the readings as one series per phase or channel, derives the steps of each series
// against its own median, and compares the series with each other where there are three.
void AnalyseStatic(const KORATest& test, const AnalysisLimits& limits, TestAnalysis& out) {
    const int phases = std::max(1, test.m_numPhases);
    const int readings = std::clamp(test.m_numReadings, 0, kMaxReadings);
    // Rounded up so that an incomplete last group still counts: 32 readings of three phases make
    // 11 positions, the last one without phase C.
    const int positions = (readings + phases - 1) / phases;
    const std::vector<std::string> labels = test.ReadingLabels();

    std::vector<Series> series;
    if (phases > 1) {
        // Readings come in groups, one per phase; DRX-403 tests derive the winding values into R2.
        const bool winding = test.m_isDRX403 && test.HasR2();
        for (int p = 0; p < phases; ++p) {
            Series s;
            // The first three phases are A, B and C; a fourth would be P4.
            s.name = p < 3 ? std::string(1, char('A' + p)) : "P" + std::to_string(p + 1);
            for (int k = 0; k < positions; ++k) {
                // With three phases, reading 7 is phase B at the third position (k = 2, p = 1).
                const int r = k * phases + p;
                s.values.push_back(r < readings ? Present(winding ? test.m_readings[std::size_t(r)].m_r2
                                                                  : test.m_readings[std::size_t(r)].m_r1)
                                                : kNaN);
            }
            series.push_back(std::move(s));
        }
    } else {
        const std::pair<const char*, double KORAReading::*> channels[] = {
            {"R1", &KORAReading::m_r1}, {"R2", &KORAReading::m_r2}, {"R3", &KORAReading::m_r3}};
        const bool has[] = {test.HasR1(), test.HasR2(), test.HasR3()};
        for (int c = 0; c < 3; ++c) {
            // R1 is also taken when the test names no channel at all, so there is at least one
            // series.
            if (!has[c] && !(c == 0 && !has[1] && !has[2])) continue; // a test names at least R1
            Series s;
            s.name = channels[c].first;
            for (int k = 0; k < positions; ++k)
                s.values.push_back(Present(test.m_readings[std::size_t(k)].*channels[c].second));
            series.push_back(std::move(s));
        }
    }

    std::vector<std::string> position(static_cast<std::size_t>(positions));
    for (int k = 0; k < positions; ++k)
        if (std::size_t(k * phases) < labels.size())
            position[std::size_t(k)] = PositionOf(labels[std::size_t(k * phases)]);
    // Positions run from the lower taps through the neutral ones. With 16 lower and 3 neutral
    // taps, positions 16 to 18 are neutral, so steps 16-17 and 17-18 are neutral while 15-16 is an
    // ordinary step.
    const int neutralFrom = test.m_numLower, neutralTo = test.m_numLower + std::max(1, test.m_numNeutral);
    auto isNeutral = [&](int k) { return k >= neutralFrom && k < neutralTo; };

    std::vector<float> sizes;
    for (const Series& s : series) {
        PhaseSteps ps;
        ps.phase = s.name;
        sizes.clear();
        for (int k = 0; k + 1 < positions; ++k) {
            // NaN when either reading is missing. The sign is kept for the report; the median and
            // the deviation use the size alone, so rising and falling steps compare alike.
            const double step = s.values[std::size_t(k) + 1] - s.values[std::size_t(k)];
            const bool neutral = isNeutral(k) && isNeutral(k + 1);
            ps.labels.push_back(position[std::size_t(k)] + "-" + position[std::size_t(k) + 1]);
            ps.steps.push_back(step);
            ps.neutral.push_back(neutral);
            // Neutral steps would pull the median away from the size of a real tap step.
            if (!neutral && std::isfinite(step)) sizes.push_back(float(std::fabs(step)));
        }
        // The deviations need the median of the whole series, hence the second loop. MedianOf
        // reorders `sizes`, while ps.steps keeps the tap order.
        ps.medianStep = MedianOf(sizes);
        for (std::size_t k = 0; k < ps.steps.size(); ++k) {
            const double step = ps.steps[k];
            double deviation = kNaN;
            // A median of 200 and a step of -230 give a deviation of 15 %. Without a usable median
            // it stays NaN.
            if (!ps.neutral[k] && std::isfinite(step) && ps.medianStep > 0)
                deviation = (std::fabs(step) - ps.medianStep) / ps.medianStep * 100;
            ps.deviationPct.push_back(deviation);
            // Written as a negation so that NaN passes: a neutral or missing step is not a
            // failure.
            ps.withinLimits.push_back(!(std::fabs(deviation) > limits.stepDeviationMaxPct));
        }
        out.steps.push_back(std::move(ps));
    }

    // Three phases (or the three channels V1, V2, V3 of one reading): the imbalance per tap.
    if (series.size() == 3 && (phases == 3 || test.HasR3())) {
        for (int k = 0; k < positions; ++k) {
            TapImbalance t;
            t.position = position[std::size_t(k)];
            const double a = series[0].values[std::size_t(k)], b = series[1].values[std::size_t(k)],
                         c = series[2].values[std::size_t(k)];
            const double mean = (a + b + c) / 3;
            // Values of 98, 100 and 102 have a mean of 100 and an imbalance of 4 %.
            t.pct = (std::max({a, b, c}) - std::min({a, b, c})) / mean * 100;
            // std::max and std::min do not reliably pass a NaN on, so a tap with a missing value
            // is set to NaN explicitly; the negated test below then lets it pass.
            if (!std::isfinite(a + b + c)) t.pct = kNaN;
            t.withinLimits = !(t.pct > limits.imbalanceMaxPct);
            out.imbalance.push_back(t);
        }
    }
}
