// The test record: type names, predicates, labels, correction, windings, samples and ranges.
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {
// A record has no single family field but a set of flags. Kora is the case where none of them is
// set.
enum class Fam { Kora, Drx403, Hpz };

// Writes all three flags, so nothing of an earlier family remains. A DRX-403 record also counts as
// DRX, hence two flags for that family.
void setFamily(KORATest& t, Fam f) {
    t.m_isDRX403 = f == Fam::Drx403;
    t.m_isDRX = f == Fam::Drx403;
    t.m_isHPZS2 = f == Fam::Hpz;
}

// The same code has different names in different families: 6 is empty for Kora but a static LTC
// test for Hpz. Codes without a name give an empty string there, while DRX-403 shows them in hex
// and decimal, as in 0xc8 (200). Modes 4 and 5 name the test by themselves, whatever the code.
TEST(TestTypeName, NamesPerFamily) {
    struct Case {
        Fam family;
        unsigned code;
        int mode;
        const char* name;
    };
    const Case cases[] = {
        {Fam::Kora, 1, 0, "V1"},
        {Fam::Kora, 4, 0, "LTC 2000"},
        {Fam::Kora, 19, 0, "V1,V2,V3 Static LTC Test"},
        {Fam::Kora, 32, 0, "Drying Run Log"},
        {Fam::Kora, 6, 0, ""},
        {Fam::Hpz, 3, 0, ""},
        {Fam::Hpz, 16, 0, "Dynamic LTC"},
        {Fam::Hpz, 6, 0, "V1,V2 Static LTC Test"},
        {Fam::Drx403, 66, 0, "H/X2-H/X0 Dynamic LTC Test"},
        {Fam::Drx403, 42, 1, "3-Phase Y with Neutral Res LTC"},
        {Fam::Drx403, 7, 0, "0x7 (7)"},
        {Fam::Drx403, 32, 0, "Drying Run Log"},
        {Fam::Drx403, 200, 2, "0xc8 (200)"},
        {Fam::Drx403, 9, 5, "Y Auto"},
        {Fam::Drx403, 7, 4, "Single Phase Auto"},
    };
    for (const Case& c : cases) {
        KORATest t;
        setFamily(t, c.family);
        t.m_testType = c.code;
        t.m_drx403TestMode = c.mode;
        EXPECT_EQ(t.TestTypeName(), c.name) << c.code;
    }
}

TEST(Predicates, FollowTheFamilyTables) {
    struct Case {
        Fam family;
        unsigned code;
        int phases;
        bool dynamic, staticLtc, r1, r2, r3;
    };
    // Columns after the phase count are the expected results of IsDynamic, IsStaticLtc, HasR1,
    // HasR2 and HasR3. The DRX-403 codes are a base type with flag bits: 41 is 32 + 9 and 42 is 32
    // + 10, both static LTC, while 73 is 64 + 9 and dynamic.
    const Case cases[] = {
        {Fam::Kora, 5, 1, true, false, false, false, false},
        {Fam::Kora, 3, 1, false, false, true, true, true},
        {Fam::Kora, 18, 1, false, true, true, true, false},
        {Fam::Kora, 9, 1, false, false, true, false, false},
        {Fam::Hpz, 16, 1, true, false, false, false, false},
        {Fam::Hpz, 6, 1, false, true, true, true, false},
        {Fam::Hpz, 1, 1, false, false, true, false, false},
        {Fam::Drx403, 73, 1, true, false, true, true, false}, // 9 | 64: special R2 rule
        {Fam::Drx403, 41, 3, false, true, true, true, false},
        {Fam::Drx403, 42, 3, false, true, true, false, false}, // Y with neutral
        {Fam::Drx403, 1, 1, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        KORATest t;
        setFamily(t, c.family);
        t.m_testType = c.code;
        t.m_numPhases = c.phases;
        EXPECT_EQ(t.IsDynamic(), c.dynamic) << c.code;
        EXPECT_EQ(t.IsStaticLtc(), c.staticLtc) << c.code;
        EXPECT_EQ(t.HasR1(), c.r1) << c.code;
        EXPECT_EQ(t.HasR2(), c.r2) << c.code;
        EXPECT_EQ(t.HasR3(), c.r3) << c.code;
    }
    KORATest t;
    setFamily(t, Fam::Drx403);
    // 75 is 64 + 11, and 11 is the Y without neutral. The predicate must look at the base type and
    // ignore the flag bit.
    t.m_testType = 75;
    EXPECT_TRUE(t.IsWyeNoNeutral());
    // 25 is 16 + 9, a delta with another flag bit set.
    t.m_testType = 25;
    EXPECT_TRUE(t.IsDelta());
    // Three phases alone do not bring an R2 channel: type 1 in mode 5 has none.
    t.m_numPhases = 3;
    t.m_testType = 1;
    t.m_drx403TestMode = 5;
    EXPECT_FALSE(t.HasR2());
}

TEST(SamplesPerSecond, DrxKoraLtc2000AndDefault) {
    KORATest t;
    t.m_testType = 4;
    EXPECT_EQ(t.SamplesPerSecond(), 2000);
    t.m_testType = 5;
    EXPECT_EQ(t.SamplesPerSecond(), 1000);
    // The DRX flag is decided before the type, so code 4 gives 83 here and not the 2000 it gives
    // above.
    t.m_isDRX = 1;
    t.m_testType = 4;
    EXPECT_EQ(t.SamplesPerSecond(), 83);
}

// Loading into a used record relies on this split: whatever came from the last file goes, the test
// type and the path stay.
TEST(Reset, ClearsLoadStateButKeepsTypeAndPaths) {
    KORATest t;
    t.m_testType = 19;
    t.m_filePath = "/x/y.test";
    t.m_company = "C";
    t.m_isDRX403 = true;
    t.m_numPhases = 3;
    t.m_numNeutral = 5;
    t.m_numReadings = 4;
    // Six bytes are one sample, so block, size and count agree before the reset.
    t.m_samples = std::make_unique<uint8_t[]>(6);
    t.m_samplesSize = 6;
    t.m_numSamples = 1;
    t.Reset();
    EXPECT_EQ(t.m_testType, 19u);
    EXPECT_EQ(t.m_filePath, "/x/y.test");
    EXPECT_TRUE(t.m_company.empty());
    EXPECT_FALSE(t.m_isDRX403);
    // Phase and neutral counts go back to 1, not 0, which is their value in a new record.
    EXPECT_EQ(t.m_numPhases, 1);
    EXPECT_EQ(t.m_numNeutral, 1);
    EXPECT_EQ(t.m_numReadings, 0);
    EXPECT_EQ(t.m_samples, nullptr);
    // With the block gone, asking for a sample must give 0 and not touch the null pointer.
    EXPECT_EQ(t.SampleResistance(0), 0);
}

// ReadingLabels makes one label for each reading, so the count is set first. It stays set in the
// record for later calls.
std::vector<std::string> labels(KORATest& t, int n) {
    t.m_numReadings = n;
    return t.ReadingLabels();
}

// Positions run from the highest lower tap through neutral to the highest raise tap, and the label
// follows from the index and the three counts.
TEST(ReadingLabels, SinglePhaseStaticLtcRunsLowerNeutralRaise) {
    KORATest t;
    t.m_testType = 17;
    t.m_numLower = t.m_numRaise = 16;
    t.m_numNeutral = 3;
    // 16 lower + 3 neutral + 16 raise = 35 readings. Indexes 0 to 15 are lower, 16 to 18 neutral
    // and 19 to 34 raise.
    const auto l = labels(t, 35);
    EXPECT_EQ(l[0], "16L");
    EXPECT_EQ(l[15], " 1L");
    EXPECT_EQ(l[16], "NL");
    EXPECT_EQ(l[17], " N");
    EXPECT_EQ(l[18], "NR");
    EXPECT_EQ(l[19], " 1R");
    EXPECT_EQ(l[34], "16R");

    // m_numRaise is still 16, but five readings end at the second raise position: 2 lower + 1
    // neutral + 2 raise.
    t.m_numLower = 2;
    t.m_numNeutral = 1;
    EXPECT_EQ(labels(t, 5), (std::vector<std::string>{" 2L", " 1L", " N", " 1R", " 2R"}));
    t.m_numLower = 0;
    // Five neutrals put two on each side of N, so they are numbered. With three there is one on
    // each side and the labels are plain NL and NR.
    t.m_numNeutral = 5;
    EXPECT_EQ(labels(t, 6), (std::vector<std::string>{"NL2", "NL1", " N", "NR1", "NR2", " 1R"}));
    // A neutral count read from a damaged file: its one neutral position is passed like any other.
    t.m_numNeutral = INT_MIN;
    // m_numLower is still 0, so the first reading is the neutral one, with an empty label, and the
    // second is already the first raise position.
    EXPECT_EQ(labels(t, 2), (std::vector<std::string>{"", " 1R"}));
}

TEST(ReadingLabels, ThreePhaseStaticLtcRepeatsEachPosition) {
    KORATest t;
    t.m_testType = 19;
    t.m_numPhases = 3;
    // Three readings share a position, one for each phase. Index 3 is position 3 / 3 = 1 and phase
    // 3 % 3 = 0, which gives 1R and A.
    const auto l = labels(t, 4);
    EXPECT_EQ(l, (std::vector<std::string>{" N  A", " N  B", " N  C", " 1R  A"}));
}

TEST(ReadingLabels, NumberedAndDrx403Forms) {
    KORATest t;
    t.m_testType = 1;
    EXPECT_EQ(labels(t, 2), (std::vector<std::string>{" 1  ", " 2  "}));
    t.m_numPhases = 3;
    // The number rises after each group of three phases, so the fourth reading is 2 A.
    EXPECT_EQ(labels(t, 4), (std::vector<std::string>{" 1  A", " 1  B", " 1  C", " 2  A"}));

    KORATest d;
    d.m_isDRX = 1;
    d.m_isDRX403 = true;
    // Type 9 is a delta, so the terminals are phase to phase. Type 10 below measures against the
    // neutral, shown as H/X0.
    d.m_testType = 9;
    d.m_numPhases = 3;
    EXPECT_EQ(labels(d, 2), (std::vector<std::string>{" 1  A H/X1 - H/X3", " 1  B H/X2 - H/X1"}));
    d.m_testType = 10;
    EXPECT_EQ(labels(d, 1)[0], " 1  A H/X1 - H/X0");
    // Mode 5 decides the terminal text before the type does: type 10 is still set, yet the label
    // is H3 - X3.
    d.m_drx403TestMode = 5;
    EXPECT_EQ(labels(d, 3)[2], " 1  C H3 - X3");
    // A single-phase DRX-403 label has no phase letter and shows the tap text in its place.
    d.m_numPhases = 1;
    d.m_drx403TestMode = 0;
    d.m_drx403Tap = "5R";
    EXPECT_EQ(labels(d, 1)[0], " 1  5R");
    // Mode 4 shows the terminals and leaves out the tap, although m_drx403Tap is still 5R.
    d.m_drx403TestMode = 4;
    EXPECT_EQ(labels(d, 1)[0], " 1  H1-X1");
    // 33 is 32 + 1, a static LTC type. The labels become tap positions, with the tap text after
    // each one.
    d.m_testType = 33;
    d.m_drx403TestMode = 0;
    d.m_numLower = 1;
    EXPECT_EQ(labels(d, 2), (std::vector<std::string>{" 1L 5R", " N 5R"}));
}

// CompleteReading fills the corrected values and the time label of one reading. RecomputeCorrected
// goes over the readings in use and obeys the correction flag.
TEST(Correction, CompleteReadingAndRecompute) {
    KORATest t;
    t.m_tempMeasured = 20;
    t.m_tempReference = 75;
    t.m_tempConstant = 234.5;
    t.m_interval = 1;
    t.m_readings[3].m_r1 = 1000;
    t.CompleteReading(3);
    // R x (Ts + Tk) / (Tm + Tk): 1000 x 309.5 / 254.5 is about 1216.1.
    EXPECT_DOUBLE_EQ(t.m_readings[3].m_r1s, 1000 * (75 + 234.5) / (20 + 234.5));
    // Interval 1 stands for 30 seconds, so the reading at index 3 is at 3 x 30 = 90 seconds.
    EXPECT_EQ(t.m_readings[3].m_timeLabel, "00:01:30");
    t.m_interval = 0;
    t.CompleteReading(3);
    // Interval 0 stands for a minute: 3 x 60 = 180 seconds.
    EXPECT_EQ(t.m_readings[3].m_timeLabel, "00:03:00");
    t.m_isHPZS2 = true;
    t.m_interval = 7;
    t.CompleteReading(3);
    // In the HPZ S2 family the interval is a number of seconds: 3 x 7 = 21.
    EXPECT_EQ(t.m_readings[3].m_timeLabel, "00:00:21");

    // RecomputeCorrected stops at m_numReadings. The calls above worked on index 3 with the count
    // still unset.
    t.m_numReadings = 1;
    t.m_readings[0].m_r2 = 41; // R x f and R x (Ts + Tk) / (Tm + Tk) differ in the last bit here
    t.m_tempConstant = 0;      // counts as copper
    t.RecomputeCorrected();
    EXPECT_EQ(t.m_readings[0].m_r2s, 0) << "changes nothing without correction";
    t.m_tempCorrection = true;
    t.RecomputeCorrected();
    // An exact comparison on purpose: the factor is formed first and then multiplied, and another
    // order would give a different last bit.
    EXPECT_EQ(t.m_readings[0].m_r2s, 41 * ((75 + 234.5) / (20 + 234.5)));
}

// Each group of three readings holds the measurements A, B and C between terminals in m_r1.
// DeriveWindings solves them for the single windings and puts the results in m_r2.
TEST(DeriveWindings, DeltaWyeAndNonPositiveDenominators) {
    KORATest t;
    t.m_isDRX = 1;
    t.m_isDRX403 = true;
    t.m_numPhases = 3;
    t.m_testType = 9; // delta
    t.m_numReadings = 6;
    const double abc[6] = {3, 4, 5, 1, 1, 2.1}; // second group: A + B < C with u > 0
    for (int i = 0; i < 6; ++i)
        t.m_readings[i].m_r1 = abc[i];
    t.DeriveWindings();
    // For 3, 4, 5 this is 47 - 25 = 22. The windings are then 22 / 6, 22 / 4 and 22 / 2, about
    // 3.67, 5.5 and 11.
    const double u = 3 * 4 + 4 * 5 + 5 * 3 - 0.5 * (9 + 16 + 25);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r2, u / (4 + 5 - 3));
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r2, u / (3 + 5 - 4));
    EXPECT_DOUBLE_EQ(t.m_readings[2].m_r2, u / (3 + 4 - 5));
    // u is 5.2 - 3.205 = 1.995, still positive. The first two denominators are 2.1, but the third
    // is 1 + 1 - 2.1 = -0.1, and that winding becomes 0 instead of a negative resistance.
    const double u2 = 1 + 2.1 + 2.1 - 0.5 * (1 + 1 + 2.1 * 2.1);
    EXPECT_DOUBLE_EQ(t.m_readings[3].m_r2, u2 / 2.1);
    EXPECT_EQ(t.m_readings[5].m_r2, 0) << "A + B - C is not positive";

    t.m_testType = 11; // Y without neutral
    t.m_tempCorrection = true;
    t.m_tempMeasured = 20;
    t.m_tempReference = 75;
    t.m_tempConstant = 234.5;
    t.DeriveWindings();
    // In a Y each measurement is the sum of two windings, so half of A + B - C is the winding A
    // and B share: (3 + 4 - 5) / 2 = 1. The other two come out as 3 and 2.
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r2, (3 + 4 - 5) / 2.0);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r2, (4 + 5 - 3) / 2.0);
    EXPECT_DOUBLE_EQ(t.m_readings[2].m_r2, (3 + 5 - 4) / 2.0);
    // The delta run left about 0.95 here. The 0 shows that an impossible result overwrites the old
    // value.
    EXPECT_EQ(t.m_readings[3].m_r2, 0) << "A + B - C negative";
    // The derived winding is 1.0, so its corrected value must equal Corrected(1.0).
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r2s, t.Corrected(1.0));

    t.m_testType = 1;
    t.DeriveWindings();
    // Type 1 needs no solving: the measured value itself becomes the winding, replacing the 2
    // derived above.
    EXPECT_EQ(t.m_readings[2].m_r2, 5);
}

// The count is separate from the block on purpose, so that a test can claim more samples than the
// bytes hold. The record owns its copy of the block.
void setSamples(KORATest& t, const std::vector<uint8_t>& block, int count) {
    t.m_samples = std::make_unique<uint8_t[]>(block.size());
    std::memcpy(t.m_samples.get(), block.data(), block.size());
    t.m_samplesSize = block.size();
    t.m_numSamples = count;
}

// A sample is three little-endian 16-bit words: motor current, resistance and current.
TEST(Samples, SixByteDecodingCapsSignAndClamp) {
    KORATest t;
    std::vector<uint8_t> block;
    auto add = [&](std::array<uint8_t, 6> s) { block.insert(block.end(), s.begin(), s.end()); };
    // The motor word 0x1234 has 0x234 = 564 in its low 12 bits and the power of two in the top
    // four: 564 x 2 / 1000000 = 0.001128. The current word 0x8010 is a sign bit and the magnitude
    // 16. Read as two's complement it would be -32752.
    add({0x34, 0x12, 0xFF, 0xFF, 16, 128});    // motor m=0x234 e=1; resistance capped; current -16
    // The resistance word is 0x1FFF. With the top three bits clear, the low 13 bits are the value
    // itself, 8191.
    add({0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0x7F}); // motor 4095*2^15; resistance 8191; current max
    setSamples(t, block, 2);
    EXPECT_DOUBLE_EQ(t.SampleMotorCurrent(0), 2 * 0x234 / 1000000.0);
    EXPECT_DOUBLE_EQ(t.SampleResistance(0), 100000000.0);
    EXPECT_DOUBLE_EQ(t.SampleCurrent(0), -16 * 0.0138);
    EXPECT_DOUBLE_EQ(t.SampleMotorCurrent(1), 4095.0 * 32768 / 1000000.0);
    EXPECT_DOUBLE_EQ(t.SampleResistance(1), 8191);
    EXPECT_DOUBLE_EQ(t.SampleCurrent(1), 32767 * 0.0138);
    // An index outside the samples is moved to the first or last one, so callers may pass a
    // position slightly off either end.
    EXPECT_DOUBLE_EQ(t.SampleResistance(-5), t.SampleResistance(0));
    EXPECT_DOUBLE_EQ(t.SampleResistance(99), t.SampleResistance(1));

    t.m_numSamples = 5; // more samples claimed than the block holds
    // Sample 4 would start at byte 24 of a 12-byte block. The size of the block is checked as well
    // as the count, and the result is 0.
    EXPECT_EQ(t.SampleResistance(4), 0);
    KORATest empty;
    empty.m_numSamples = 3;
    EXPECT_EQ(empty.SampleCurrent(1), 0);
    EXPECT_EQ(empty.SampleDrx(1), 0);
}

// A DRX block has an 8-byte head, then three bytes for each sample. The head ends with the scale,
// low byte first: 0x04B0 = 1200.
TEST(Samples, DrxDecodingAndCount) {
    KORATest t;
    t.m_isDRX = 1;
    std::vector<uint8_t> block = {0, 0, 0, 0, 0, 0, 0xB0, 0x04}; // scale 1200
    // The low ten bits are the value with 512 as zero and the two bits above them the range. 0x3FF
    // gives 1023 - 512 = 511, 0x700 gives range 1 with 256, and 0xD00 gives range 3 with -256.
    for (uint16_t w : {0x200, 0x3FF, 0x400 | 0x300, 0xC00 | 0x100}) {
        const auto s = fixtures::EncodeDrxSample(w, 0xAA);
        block.insert(block.end(), s.begin(), s.end());
    }
    // Three bytes of 255 end the samples, so the bytes 1, 2, 3 after them are not a fifth one.
    block.insert(block.end(), {255, 255, 255, 1, 2, 3});
    setSamples(t, block, 0);
    EXPECT_EQ(t.CountDrxSamples(block.size()), 4);
    EXPECT_EQ(t.m_drxScale, 1200);
    // Four samples at 83 a second are less than one whole second.
    EXPECT_EQ(t.m_durationSec, 0);
    EXPECT_DOUBLE_EQ(t.SampleDrx(0), 0);
    EXPECT_DOUBLE_EQ(t.SampleDrx(1), 511.0 * 1200 * 4 / 1000000.0);
    // Range 1 divides the scale by 120: 256 x 10 x 4 / 1000000 = 0.01024.
    EXPECT_DOUBLE_EQ(t.SampleDrx(2), 256.0 * (1200 / 120) * 4 / 1000000.0); // range 1
    EXPECT_DOUBLE_EQ(t.SampleDrx(3), -256.0 * 1200 * 4 / 1000000.0);        // range 3
    // A sample cut off by the end of the block is not counted.
    EXPECT_EQ(t.CountDrxSamples(8 + 3 + 2), 1);
}

// A dynamic test takes its ranges from the decoded samples, a static one from the resistance
// channels that its type and the correction flag show.
TEST(ComputeRanges, DynamicSpansSamplesStaticSpansShownReadings) {
    KORATest t;
    t.m_testType = 5;
    std::vector<uint8_t> block;
    for (auto v : {fixtures::SampleFromValues(5000, 10, 0), fixtures::SampleFromValues(90000, -2, 3),
                   fixtures::SampleFromValues(4000, 7, 1)}) {
        const auto s = fixtures::EncodeSample(v);
        block.insert(block.end(), s.begin(), s.end());
    }
    setSamples(t, block, 3);
    t.ComputeRanges();
    // The expected limits come from the decoded samples and not from the values above, because
    // encoding can round them.
    double lo = 1e300, hi = -1e300;
    for (int i = 0; i < 3; ++i) {
        lo = std::min(lo, t.SampleCurrent(i));
        hi = std::max(hi, t.SampleCurrent(i));
    }
    EXPECT_EQ(t.m_rangeCurrent, KORARange(lo, hi));
    EXPECT_EQ(t.m_rangeResistance, KORARange(t.SampleResistance(2), t.SampleResistance(1)));
    EXPECT_EQ(t.m_rangeMotor, KORARange(t.SampleMotorCurrent(0), t.SampleMotorCurrent(1)));

    // Any bytes, any count: the ranges are exactly the extremes of the decoded samples.
    for (int count : {1, 7, 8, 9, 17, 1001}) {
        KORATest r;
        r.m_testType = 4;
        std::vector<uint8_t> bytes(6 * std::size_t(count));
        // The seed depends on the count alone, so a failure repeats with the same bytes. The
        // unsigned arithmetic wraps by definition, and the shift takes the higher bits, which vary
        // better than the low ones.
        uint32_t seed = 12345u + unsigned(count);
        for (uint8_t& b : bytes)
            b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
        setSamples(r, bytes, count);
        r.ComputeRanges();
        KORARange cur{1e300, -1e300}, res = cur, motor = cur;
        for (int i = 0; i < count; ++i) {
            cur = {std::min(cur.first, r.SampleCurrent(i)), std::max(cur.second, r.SampleCurrent(i))};
            res = {std::min(res.first, r.SampleResistance(i)), std::max(res.second, r.SampleResistance(i))};
            motor = {std::min(motor.first, r.SampleMotorCurrent(i)),
                     std::max(motor.second, r.SampleMotorCurrent(i))};
        }
        EXPECT_EQ(r.m_rangeCurrent, cur) << count;
        EXPECT_EQ(r.m_rangeResistance, res) << count;
        EXPECT_EQ(r.m_rangeMotor, motor) << count;
    }

    KORATest s;
    // Type 2 shows R1 and R2. Reading 1 has no R2, so the low end is 0, and the corrected 99 must
    // not lift the high end above 70.
    s.m_testType = 2;
    s.m_numReadings = 2;
    s.m_readings[0].m_r1 = 50;
    s.m_readings[0].m_r2 = 10;
    s.m_readings[0].m_r3 = 1; // no R3 channel: ignored
    s.m_readings[1].m_r1 = 70;
    s.m_readings[1].m_r2s = 99; // shown only with correction
    s.ComputeRanges();
    EXPECT_EQ(s.m_rangeResistance, KORARange(0, 70));
    EXPECT_EQ(s.m_rangeCurrent, KORARange(0, 0));
    s.m_numReadings = 0;
    s.ComputeRanges();
    // Without readings both ends are set to -999, so the range of the last computation does not
    // remain.
    EXPECT_EQ(s.m_rangeResistance, KORARange(-999, -999));
}
} // namespace
