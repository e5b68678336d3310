#pragma once
// Test records for the graph, built by setting fields: dynamic recordings from a sample
// function, static tests from a value function, drying-run logs.
#include "Fixtures.h"
#include "KORATest.h"
#include "Settings.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace graphfx {

// A KORA "LTC 1000" recording of n samples over durationSec seconds; sample(i) gives the
// resistance (micro-ohms), test current and motor current (A).
struct Values {
    double microOhms = 5000, amperes = 10, motor = 0;
};
inline std::unique_ptr<KORATest> Dynamic(int n, int durationSec, const std::function<Values(int)>& sample,
                                         const std::string& name = "Main.test") {
    auto t = std::make_unique<KORATest>();
    t->m_testType = 5;
    t->m_fileName = name;
    t->m_samplesSize = std::size_t(n) * 6;
    t->m_samples = std::make_unique<uint8_t[]>(t->m_samplesSize);
    for (int i = 0; i < n; ++i) {
        const Values v = sample(i);
        const auto bytes =
            fixtures::EncodeSample(fixtures::SampleFromValues(v.microOhms, v.amperes, v.motor));
        std::memcpy(t->m_samples.get() + 6 * i, bytes.data(), 6);
    }
    t->m_numSamples = n;
    t->m_durationSec = durationSec;
    return t;
}

// A ramp: resistance 1000 + i micro-ohms (exact in the 6-byte form), current 13.8 A, motor 2 A.
inline std::unique_ptr<KORATest> Ramp(int n, int durationSec, const std::string& name = "Main.test") {
    return Dynamic(
        n, durationSec,
        [](int i) {
            return Values{1000.0 + i, 13.8, 2};
        },
        name);
}

// A DRX dynamic recording (voltages) of n samples.
inline std::unique_ptr<KORATest> DrxDynamic(int n) {
    auto t = std::make_unique<KORATest>();
    const auto image = fixtures::SampleDrxDynamicImage(n);
    t->m_isDRX = 1;
    t->LoadFromImage(image.data(), image.size());
    t->m_fileName = "Drx.test";
    return t;
}

// A static KORA test of the given type with `readings` readings; value(k, channel) with channel
// 0..5 for R1, R1S, R2, R2S, R3, R3S.
inline std::unique_ptr<KORATest> Static(unsigned type, int readings, int phases, bool tempCorrection,
                                        const std::function<double(int, int)>& value,
                                        const std::string& name = "Static.test") {
    auto t = std::make_unique<KORATest>();
    t->m_testType = type;
    t->m_fileName = name;
    t->m_numPhases = phases;
    t->m_tempCorrection = tempCorrection;
    t->m_numReadings = readings;
    for (int k = 0; k < readings; ++k) {
        KORAReading& r = t->m_readings[std::size_t(k)];
        r.m_r1 = value(k, 0);
        r.m_r1s = value(k, 1);
        r.m_r2 = value(k, 2);
        r.m_r2s = value(k, 3);
        r.m_r3 = value(k, 4);
        r.m_r3s = value(k, 5);
    }
    return t;
}

// Settings with a distinct colour for every series of every set, so tests can tell them apart:
// set s, series k: red = 10 * s + k, green = 200, blue = 7.
inline KORASettings DistinctColours() {
    KORASettings s;
    for (int set = 0; set < kNumGraphSets; ++set)
        for (int k = 0; k < kNumGraphSeries; ++k)
            s.graphSets[std::size_t(set)].color[std::size_t(k)] =
                uint32_t(10 * set + k) | 200u << 8 | 7u << 16;
    s.colorForeground = 0xE0E0E0;
    s.colorBackground = 0x101010;
    return s;
}

} // namespace graphfx
