#pragma once
// Decoding of the instrument's dynamic samples. A 6-byte sample (KORA, HPZ) holds the motor
// current (12-bit mantissa, 2^e), the resistance (13-bit mantissa, 6^e, capped at 100,000,000
// micro-ohms) and the test current (15 bits of 0.0138 A and a sign bit). The raw forms below keep
// the order of the decoded values, so ranges are found on integers and converted once.
#include <algorithm>
#include <cstdint>

namespace sample {
inline constexpr uint32_t kSixPow[8] = {1, 6, 36, 216, 1296, 7776, 46656, 279936};
inline constexpr double kResistanceCap = 100000000.0;
inline constexpr double kCurrentStep = 0.0138;

// Motor current in micro-amperes: m * 2^e (below 2^27).
inline uint32_t MotorRaw(const uint8_t* s) {
    return uint32_t(s[0] | (s[1] & 15) << 8) << (s[1] >> 4);
}
// Resistance before the cap: m * 6^e (below 2^32).
inline uint32_t ResistanceRaw(const uint8_t* s) {
    return uint32_t(s[2] | (s[3] & 31) << 8) * kSixPow[s[3] >> 5];
}
// Test current in steps of 0.0138 A, signed.
inline int32_t CurrentRaw(const uint8_t* s) {
    const int32_t m = s[4] | (s[5] & 127) << 8;
    return (s[5] & 128) ? -m : m;
}

inline double MotorValue(uint32_t raw) {
    return double(raw) / 1000000.0;
}
inline double ResistanceValue(uint32_t raw) {
    return std::min(double(raw), kResistanceCap);
}
inline double CurrentValue(int32_t raw) {
    return raw * kCurrentStep;
}

// Extremes of the raw channels over a block of 6-byte samples.
struct RawRanges {
    uint32_t motorMin, motorMax;
    uint32_t resistanceMin, resistanceMax;
    int32_t currentMin, currentMax;
};
// `count` >= 1 samples from `block` (which holds at least 6 * count bytes).
RawRanges ScanSamples(const uint8_t* block, std::size_t count);
} // namespace sample
