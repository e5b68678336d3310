// The instrument's binary test image.
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
using fixtures::Family;
using fixtures::ImageBuilder;

// Returns the loader's verdict so that a test can assert it. Family flags such as m_isDRX go on
// the record before this call.
bool load(KORATest& t, const std::vector<uint8_t>& image) {
    return t.LoadFromImage(image.data(), image.size());
}

TEST(Image, KoraStaticHeaderAndReadings) {
    KORATest t;
    ASSERT_TRUE(load(t, fixtures::SampleStaticImage(3)));
    EXPECT_EQ(t.m_testType, 19u);
    EXPECT_EQ(t.m_numReadings, 3);
    EXPECT_EQ(t.m_company, "Talvoric Power      ") << "20 bytes, blank padding kept";
    EXPECT_EQ(t.m_operator, "J. Smith            ");
    EXPECT_EQ(t.m_testDate, "Mar 05, 2015");
    EXPECT_EQ(t.m_testTime, "10:41 AM");
    EXPECT_DOUBLE_EQ(t.m_tempMeasured, 20);
    EXPECT_DOUBLE_EQ(t.m_tempReference, 75);
    EXPECT_DOUBLE_EQ(t.m_tempConstant, 234.5);
    EXPECT_TRUE(t.m_tempCorrection);
    EXPECT_EQ(t.m_numRaise, 1);
    EXPECT_EQ(t.m_numLower, 1);
    EXPECT_EQ(t.m_numNeutral, 1);
    EXPECT_EQ(t.m_interval, 1);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_current, 1201);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r1, 5250);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r2, 5350);
    EXPECT_DOUBLE_EQ(t.m_readings[2].m_r3, 5700);
    // The reading corrected from the measured 20 to the reference 75 degrees: 5500 * 309.5 /
    // 254.5, about 6688.6.
    EXPECT_DOUBLE_EQ(t.m_readings[2].m_r1s, 5500 * (75 + 234.5) / (20 + 234.5));
    EXPECT_EQ(t.m_readings[2].m_timeLabel, "00:01:00");
    // One raise, one lower and one neutral position account for the three labels, in tap order
    // from lower through neutral to raise.
    EXPECT_EQ(t.ReadingLabels(), (std::vector<std::string>{" 1L", " N", " 1R"}));
}

// 16777217 is 2^24 + 1, the first whole number a float can't hold, so it comes back as 16777216.
// Expectations on other readings must use values that survive this.
TEST(Image, ValuesPassThroughSinglePrecision) {
    KORATest t;
    load(t, ImageBuilder(Family::Kora).type(1).reading({0, 16777217, 0, 0}).bytes());
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r1, 16777216);
}

// Bytes 184 and 185 form a word, low byte first: 0x031E is 798, which reads as 19.8. That fits ten
// steps per degree with 600 as zero: (798 - 600) / 10. The count of 200 is cut to 120, so index
// 119 is the last reading.
TEST(Image, ReadingCountCappedAndTemperatureWords) {
    KORATest t;
    auto image = ImageBuilder(Family::Kora).type(1).readingCount(200).byte(184, 0x1E).byte(185, 0x03).bytes();
    ASSERT_TRUE(load(t, image));
    EXPECT_EQ(t.m_numReadings, 120);
    EXPECT_DOUBLE_EQ(t.m_tempMeasured, 19.8);
    EXPECT_EQ(t.m_readings[119].m_r1, 0) << "readings past the image read as zeros";

    // Without temperatures the measured value is 0 and the correction is off, so 0 here doesn't
    // mean a reading taken at zero degrees.
    KORATest none;
    load(none, ImageBuilder(Family::Kora).type(1).noTemperatures().bytes());
    EXPECT_EQ(none.m_tempMeasured, 0);
    EXPECT_FALSE(none.m_tempCorrection);
}

TEST(Image, DatesAreClampedAndNeverRolledOver) {
    struct Case {
        fixtures::Stamp stamp;
        const char* date;
        const char* time;
    };
    // A field out of range falls back to its lowest value, not its nearest: month 13 gives Jan,
    // day 0 gives 01, hour 24 gives 12 AM and minute 60 gives 00. The day isn't checked against
    // the month, so Feb 30 stays as stored.
    const Case cases[] = {
        {{2, 30, 2016, 24, 5, 0}, "Feb 30, 2016", "12:05 AM"},
        {{13, 0, 2020, 23, 60, 99}, "Jan 01, 2020", "11:00 PM"},
        {{12, 31, 2099, 12, 59, 59}, "Dec 31, 2099", "12:59 PM"},
    };
    for (const Case& c : cases) {
        KORATest t;
        load(t, ImageBuilder(Family::Kora).type(1).date(c.stamp).bytes());
        EXPECT_EQ(t.m_testDate, c.date);
        EXPECT_EQ(t.m_testTime, c.time);
    }
    // Bytes that can't be a month or an hour must still end in a printable name and hour. Only
    // those parts are compared, as the rest comes from the builder's own date.
    KORATest bad;
    load(bad, ImageBuilder(Family::Kora).type(1).byte(16, 0xFF).byte(19, 0x9A).bytes());
    EXPECT_EQ(bad.m_testDate.substr(0, 3), "Jan");
    EXPECT_EQ(bad.m_testTime.substr(0, 2), "12");
}

TEST(Image, DrxAndDrx403Readings) {
    KORATest drx;
    drx.m_isDRX = 1;
    load(drx,
         ImageBuilder(Family::Drx).type(2).reading({2.5, 1500, 1600, 0}).reading({5, 10, 20, 0}).bytes());
    EXPECT_NEAR(drx.m_readings[0].m_current, 2.5, 1e-6);
    EXPECT_DOUBLE_EQ(drx.m_readings[1].m_r2, 20);

    // The five types all have bit 8 set (41 is 32 + 8 + 1), so three phases are expected for each.
    // Only type 41 keeps the second resistance; the others must read it as 0 although the image
    // holds 200.
    for (unsigned type : {10u, 26u, 42u, 74u, 41u}) {
        KORATest t;
        t.m_isDRX = 1;
        t.m_isDRX403 = true;
        load(t, ImageBuilder(Family::Drx403).type(type).reading({1, 100, 200, 0}).bytes());
        EXPECT_EQ(t.m_readings[0].m_r2, type == 41 ? 200 : 0) << type;
        EXPECT_EQ(t.m_numPhases, (type & 8) ? 3 : 1) << type;
        EXPECT_DOUBLE_EQ(t.m_readings[0].m_r1, 100);
    }
}

TEST(Image, DryingLogTakesTheLastEntrysDateAndStopsAtTheEnd) {
    KORATest t;
    ASSERT_TRUE(load(t, fixtures::SampleDryingLogImage(3)));
    // ASSERT rather than EXPECT, because the lines below index entry 2 and would run past a
    // shorter log.
    ASSERT_EQ(t.m_dryingLog.size(), 3u);
    EXPECT_EQ(t.m_dryingLog[2].m_value1, 2);
    EXPECT_EQ(t.m_dryingLog[2].m_value2, 1020u);
    EXPECT_EQ(t.m_dryingLog[2].m_value3, 7);
    EXPECT_EQ(t.m_testDate, "Apr 03, 2016");
    EXPECT_EQ(t.m_testTime, "10:15 AM");

    // No zero entry before the end of the image: the log ends with the loaded bytes.
    auto image = ImageBuilder(Family::Kora).type(32).appendBytes(std::vector<uint8_t>(40, 0x11)).bytes();
    // The 40 appended bytes are all 0x11, so no entry is zero and only the loaded size can end the
    // log.
    KORATest u;
    ASSERT_TRUE(load(u, image));
    EXPECT_EQ(u.m_dryingLog.size(), 3u);
}

TEST(Image, HpzHeaderFloatsAndPositions) {
    KORATest t;
    t.m_isHPZS2 = true;
    ASSERT_TRUE(load(t, fixtures::SampleHpzImage(2)));
    EXPECT_EQ(t.m_testType, 2u);
    EXPECT_EQ(t.m_numReadings, 2);
    // This family stores ohms, and the record holds micro-ohms: 0.0125 * 1000000 = 12500. The
    // comparison is exact, so the conversion may leave no single-precision residue.
    EXPECT_EQ(t.m_readings[0].m_r1, 12500) << "R1 = 0.0125 ohms";
    EXPECT_EQ(t.m_readings[1].m_r2, 13100);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_current, 6);
    EXPECT_EQ(t.m_interval, 10);
    // With an interval of 10 the second reading falls ten seconds after the first, which sits at
    // zero.
    EXPECT_EQ(t.m_readings[1].m_timeLabel, "00:00:10");
    EXPECT_TRUE(t.m_tempCorrection);
    EXPECT_EQ(t.m_numRaise, 0) << "255: no positions given";
    EXPECT_EQ(t.m_numNeutral, 0);

    // The opposite case to the sample above: positions given, temperatures missing. Neither may
    // depend on the other.
    KORATest p;
    p.m_isHPZS2 = true;
    load(p, ImageBuilder(Family::HpzS2).type(5).noTemperatures().positions(8, 3).bytes());
    EXPECT_FALSE(p.m_tempCorrection);
    EXPECT_EQ(p.m_numRaise, 8);
    EXPECT_EQ(p.m_numNeutral, 3);
}

// 255 bytes is too few and one byte more than kImageSize is too many; both are refused.
TEST(Image, SizeLimitsAndTheImageBufferIsCleared) {
    KORATest t;
    std::vector<uint8_t> tooShort(255, 1);
    EXPECT_FALSE(load(t, tooShort));
    std::vector<uint8_t> tooLong(kImageSize + 1, 0);
    EXPECT_FALSE(load(t, tooLong));

    KORATest reused;
    ASSERT_TRUE(load(reused, fixtures::SampleStaticImage(3)));
    reused.Reset();
    // The second image announces three readings but supplies no reading data, so a nonzero
    // resistance could only come from the first load.
    ASSERT_TRUE(load(reused, ImageBuilder(Family::Kora).type(19).readingCount(3).bytes()));
    EXPECT_EQ(reused.m_readings[2].m_r1, 0) << "no readings left over from the earlier image";
}

TEST(Image, DynamicSampleBlockAndRecordSeconds) {
    KORATest t;
    ASSERT_TRUE(load(t, fixtures::SampleDynamicImage(2500)));
    EXPECT_TRUE(t.IsDynamic());
    // The duration is in whole seconds: 2500 samples at 1000 a second give 2, with the half second
    // dropped.
    EXPECT_EQ(t.m_numSamples, 2500);
    EXPECT_EQ(t.m_durationSec, 2);
    EXPECT_FALSE(t.m_tempCorrection);

    KORATest limited;
    // The limit has to be set before the load. One second keeps 1000 of the 2500 samples.
    limited.m_recordSeconds = 1;
    ASSERT_TRUE(load(limited, fixtures::SampleDynamicImage(2500)));
    EXPECT_EQ(limited.m_numSamples, 1000);

    KORATest drx;
    drx.m_isDRX = 1;
    ASSERT_TRUE(load(drx, fixtures::SampleDrxDynamicImage(200, 1200)));
    // DRX samples come at 100 a second, so 200 of them also last two seconds.
    EXPECT_EQ(drx.m_numSamples, 200);
    EXPECT_EQ(drx.m_durationSec, 2);
    EXPECT_EQ(drx.m_drxScale, 1200);
    EXPECT_DOUBLE_EQ(drx.SampleDrx(100), 0) << "w = 0x200";
}

TEST(Image, KeyTextOfSeriesOneMeters) {
    KORATest t;
    // With this flag the bytes given to LoadFromImage are taken as text, and the whole of it is
    // kept in m_instrumentText beside the parsed readings.
    t.m_isTextTest = true;
    const std::string text = fixtures::SampleKeyText();
    ASSERT_TRUE(t.LoadFromImage(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(t.m_numReadings, 2);
    EXPECT_EQ(t.m_instrumentText, text);
}

TEST(WriteImageHeader, TextsCutToTwentyAndTsEncoded) {
    KORATest t;
    load(t, fixtures::SampleStaticImage(1));
    t.m_company = "A company name of 25 chr";
    t.m_kva = "9";
    t.m_tempReference = 23.45;
    t.WriteImageHeader();
    // The name has 24 characters and loses its last four. The field is a fixed 20 bytes, so a
    // longer copy would overwrite what follows it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&t.m_image[22]), 20), "A company name of 25");
    // A short text is filled with blanks, so nothing of the previous, longer value stays behind.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&t.m_image[142]), 20), "9" + std::string(19, ' '));
    // The reference temperature is written low byte first, on the scale the loader reads: 23.45 *
    // 10 + 600 = 834.5, cut to 834. A temperature far below the scale is held at 0 instead of
    // wrapping round.
    EXPECT_EQ(t.m_image[186] | t.m_image[187] << 8, 834);
    t.m_tempReference = -1e9;
    t.WriteImageHeader();
    EXPECT_EQ(t.m_image[186] | t.m_image[187] << 8, 0);

    KORATest h;
    h.m_isHPZS2 = true;
    load(h, fixtures::SampleHpzImage(1));
    h.m_station = "S";
    h.m_tempReference = 40.5;
    h.WriteImageHeader();
    EXPECT_EQ(h.m_image[32], 'S');
    // Here the header holds a float, copied out with memcpy because a byte buffer can't be read
    // through a float pointer. 40.5 is exact in single precision, so plain equality works.
    float ts;
    std::memcpy(&ts, &h.m_image[176], 4);
    EXPECT_EQ(ts, 40.5f);
}
} // namespace
