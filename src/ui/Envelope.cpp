/*
 * Answers min/max queries over a float array by keeping condensed copies of it, each about sixteen
 * times shorter than the one below. Build makes the levels, Update renews the part above changed
 * samples, and Range combines the levels with the samples themselves. The samples aren't stored
 * here, so Update and Range must be given the array that Build saw, with its current values.
 */
#include "Envelope.h"

#include <algorithm>

namespace {
// Fills blocks [firstBlock, lastBlock) of one level from the level below (or from the samples).
void fillBlocks(const float* lowMin, const float* lowMax, std::size_t lowCount, float* outMin, float* outMax,
                std::size_t firstBlock, std::size_t lastBlock) {
    constexpr std::size_t fan = MinMaxPyramid::kFanOut;
    for (std::size_t b = firstBlock; b < lastBlock; ++b) {
        const std::size_t begin = b * fan;
        const std::size_t end = std::min(begin + fan, lowCount);
        float lo = lowMin[begin], hi = lowMax[begin];
        for (std::size_t i = begin + 1; i < end; ++i) {
            lo = std::min(lo, lowMin[i]);
            hi = std::max(hi, lowMax[i]);
        }
        outMin[b] = lo;
        outMax[b] = hi;
    }
}
} // namespace

void MinMaxPyramid::Build(const float* y, std::size_t n) {
    m_size = n;
    m_min.clear();
    m_max.clear();
    std::size_t count = n;
    const float* lowMin = y;
    const float* lowMax = y;
    // With 1000 samples this makes 63 blocks, then 4, and stops because 4 is not above 16. Up to
    // 16 samples need no level at all.
    while (count > kFanOut) {
        const std::size_t blocks = (count + kFanOut - 1) / kFanOut;
        m_min.emplace_back(blocks);
        m_max.emplace_back(blocks);
        fillBlocks(lowMin, lowMax, count, m_min.back().data(), m_max.back().data(), 0, blocks);
        // These pointers stay good when emplace_back grows the outer vectors, since moving an
        // inner vector keeps its storage.
        lowMin = m_min.back().data();
        lowMax = m_max.back().data();
        count = blocks;
    }
}

void MinMaxPyramid::Update(const float* y, std::size_t begin, std::size_t end) {
    end = std::min(end, m_size);
    if (begin >= end) return;
    std::size_t lowCount = m_size;
    const float* lowMin = y;
    const float* lowMax = y;
    for (std::size_t level = 0; level < m_min.size(); ++level) {
        // The start rounds down and the end rounds up, so partly covered blocks are renewed too:
        // samples 100 to 120 (end 121) touch blocks 6 and 7, and on a second level block 0.
        begin /= kFanOut;
        end = (end + kFanOut - 1) / kFanOut;
        fillBlocks(lowMin, lowMax, lowCount, m_min[level].data(), m_max[level].data(), begin, end);
        lowMin = m_min[level].data();
        lowMax = m_max[level].data();
        lowCount = m_min[level].size();
    }
}

bool MinMaxPyramid::Range(const float* y, std::size_t begin, std::size_t end, float& lo, float& hi) const {
    end = std::min(end, m_size);
    if (begin >= end) return false;
    float mn = y[begin], mx = y[begin];
    // Level by level: the loose ends at this level, then the whole blocks between them one level up.
    const float* levelMin = y;
    const float* levelMax = y;
    std::size_t b = begin, e = end;
    for (std::size_t level = 0;; ++level) {
        // For samples 10 to 99 (end 100), up is 1 and down is 6: 10 to 15 and 96 to 99 are read
        // singly, and blocks 1 to 5 go up a level. With no whole block between the ends, the rest
        // is scanned at this level.
        const std::size_t up = (b + kFanOut - 1) / kFanOut, down = e / kFanOut;
        if (level == m_min.size() || up >= down) {
            for (std::size_t i = b; i < e; ++i) {
                mn = std::min(mn, levelMin[i]);
                mx = std::max(mx, levelMax[i]);
            }
            break;
        }
        for (std::size_t i = b; i < up * kFanOut; ++i) {
            mn = std::min(mn, levelMin[i]);
            mx = std::max(mx, levelMax[i]);
        }
        for (std::size_t i = down * kFanOut; i < e; ++i) {
            mn = std::min(mn, levelMin[i]);
            mx = std::max(mx, levelMax[i]);
        }
        levelMin = m_min[level].data();
        levelMax = m_max[level].data();
        b = up;
        e = down;
    }
    lo = mn;
    hi = mx;
    return true;
}
