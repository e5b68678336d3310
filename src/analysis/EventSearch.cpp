#include "EventSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// I0 of a sliding window [head, tail) of samples, two ways. Both offer push (the next sample joins
// at the tail), dropBefore (samples before `lo` leave), reset (the window starts empty at `start`)
// and level: the window's median when sample i may lie beyond the band around it, NaN when it
// certainly doesn't.

// Any channel: the window's extremes are kept in monotonic queues; only a sample beyond the band of
// an extreme can be beyond the band of the median (which lies between them), so the median is
// sorted out for those samples alone. Cheap on steady recordings; a noisy one makes many samples
// candidates.
class ExtremesMedian {
public:
    ExtremesMedian(std::span<const float> x, const EventSearch& s)
        : m_x(x), m_drop(s.drop), m_twoSided(s.twoSided), m_high(x.size() + 1), m_low(x.size() + 1) {}

    void push(int i) {
        const float v = m_x[std::size_t(i)];
        while (m_highTail > m_highHead && m_x[m_high[m_highTail - 1]] <= v)
            --m_highTail;
        m_high[m_highTail++] = std::size_t(i);
        while (m_lowTail > m_lowHead && m_x[m_low[m_lowTail - 1]] >= v)
            --m_lowTail;
        m_low[m_lowTail++] = std::size_t(i);
    }
    void dropBefore(int lo) {
        while (m_highHead < m_highTail && m_high[m_highHead] < std::size_t(lo))
            ++m_highHead;
        while (m_lowHead < m_lowTail && m_low[m_lowHead] < std::size_t(lo))
            ++m_lowHead;
    }
    void reset(int) { m_highHead = m_highTail = m_lowHead = m_lowTail = 0; }

    double level(int lo, int i) {
        const float v = m_x[std::size_t(i)];
        const bool maybe = v < (1 - m_drop) * m_x[m_high[m_highHead]] ||
                           (m_twoSided && v > (1 + m_drop) * m_x[m_low[m_lowHead]]);
        if (!maybe) return kNaN;
        m_scratch.assign(m_x.begin() + lo, m_x.begin() + i);
        return MedianOf(m_scratch);
    }

private:
    std::span<const float> m_x;
    double m_drop;
    bool m_twoSided;
    // Sample indices are pushed in increasing order, each once between resets: one slot per sample.
    std::vector<std::size_t> m_high, m_low;
    std::size_t m_highHead = 0, m_highTail = 0, m_lowHead = 0, m_lowTail = 0;
    std::vector<float> m_scratch;
};

// A channel of whole steps (the test current's 0.0138 A): a histogram of the window's codes with a
// pointer at the median's bin, moved as samples come and go, so every sample's median costs a few
// steps however noisy the recording.
class HistogramMedian {
public:
    HistogramMedian(std::span<const int32_t> codes, double step) : m_codes(codes), m_step(step) {
        const auto [lo, hi] = std::minmax_element(codes.begin(), codes.end());
        m_base = *lo;
        m_counts.assign(std::size_t(int64_t(*hi) - *lo + 1), 0);
    }

    void push(int i) {
        add(bin(i), +1);
        m_tail = i + 1;
    }
    void dropBefore(int lo) {
        for (; m_head < lo && m_head < m_tail; ++m_head)
            add(bin(m_head), -1);
    }
    void reset(int start) {
        dropBefore(m_tail);
        m_head = m_tail = start;
    }

    double level(int, int) {
        const int k = (m_size - 1) / 2; // rank of the lower middle sample
        while (m_below > k)
            m_below -= m_counts[std::size_t(--m_bin)];
        while (m_below + m_counts[std::size_t(m_bin)] <= k)
            m_below += m_counts[std::size_t(m_bin++)];
        int upper = m_bin;
        if (m_size % 2 == 0 && m_below + m_counts[std::size_t(m_bin)] <= k + 1)
            while (m_counts[std::size_t(++upper)] == 0) {
            }
        return (m_base + (m_bin + upper) / 2.0) * m_step;
    }

private:
    int bin(int i) const { return int(m_codes[std::size_t(i)] - m_base); }
    void add(int b, int delta) {
        m_counts[std::size_t(b)] += delta;
        m_size += delta;
        if (b < m_bin) m_below += delta;
    }

    std::span<const int32_t> m_codes;
    double m_step;
    int32_t m_base = 0;
    std::vector<int> m_counts;
    int m_head = 0, m_tail = 0, m_size = 0;
    int m_bin = 0;   // the lower middle sample's bin, once level() has run
    int m_below = 0; // samples in bins below m_bin
};

template <class Median>
std::vector<FoundEvent> Search(std::span<const float> x, const EventSearch& s, Median& median) {
    std::vector<FoundEvent> events;
    const int n = int(x.size());
    const double fs = s.samplesPerSecond;
    constexpr double kEps = 1e-9;
    const int window = std::max(1, int(std::lround(s.baselineMs * fs / 1000)));
    // At least two samples: one cannot show that the current stays back.
    const int hold = std::max(2, int(std::ceil(s.holdMs * fs / 1000 - kEps)));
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

    int floor = 0;         // I0's window never reaches back before this sample (the last event's end)
    double carried = kNaN; // the last event's I0, for an event that follows it closely
    int carriedFrom = 0, carriedTo = 0;

    for (int i = 0; i < n; ++i) {
        const int lo = std::max(floor, i - window);
        median.dropBefore(lo);
        double level = kNaN;
        int baseFrom = lo, baseTo = i;
        if (i - lo >= minBase) {
            level = median.level(lo, i);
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
                if (s.carryLevel) {
                    carried = level;
                    carriedFrom = baseFrom;
                    carriedTo = baseTo;
                }
                median.reset(e.end);
                i = e.end - 1; // the loop goes on at the end's sample
                continue;
            }
        }
        median.push(i);
    }
    return events;
}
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

std::vector<FoundEvent> FindEvents(std::span<const float> x, const EventSearch& search,
                                   std::span<const int32_t> codes) {
    const double fs = search.samplesPerSecond;
    if (x.size() < 2 || !(fs > 0) || !(search.drop > 0 && search.drop < 1)) return {};
    if (codes.size() == x.size()) {
        HistogramMedian median(codes, search.quantum);
        return Search(x, search, median);
    }
    ExtremesMedian median(x, search);
    return Search(x, search, median);
}
