#pragma once
// Dynamic recordings built in code, sample by sample, in the instrument's 6-byte encoding.
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace analysisfx {
constexpr double kAmps = 10;
constexpr double kOhms = 5000; // micro-ohms

// A dip of the test current: it falls in 1 ms to `depth` (a part of I0), stays, and rises back in the
// last 1 ms of `ms`. The crossings of I0 x (1 - 2 %) lie 0.02 / depth ms inside its ends.
struct Dip {
    double at;    // s
    double ms;    // length
    double depth; // 0.3: the current falls to 70 %
    bool recovers = true;
};

inline double DipFactor(const std::vector<Dip>& dips, double t) {
    double missing = 0;
    for (const Dip& d : dips) {
        const double x = (t - d.at) * 1000; // ms into the dip
        if (x < 0 || (d.recovers && x >= d.ms)) continue;
        double f = std::min(1.0, x);               // fall
        if (d.recovers) f = std::min(f, d.ms - x); // rise
        missing = std::max(missing, d.depth * f);
    }
    return 1 - missing;
}

struct Recording {
    int rate = 1000;
    double seconds = 1.0;
    std::function<double(double)> current = [](double) { return kAmps; };
    std::function<double(double)> resistance = [](double) { return kOhms; };
    std::function<double(double)> motor = [](double) { return 0.0; };
};

inline std::unique_ptr<KORATest> Load(const Recording& r) {
    fixtures::ImageBuilder b(fixtures::Family::Kora);
    b.type(r.rate == 2000 ? 4 : 5).noTemperatures();
    const int n = int(std::lround(r.seconds * r.rate));
    b.samples(n, [&](int i) {
        const double t = double(i) / r.rate;
        return fixtures::SampleFromValues(r.resistance(t), r.current(t), r.motor(t));
    });
    const auto image = b.bytes();
    auto test = std::make_unique<KORATest>();
    EXPECT_TRUE(test->LoadFromImage(image.data(), image.size()));
    return test;
}

inline std::function<double(double)> Dipping(std::vector<Dip> dips, double amps = kAmps, double noise = 0) {
    auto rng = std::make_shared<std::mt19937>(7);
    return [=](double t) {
        std::normal_distribution<double> n(0, noise);
        return amps * DipFactor(dips, t) * (1 + (noise > 0 ? n(*rng) : 0));
    };
}

} // namespace analysisfx
