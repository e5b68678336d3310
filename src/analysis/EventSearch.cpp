#include "EventSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The extreme of a sliding window of samples: a monotonic queue of sample indices. Indices are
// pushed in increasing order, each at most once between two clears, so `capacity` = the number of
// samples is always enough.
class ExtremeQueue {
public:
    ExtremeQueue(std::span<const float> x, bool highest)
        : m_x(x), m_index(x.size() + 1), m_highest(highest) {}
    void clear() { m_head = m_tail = 0; }
    void push(int i) {
        const float v = m_x[std::size_t(i)];
        while (m_tail > m_head && (m_highest ? m_x[m_index[m_tail - 1]] <= v : m_x[m_index[m_tail - 1]] >= v))
            --m_tail;
        m_index[m_tail++] = std::size_t(i);
    }
    void dropBefore(int lo) {
        while (m_head < m_tail && m_index[m_head] < std::size_t(lo))
            ++m_head;
    }
    float value() const { return m_x[m_index[m_head]]; }

private:
    std::span<const float> m_x;
    std::vector<std::size_t> m_index;
    std::size_t m_head = 0, m_tail = 0;
    bool m_highest;
};
} // namespace

double MedianOf(std::span<float> values) {
    const std::size_t n = values.size();
    if (n == 0) return kNaN;
    const auto mid = values.begin() + std::ptrdiff_t(n / 2);
    std::nth_element(values.begin(), mid, values.end());
    const double upper = *mid;
    if (n % 2) return upper;
    const double lower = *std::max_element(values.begin(), mid);
    return (lower + upper) / 2;
}

std::vector<FoundEvent> FindEvents(std::span<const float> x, const EventSearch& s) {
    std::vector<FoundEvent> events;
    const int n = int(x.size());
    const double fs = s.samplesPerSecond;
    if (n < 2 || !(fs > 0) || !(s.drop > 0 && s.drop < 1)) return events;
    constexpr double kEps = 1e-9;
    const int window = std::max(1, int(std::lround(s.baselineMs * fs / 1000)));
    const int hold =
        std::max(2, int(std::ceil(s.holdMs * fs / 1000 - kEps))); // one sample cannot show it stays
    const int minBase = std::max(3, int(std::ceil(s.minBaselineMs * fs / 1000 - kEps)));
    const double d = s.drop;

    // Where sampling steps alone would leave the band, nothing is looked for.
    auto usable = [&](double level) {
        if (!(level > 0)) return false;
        const double q = level <= s.fineSpan ? s.fineQuantum : s.quantum;
        return level * d > q;
    };
    // Positive beyond the band around `level`; linear in the sample between crossings.
    auto beyond = [&](double v, double level) {
        return s.twoSided ? std::fabs(v - level) - d * level : (1 - d) * level - v;
    };
    // Fractional sample index where the band is crossed between samples a and a + 1.
    auto crossing = [&](int a, double level) {
        const double ga = beyond(x[std::size_t(a)], level), gb = beyond(x[std::size_t(a) + 1], level);
        return a + (ga == gb ? 0.0 : std::clamp(ga / (ga - gb), 0.0, 1.0));
    };

    ExtremeQueue highest(x, true), lowest(x, false);
    std::vector<float> scratch;
    scratch.reserve(std::size_t(window));
    int floor = 0;         // I0's window never reaches back before this sample (the last event's end)
    double carried = kNaN; // the last event's I0, for an event that follows it closely
    int carriedFrom = 0, carriedTo = 0;

    for (int i = 0; i < n; ++i) {
        const int lo = std::max(floor, i - window);
        highest.dropBefore(lo);
        lowest.dropBefore(lo);
        double level = kNaN;
        int baseFrom = lo, baseTo = i;
        if (i - lo >= minBase) {
            // The median lies between the window's extremes: only a sample beyond the band of an
            // extreme can be beyond the band of the median, so most samples need no median.
            const float v = x[std::size_t(i)];
            if (v < (1 - d) * highest.value() || (s.twoSided && v > (1 + d) * lowest.value())) {
                scratch.assign(x.begin() + lo, x.begin() + i);
                level = MedianOf(scratch);
            }
        } else if (!std::isnan(carried)) {
            level = carried;
            baseFrom = carriedFrom;
            baseTo = carriedTo;
        }

        if (!std::isnan(level) && usable(level) && beyond(x[std::size_t(i)], level) > 0) {
            FoundEvent e;
            e.start = i;
            e.level = level;
            e.baseFrom = baseFrom;
            e.baseTo = baseTo;
            e.minimum = x[std::size_t(i)];
            e.maxDeviation = std::fabs(x[std::size_t(i)] - level);
            int outside = 1, run = -1, j = i + 1;
            for (; j < n; ++j) {
                const float v = x[std::size_t(j)];
                if (beyond(v, level) > 0) {
                    run = -1;
                    ++outside;
                    e.minimum = std::min<double>(e.minimum, v);
                    e.maxDeviation = std::max(e.maxDeviation, std::fabs(v - level));
                } else {
                    if (run < 0) run = j;
                    if (j - run + 1 >= hold) break;
                }
            }
            e.unfinished = j >= n && run < 0;
            e.end = e.unfinished ? n : run;
            e.startTime = crossing(i - 1, level) / fs;
            e.endTime = (e.unfinished ? n - 1 : crossing(e.end - 1, level)) / fs;
            if (outside >= 2 && (e.endTime - e.startTime) * 1000 >= s.minEventMs - kEps) {
                events.push_back(e);
                if (e.unfinished) break;
                floor = e.end;
                if (s.carryLevel) carried = level;
                carriedFrom = baseFrom;
                carriedTo = baseTo;
                highest.clear();
                lowest.clear();
                i = e.end - 1; // the loop goes on at the end's sample
                continue;
            }
        }
        highest.push(i);
        lowest.push(i);
    }
    return events;
}
