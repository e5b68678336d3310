// The ranges of a recording: one pass over up to 349,000 samples on every load, so the common
// x86-64 machines scan eight samples at a time (AVX2, chosen at run time); others scan one by one.
#include "SampleCodec.h"

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Set only for GCC or Clang on x86-64, whose target attribute and CPU check the vector path uses.
// Otherwise that path drops out and scanScalar covers the whole block.
#define KORA_SCAN_AVX2 1
#endif

namespace sample {
namespace {
// Widens the ranges already in `r`, so the caller must seed them. `from` is a sample index, not a
// byte offset; when it equals `count`, `r` stays as it is.
void scanScalar(const uint8_t* s, std::size_t from, std::size_t count, RawRanges& r) {
    for (std::size_t i = from; i < count; ++i) {
        const uint8_t* p = s + 6 * i;
        const uint32_t m = MotorRaw(p);
        const uint32_t res = ResistanceRaw(p);
        const int32_t c = CurrentRaw(p);
        r.motorMin = std::min(r.motorMin, m);
        r.motorMax = std::max(r.motorMax, m);
        r.resistanceMin = std::min(r.resistanceMin, res);
        r.resistanceMax = std::max(r.resistanceMax, res);
        r.currentMin = std::min(r.currentMin, c);
        r.currentMax = std::max(r.currentMax, c);
    }
}

#ifdef KORA_SCAN_AVX2
// Eight samples (48 bytes) per step. Two 32-byte loads put samples 0, 1 | 4, 5 and 2, 3 | 6, 7 in
// their 128-bit halves; a byte shuffle and two unpacks give one 32-bit word per sample with its
// bytes 0-3 (motor and resistance codes) and one with bytes 4-5 (current code). Returns the
// samples done.
__attribute__((target("avx2"))) std::size_t scanAvx2(const uint8_t* block, std::size_t count, RawRanges& r) {
    const std::size_t steps = count / 8;
    // An index of -1 writes a zero byte, which clears the upper half of each current word.
    const __m256i pickEven = _mm256_setr_epi8(0, 1, 2, 3, 6, 7, 8, 9, 4, 5, -1, -1, 10, 11, -1, -1, //
                                              0, 1, 2, 3, 6, 7, 8, 9, 4, 5, -1, -1, 10, 11, -1, -1);
    const __m256i pickOdd = _mm256_setr_epi8(4, 5, 6, 7, 10, 11, 12, 13, 8, 9, -1, -1, 14, 15, -1, -1, //
                                             4, 5, 6, 7, 10, 11, 12, 13, 8, 9, -1, -1, 14, 15, -1, -1);
    // The eight powers fill one register, so a 3-bit exponent directly selects its lane.
    const __m256i sixPow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSixPow));
    const __m256i low12 = _mm256_set1_epi32(0x0FFF), low13 = _mm256_set1_epi32(0x1FFF);
    const __m256i low15 = _mm256_set1_epi32(0x7FFF), nibble = _mm256_set1_epi32(15);
    // Every lane starts from the caller's ranges, so with fewer than eight samples `r` comes back
    // unchanged.
    __m256i motorMin = _mm256_set1_epi32(int(r.motorMin)), motorMax = _mm256_set1_epi32(int(r.motorMax));
    __m256i resMin = _mm256_set1_epi32(int(r.resistanceMin)),
            resMax = _mm256_set1_epi32(int(r.resistanceMax));
    __m256i curMin = _mm256_set1_epi32(r.currentMin), curMax = _mm256_set1_epi32(r.currentMax);
    const uint8_t* p = block;
    for (std::size_t step = 0; step < steps; ++step, p += 48) {
        auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
        const __m256i x = _mm256_shuffle_epi8(_mm256_set_m128i(load(p + 24), load(p)), pickEven);
        // Loading from p + 8 and p + 32 rather than at samples 2 and 6 ends the last read exactly
        // at byte 48, so the final step never reads past the block.
        const __m256i y = _mm256_shuffle_epi8(_mm256_set_m128i(load(p + 32), load(p + 8)), pickOdd);
        const __m256i first = _mm256_unpacklo_epi64(x, y);
        const __m256i second = _mm256_unpackhi_epi64(x, y);

        // Bytes 0x34 0x21 form the code 0x2134: mantissa 0x134 = 308, exponent 2, result 1232. The
        // nibble mask removes the resistance bits above the exponent.
        const __m256i motor = _mm256_sllv_epi32(_mm256_and_si256(first, low12),
                                                _mm256_and_si256(_mm256_srli_epi32(first, 12), nibble));
        const __m256i resCode = _mm256_srli_epi32(first, 16);
        const __m256i res =
            _mm256_mullo_epi32(_mm256_and_si256(resCode, low13),
                               _mm256_permutevar8x32_epi32(sixPow, _mm256_srli_epi32(resCode, 13)));
        // Spreads sign bit 15 over the word, giving 0 or -1; xor and subtract then negate where it
        // is -1. Code 0x8005 gives (5 ^ -1) + 1 = -5.
        const __m256i negative = _mm256_srai_epi32(_mm256_slli_epi32(second, 16), 31);
        const __m256i cur =
            _mm256_sub_epi32(_mm256_xor_si256(_mm256_and_si256(second, low15), negative), negative);

        // Resistance needs the unsigned compare: 8191 * 279936 = 2,292,955,776 lies above the
        // signed 32-bit range. Current can be negative and needs the signed one.
        motorMin = _mm256_min_epu32(motorMin, motor);
        motorMax = _mm256_max_epu32(motorMax, motor);
        resMin = _mm256_min_epu32(resMin, res);
        resMax = _mm256_max_epu32(resMax, res);
        curMin = _mm256_min_epi32(curMin, cur);
        curMax = _mm256_max_epi32(curMax, cur);
    }
    // The aligned stores below require 32-byte alignment.
    alignas(32) uint32_t lanes[6][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), motorMin);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), motorMax);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), resMin);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), resMax);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[4]), curMin);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[5]), curMax);
    for (int i = 0; i < 8; ++i) {
        r.motorMin = std::min(r.motorMin, lanes[0][i]);
        r.motorMax = std::max(r.motorMax, lanes[1][i]);
        r.resistanceMin = std::min(r.resistanceMin, lanes[2][i]);
        r.resistanceMax = std::max(r.resistanceMax, lanes[3][i]);
        // The lanes hold the current's bit patterns as unsigned, so they must be cast back before
        // comparing, or negatives would rank as huge values.
        r.currentMin = std::min(r.currentMin, int32_t(lanes[4][i]));
        r.currentMax = std::max(r.currentMax, int32_t(lanes[5][i]));
    }
    return steps * 8;
}
#endif
} // namespace

RawRanges ScanSamples(const uint8_t* block, std::size_t count) {
    // Seeding from the first sample avoids sentinel values, but reads six bytes before `count` is
    // considered.
    RawRanges r{MotorRaw(block),      MotorRaw(block),   ResistanceRaw(block),
                ResistanceRaw(block), CurrentRaw(block), CurrentRaw(block)};
    std::size_t done = 0;
#ifdef KORA_SCAN_AVX2
    // Checked once per process. AVX2 instructions would fault on a processor without them.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) done = scanAvx2(block, count, r);
#endif
    // Finishes the remainder: of 20 samples the vector pass does 16 and this does 16 to 19.
    scanScalar(block, done, count, r);
    return r;
}
} // namespace sample
