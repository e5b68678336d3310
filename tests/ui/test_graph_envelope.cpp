// The min/max pyramid answers range queries exactly, after a build and after rewrites.
#include "Envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {
void expectExact(const MinMaxPyramid& p, const std::vector<float>& y, std::mt19937& rng, int queries) {
    std::uniform_int_distribution<std::size_t> pick(0, y.size());
    for (int q = 0; q < queries; ++q) {
        std::size_t a = pick(rng), b = pick(rng);
        if (a > b) std::swap(a, b);
        float lo = 0, hi = 0;
        if (a == b) {
            EXPECT_FALSE(p.Range(y.data(), a, b, lo, hi));
            continue;
        }
        ASSERT_TRUE(p.Range(y.data(), a, b, lo, hi));
        EXPECT_EQ(lo, *std::min_element(y.begin() + long(a), y.begin() + long(b))) << a << ".." << b;
        EXPECT_EQ(hi, *std::max_element(y.begin() + long(a), y.begin() + long(b))) << a << ".." << b;
    }
}
} // namespace

TEST(Envelope, RangesAreExactForEverySizeAndAfterRewrites) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 100);
    for (std::size_t n : {1u, 15u, 16u, 17u, 256u, 4097u, 70001u}) {
        std::vector<float> y(n);
        for (float& v : y)
            v = noise(rng);
        MinMaxPyramid p;
        p.Build(y.data(), y.size());
        expectExact(p, y, rng, 300);

        // An overlay shift: zeros at the front, the rest moved along.
        const std::size_t a = n / 3;
        std::vector<float> shifted(n, 0.0f);
        std::copy(y.begin(), y.end() - long(a), shifted.begin() + long(a));
        y = shifted;
        p.Update(y.data(), 0, n);
        expectExact(p, y, rng, 300);

        // One spike written alone is found by a query over the whole series.
        y[n / 2] = 1e6f;
        p.Update(y.data(), n / 2, n / 2 + 1);
        float lo = 0, hi = 0;
        ASSERT_TRUE(p.Range(y.data(), 0, n, lo, hi));
        EXPECT_EQ(hi, 1e6f);
    }
}
