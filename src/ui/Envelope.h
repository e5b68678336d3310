#pragma once
// Min/max pyramid over the Y values of one chart series, so that a redraw of a long recording
// costs in proportion to the pixel columns drawn, not to the samples: level L holds the minimum
// and maximum of each block of 16^L samples; a range query takes whole blocks in its middle and
// single samples at its ends, so its answer is exact.
#include <cstddef>
#include <vector>

class MinMaxPyramid {
public:
    static constexpr std::size_t kFanOut = 16;

    // Builds every level over y[0, n).
    void Build(const float* y, std::size_t n);
    // After y[begin, end) changed (n unchanged): renews the blocks that cover it.
    void Update(const float* y, std::size_t begin, std::size_t end);
    // Minimum and maximum of y[begin, end); false (lo, hi untouched) when the range is empty.
    bool Range(const float* y, std::size_t begin, std::size_t end, float& lo, float& hi) const;

    std::size_t Size() const { return m_size; }
    std::size_t Levels() const { return m_min.size(); }

private:
    std::vector<std::vector<float>> m_min, m_max; // level 1 (16 samples) upwards
    std::size_t m_size = 0;
};
