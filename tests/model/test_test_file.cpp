// Test files on disk: the test data file in every version, raw image files, text files, hostile
// files and the atomic replace.
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace {
using fixtures::Family;
using fixtures::ImageBuilder;
using fixtures::TestFileBuilder;

// GoogleTest makes a new fixture object for each test, so each test has a folder of its own and
// may reuse file names.
class TestFile : public ::testing::Test {
protected:
    fixtures::TempDir dir;

    // Returns the full path, so the call can stand directly inside LoadFromFile.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.file(name);
        fixtures::WriteFile(path, bytes);
        return path;
    }
    std::string write(const std::string& name, const std::string& text) {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Saves `t`, loads the file into a new record.
    std::unique_ptr<KORATest> roundTrip(KORATest& t, const std::string& name = "round.test") {
        // EXPECT and not ASSERT: the fatal macros return without a value and do not compile in a
        // function that returns one. After a failed save the load still runs and reports its own
        // failure.
        EXPECT_TRUE(t.SaveToFile(dir.file(name)));
        auto back = std::make_unique<KORATest>();
        EXPECT_TRUE(back->LoadFromFile(dir.file(name)));
        return back;
    }
};

// Compares the measured values and time labels, not the corrected ones. A failed ASSERT leaves
// only this function, and the calling test goes on.
void expectSameReadings(const KORATest& a, const KORATest& b) {
    ASSERT_EQ(a.m_numReadings, b.m_numReadings);
    for (int i = 0; i < a.m_numReadings; ++i) {
        EXPECT_DOUBLE_EQ(a.m_readings[i].m_r1, b.m_readings[i].m_r1) << i;
        EXPECT_DOUBLE_EQ(a.m_readings[i].m_r2, b.m_readings[i].m_r2) << i;
        EXPECT_DOUBLE_EQ(a.m_readings[i].m_r3, b.m_readings[i].m_r3) << i;
        EXPECT_DOUBLE_EQ(a.m_readings[i].m_current, b.m_readings[i].m_current) << i;
        EXPECT_EQ(a.m_readings[i].m_timeLabel, b.m_readings[i].m_timeLabel) << i;
    }
}

TEST_F(TestFile, StaticImageRoundTripKeepsEditsAndComment) {
    KORATest t;
    ASSERT_TRUE(
        t.LoadFromImage(fixtures::SampleStaticImage(3).data(), fixtures::SampleStaticImage(3).size()));
    t.m_company = "Edited";
    t.m_comment = "a\tb\tc\t";
    t.m_tempReference = 60;
    auto back = roundTrip(t);
    // m_fileName is the last part of the path, m_filePath the whole of it. Both are set by
    // loading.
    EXPECT_EQ(back->m_fileName, "round.test");
    EXPECT_EQ(back->m_filePath, dir.file("round.test"));
    // The header field has a fixed width of 20, so a shorter value comes back padded with spaces.
    EXPECT_EQ(back->m_company, "Edited              ");
    EXPECT_EQ(back->m_station, t.m_station);
    EXPECT_EQ(back->m_comment, "a\tb\tc\t");
    EXPECT_DOUBLE_EQ(back->m_tempReference, 60);
    EXPECT_EQ(back->m_testDate, t.m_testDate);
    EXPECT_EQ(back->m_testTime, t.m_testTime);
    EXPECT_EQ(back->TestTypeName(), "V1,V2,V3 Static LTC Test");
    expectSameReadings(t, *back);
    // The range covers corrected and measured values alike, so its upper end is the larger of the
    // two for the last reading.
    EXPECT_EQ(back->m_rangeResistance.second, std::max(back->m_readings[2].m_r3s, back->m_readings[2].m_r3));
}

// 100 KORA readings (32 bytes each) and 150 log entries run past the 2304-byte header area.
TEST_F(TestFile, ReadingsAndLogEntriesPastTheHeaderAreaSurviveSaveAndRawFiles) {
    // 100 x 32 = 3200 bytes of readings alone exceed the area, so a save that wrote only the first
    // 2304 bytes would lose the last ones.
    ImageBuilder kora(Family::Kora);
    kora.type(3);
    for (int i = 0; i < 100; ++i)
        kora.reading({0, 1000.0 + i, 2000.0 + i, 3000.0 + i});
    ImageBuilder log(Family::Kora);
    log.type(32);
    for (int i = 0; i < 150; ++i)
        log.logEntry({1, 2, 2026, 10, 0, 0}, uint16_t(i), uint32_t(5000 + i), 7);

    // Both images go through the same checks. The one without log entries skips the look at the
    // last entry, since back() on an empty vector is undefined.
    for (const std::vector<uint8_t>& image : {kora.bytes(), log.bytes()}) {
        KORATest t;
        ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
        auto back = roundTrip(t);
        expectSameReadings(t, *back);
        ASSERT_EQ(back->m_dryingLog.size(), t.m_dryingLog.size());
        if (!t.m_dryingLog.empty()) {
            // The last of the 150 entries has 5000 + 149, so the end of the log was kept.
            EXPECT_EQ(back->m_dryingLog.back().m_value2, 5149u);
        }

        KORATest raw;
        // The same image behind a plain family prefix, without the test file's header, must load
        // to the same record.
        ASSERT_TRUE(raw.LoadFromFile(write("raw.tst-kora", fixtures::RawImageFile("KORA", image))));
        expectSameReadings(t, raw);
        EXPECT_EQ(raw.m_dryingLog.size(), t.m_dryingLog.size());
    }
}

TEST_F(TestFile, DynamicRoundTripWithDataPointsAndWholeSeconds) {
    // 10500 samples at 1000 a second are ten and a half seconds.
    auto image = fixtures::SampleDynamicImage(10500);
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    t.m_numDataPoints = 2;
    t.m_dataPoints[0] = {1.25, 5000, "first", 10, 0.5};
    t.m_dataPoints[1] = {2.5, 9000, "", -1, 2};
    t.m_comment = "not stored for dynamic tests";
    auto back = roundTrip(t, "dyn.tst-kora");
    // The last 500 samples make no full second and are not saved. The record in memory still has
    // them.
    EXPECT_EQ(back->m_numSamples, 10000) << "cut to whole seconds";
    EXPECT_EQ(back->m_durationSec, 10);
    // First, middle and last sample kept. They are compared exactly, because the six bytes are
    // stored and not the decoded numbers.
    for (int i : {0, 4321, 9999}) {
        EXPECT_EQ(back->SampleResistance(i), t.SampleResistance(i));
        EXPECT_EQ(back->SampleCurrent(i), t.SampleCurrent(i));
        EXPECT_EQ(back->SampleMotorCurrent(i), t.SampleMotorCurrent(i));
    }
    ASSERT_EQ(back->m_numDataPoints, 2);
    EXPECT_EQ(back->m_dataPoints[0].m_comment, "first");
    EXPECT_DOUBLE_EQ(back->m_dataPoints[1].m_current, -1);
    EXPECT_DOUBLE_EQ(back->m_dataPoints[1].m_motorCurrent, 2);
    // A dynamic file does not carry the record's comment. The comments of the data points are
    // stored with the points.
    EXPECT_TRUE(back->m_comment.empty());
    EXPECT_EQ(back->m_rangeResistance, KORARange(5000, 10500));
    EXPECT_EQ(back->m_rangeMotor.second, back->SampleMotorCurrent(2200));
}

TEST_F(TestFile, OtherFamiliesRoundTrip) {
    KORATest drx;
    // The family flags are set before LoadFromImage, because they decide how the image bytes are
    // read. After the round trip a fresh record must get them from the file.
    drx.m_isDRX = 1;
    auto drxImage = fixtures::SampleDrxDynamicImage(300, 960);
    ASSERT_TRUE(drx.LoadFromImage(drxImage.data(), drxImage.size()));
    auto drxBack = roundTrip(drx, "drx.test");
    EXPECT_EQ(drxBack->m_isDRX, 1);
    // 300 samples at 83 a second are about 3.6 seconds. All of them come back, so DRX samples are
    // not cut to whole seconds.
    EXPECT_EQ(drxBack->m_numSamples, 300);
    EXPECT_EQ(drxBack->m_drxScale, 960);
    EXPECT_EQ(drxBack->SampleDrx(150), drx.SampleDrx(150));

    KORATest hpz;
    hpz.m_isHPZS2 = true;
    auto hpzImage = fixtures::SampleHpzImage(3);
    ASSERT_TRUE(hpz.LoadFromImage(hpzImage.data(), hpzImage.size()));
    auto hpzBack = roundTrip(hpz, "hpz.test");
    EXPECT_TRUE(hpzBack->m_isHPZS2);
    expectSameReadings(hpz, *hpzBack);

    KORATest d403;
    // Both flags are needed for a DRX-403 record, as the family counts as DRX too.
    d403.m_isDRX = 1;
    d403.m_isDRX403 = true;
    auto d403Image = fixtures::SampleDrx403Image(2);
    ASSERT_TRUE(d403.LoadFromImage(d403Image.data(), d403Image.size()));
    auto d403Back = roundTrip(d403, "d403.test");
    EXPECT_TRUE(d403Back->m_isDRX403);
    EXPECT_EQ(d403Back->m_numPhases, 3);
    expectSameReadings(d403, *d403Back);

    KORATest log;
    auto logImage = fixtures::SampleDryingLogImage(5);
    ASSERT_TRUE(log.LoadFromImage(logImage.data(), logImage.size()));
    auto logBack = roundTrip(log, "DryingRun.test");
    ASSERT_EQ(logBack->m_dryingLog.size(), 5u);
    EXPECT_EQ(logBack->m_dryingLog[4].m_value2, 1040u);
    EXPECT_EQ(logBack->m_testDate, log.m_testDate);
}

TEST_F(TestFile, TextTestsRoundTripAsPatchedText) {
    KORATest key;
    // The flag makes LoadFromImage take the bytes as text and not as a binary image.
    key.m_isTextTest = true;
    const std::string keyText = fixtures::SampleKeyText();
    key.LoadFromImage(reinterpret_cast<const uint8_t*>(keyText.data()), keyText.size());
    key.m_company = "Longer company name";
    auto keyBack = roundTrip(key, "hpz1.test");
    // 19 characters and one space: the patched text holds the padded value, and parsing keeps the
    // padding.
    EXPECT_EQ(keyBack->m_company, "Longer company name ");
    expectSameReadings(key, *keyBack);
    const auto bytes = fixtures::ReadFile(dir.file("hpz1.test"));
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes[32], 1) << "text flag";
    // The length is stored low byte first. The top byte is widened to unsigned before the shift,
    // since a value of 128 or more shifted by 24 would not fit a signed int.
    const uint32_t length = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t(bytes[43]) << 24;
    EXPECT_EQ(length, key.m_instrumentText.size()) << "the patched text's own length";
    // 40 bytes of header and 4 of length, then the text and nothing more. No image or comment
    // block follows it.
    EXPECT_EQ(bytes.size(), 44 + length);

    // A report text file from the static run (CR CR LF line ends) saved and read back.
    std::string report = fixtures::SampleReportText();
    std::string onDisk;
    // Puts a CR before each LF. Where the text already ends its lines with CR LF, the file gets CR
    // CR LF.
    for (char c : report)
        onDisk += c == '\n' ? std::string("\r\n") : std::string(1, c == '\r' ? '\r' : c);
    KORATest text;
    ASSERT_TRUE(text.LoadFromFile(write("7.tst-kora", onDisk)));
    EXPECT_TRUE(text.m_isTextTest);
    EXPECT_EQ(text.m_numReadings, 3);
    EXPECT_GT(text.m_rangeResistance.second, 0);
    text.m_comment = "n1\t";
    auto textBack = roundTrip(text, "7.test");
    expectSameReadings(text, *textBack);
    EXPECT_EQ(textBack->m_comment, "n1\t");
    EXPECT_EQ(textBack->m_company, "Talvoric Power      ");
}

TEST_F(TestFile, SeriesTwoTextKeepsInstrumentTextInFullForm) {
    KORATest t;
    std::string text = fixtures::SampleReportText();
    // Both strings have nine characters, so the columns of the title line do not move.
    text.replace(text.find("SERIES(1)"), 9, "SERIES(2)");
    ASSERT_EQ(t.ParseReportText(text), 1);
    // Series 2 is not a text test, so the file gets the full form: the header block as well as the
    // instrument text.
    ASSERT_FALSE(t.m_isTextTest);
    t.m_operator = "K. Jones";
    auto back = roundTrip(t);
    EXPECT_TRUE(back->m_hasInstrumentText);
    // The text was never patched here and still has the old operator. The new one can only come
    // from the header block, which therefore has to win.
    EXPECT_EQ(back->m_operator, "K. Jones") << "the header block replaces the text's values";
    expectSameReadings(t, *back);
}

TEST_F(TestFile, KindIsDecidedByContent) {
    const auto image = fixtures::SampleStaticImage(2);
    // One record is used for all the files below, so each load must also clear the kind and family
    // flags of the load before it.
    KORATest t;
    ASSERT_TRUE(t.LoadFromFile(write("raw.tst-kora", fixtures::RawImageFile("KORA", image))));
    EXPECT_TRUE(t.m_isRawImageFile);
    EXPECT_EQ(t.m_numReadings, 2);

    // Same extension as the raw file apart from case, but the content starts like a test data
    // file, so it is not marked as a raw image.
    ASSERT_TRUE(t.LoadFromFile(write("a.TST-KORA", TestFileBuilder(7).image(image).bytes())));
    EXPECT_FALSE(t.m_isRawImageFile);
    EXPECT_EQ(t.m_numReadings, 2);

    // "DRX " is not among the prefixes that mark a binary .tst-kora file: it is read as text.
    ASSERT_TRUE(t.LoadFromFile(write("drx.tst-kora", fixtures::RawImageFile("DRX ", image))));
    EXPECT_TRUE(t.m_isTextTest);
    EXPECT_EQ(t.m_numReadings, 0);

    // The same bytes as above under another extension are a DRX image. The prefix "DRX " gives
    // plain DRX, and "DRX-" below gives DRX-403.
    ASSERT_TRUE(t.LoadFromFile(write("drx.test", fixtures::RawImageFile("DRX ", image))));
    EXPECT_EQ(t.m_isDRX, 1);
    EXPECT_FALSE(t.m_isDRX403);
    ASSERT_TRUE(t.LoadFromFile(write("d403.test", fixtures::RawImageFile("DRX-", image))));
    EXPECT_TRUE(t.m_isDRX403);
    ASSERT_TRUE(
        t.LoadFromFile(write("hpz.raw", fixtures::RawImageFile("HPZ-10P S2", fixtures::SampleHpzImage(2)))));
    EXPECT_TRUE(t.m_isHPZS2);
    EXPECT_NEAR(t.m_readings[0].m_r1, 12500, 1e-3);

    t.m_company = "stale";
    // Report text under the .test extension is refused. The old company must be gone all the same,
    // so a caller can't show data of the previous test for a file that failed.
    EXPECT_FALSE(t.LoadFromFile(write("text.test", fixtures::SampleReportText())));
    EXPECT_TRUE(t.m_company.empty()) << "a refused file leaves a reset record";
    EXPECT_FALSE(t.LoadFromFile(dir.file("missing.test")));
    // The path of a folder fails like a missing file.
    EXPECT_FALSE(t.LoadFromFile(dir.path()));
}

TEST_F(TestFile, EveryVersionReads) {
    const auto image = fixtures::SampleStaticImage(2);
    for (uint32_t version = 1; version <= 7; ++version) {
        KORATest t;
        TestFileBuilder b(version);
        b.image(image).comment("c\t");
        ASSERT_TRUE(t.LoadFromFile(write("v.test", b.bytes()))) << version;
        EXPECT_EQ(t.m_numReadings, 2) << version;
        EXPECT_EQ(t.m_company, "Talvoric Power      ") << version;
        // Version 1 has no comment field, so the comment given to the builder must not appear.
        EXPECT_EQ(t.m_comment, version > 1 ? "c\t" : "") << version;
    }
    // Version 5 data points carry no currents.
    auto dynamic = fixtures::SampleDynamicImage(1000);
    // In a dynamic image the samples start at byte 256, right after the header.
    std::vector<uint8_t> samples(dynamic.begin() + 256, dynamic.end());
    // The point is built with currents 3 and 4, but in version 5 they have no place in the file
    // and load as 0.
    auto v5 = TestFileBuilder(5).image(dynamic).samples(samples).dataPoint({0.5, 5000, "dp", 3, 4}).bytes();
    KORATest t;
    ASSERT_TRUE(t.LoadFromFile(write("v5.test", v5)));
    ASSERT_EQ(t.m_numDataPoints, 1);
    EXPECT_EQ(t.m_dataPoints[0].m_comment, "dp");
    EXPECT_EQ(t.m_dataPoints[0].m_current, 0);
    EXPECT_EQ(t.m_dataPoints[0].m_motorCurrent, 0);
    EXPECT_EQ(t.m_numSamples, 1000);
}

TEST_F(TestFile, HostileLengthsAreClampedToTheFile) {
    const auto image = fixtures::SampleDynamicImage(1000);
    std::vector<uint8_t> samples(image.begin() + 256, image.end());
    // Sample length 4 GiB - 1, comment length 4 GiB - 1, data-point count 4 G.
    auto bytes =
        TestFileBuilder(7).image(image).samples(samples).dataPoint({1, 2, "x", 3, 4}).comment("c").bytes();
    // Bytes 20 to 23 hold the position of the data points. It is taken from a well-formed file, so
    // the test can overwrite fields inside that block.
    const uint32_t dataPointOffset = bytes[20] | bytes[21] << 8 | bytes[22] << 16 | uint32_t(bytes[23]) << 24;
    TestFileBuilder hostile(7);
    hostile.image(image)
        .samples(samples)
        .dataPoint({1, 2, "x", 3, 4})
        .word(24, 0xFFFFFFFF)
        .word(8, 0xFFFFFFFF);
    hostile.word(dataPointOffset, 0xFFFFFFFF).word(dataPointOffset + 20, 0xFFFFFFF0);
    KORATest t;
    ASSERT_TRUE(t.LoadFromFile(write("hostile.test", hostile.bytes())));
    EXPECT_EQ(t.m_numSamples, 1000) << "the sample block runs to the end of the file";
    EXPECT_LE(t.m_samplesSize, bytes.size());
    // The count claims about four billion points. It is cut to the capacity of the record before
    // any point is stored.
    EXPECT_EQ(t.m_numDataPoints, kMaxDataPoints);

    // Text form whose length runs past the end; offsets beyond the file.
    auto text = TestFileBuilder(7)
                    .text(fixtures::SampleKeyText())
                    .word(40, 0x7FFFFFFF)
                    .word(8, 100)
                    .word(12, 0xFFFFFF00);
    ASSERT_TRUE(t.LoadFromFile(write("text.test", text.bytes())));
    // The text length is cut to what the file holds, so the whole text is still parsed. The
    // comment position lies beyond the file, which gives an empty comment and not a failed load.
    EXPECT_EQ(t.m_numReadings, 2);
    EXPECT_TRUE(t.m_comment.empty());

    // Truncated in the middle of the image header area: missing bytes read as zeros.
    auto cut = TestFileBuilder(7).image(fixtures::SampleStaticImage(3)).bytes();
    // 40 bytes of header, 4 of length and 300 of the image. The image header and the first reading
    // survive, the third reading does not.
    cut.resize(40 + 4 + 300);
    ASSERT_TRUE(t.LoadFromFile(write("cut.test", cut)));
    // The count comes from the image header, so there are three readings although the last one has
    // no bytes and reads as 0.
    EXPECT_EQ(t.m_numReadings, 3);
    EXPECT_EQ(t.m_readings[0].m_r1, 5000);
    EXPECT_EQ(t.m_readings[2].m_r1, 0);

    for (std::size_t size : {0, 3, 4, 8, 39}) {
        auto header = TestFileBuilder(7).bytes();
        header.resize(size);
        KORATest s;
        // The first four bytes are enough to recognise the file, and the rest of the header may be
        // missing. With 0 or 3 bytes the load fails.
        EXPECT_EQ(s.LoadFromFile(write("short.test", header)), size >= 4) << size;
    }
}

TEST_F(TestFile, SavedBytesFollowTheFileLayout) {
    // The writer and the fixture builder are written independently from the layout.
    const auto dynamic = fixtures::SampleDynamicImage(2000);
    KORATest t;
    // 2000 samples are exactly two seconds, so the save cuts nothing and the sample block can be
    // compared whole.
    ASSERT_TRUE(t.LoadFromImage(dynamic.data(), dynamic.size()));
    t.m_numDataPoints = 1;
    t.m_dataPoints[0] = {0.75, 6000, "peak", 9.5, 1.5};
    ASSERT_TRUE(t.SaveToFile(dir.file("dyn.test")));
    const std::vector<uint8_t> samples(dynamic.begin() + 256, dynamic.end());
    auto header = dynamic;
    // 600 is 2 x 256 + 88, so byte 186 becomes 88 and byte 187 becomes 2.
    header[186] = 600 & 0xFF; // Ts is always written back: 0 C as 0 * 10 + 600
    header[187] = 600 >> 8;
    EXPECT_EQ(
        fixtures::ReadFile(dir.file("dyn.test")),
        TestFileBuilder(7).image(header).dataPoint({0.75, 6000, "peak", 9.5, 1.5}).samples(samples).bytes());

    const auto image = fixtures::SampleStaticImage(4);
    KORATest s;
    ASSERT_TRUE(s.LoadFromImage(image.data(), image.size()));
    s.m_comment = "one\ttwo\t";
    ASSERT_TRUE(s.SaveToFile(dir.file("static.test")));
    // Nothing but the comment was changed, so the image has to come out of the save byte for byte
    // as it went in.
    EXPECT_EQ(fixtures::ReadFile(dir.file("static.test")),
              TestFileBuilder(7).image(image).comment("one\ttwo\t").bytes());

    KORATest d;
    d.m_isDRX = 1;
    d.m_isDRX403 = true;
    const auto d403 = fixtures::SampleDrx403Image(1);
    ASSERT_TRUE(d.LoadFromImage(d403.data(), d403.size()));
    ASSERT_TRUE(d.SaveToFile(dir.file("d403.test")));
    // Family 2 marks a DRX-403 file. This is where a new record gets its flags from when it loads
    // the file.
    EXPECT_EQ(fixtures::ReadFile(dir.file("d403.test")), TestFileBuilder(7).family(2).image(d403).bytes());
}

TEST_F(TestFile, StaticFileWithoutCommentLeavesCommentFieldsZero) {
    KORATest t;
    const auto image = fixtures::SampleStaticImage(1);
    t.LoadFromImage(image.data(), image.size());
    ASSERT_TRUE(t.SaveToFile(dir.file("plain.test")));
    const auto bytes = fixtures::ReadFile(dir.file("plain.test"));
    // Header, image length and an image area that is always filled to 2304 bytes, even with a
    // single reading.
    ASSERT_EQ(bytes.size(), 40u + 4 + 2304);
    // Bytes 8 to 31 hold the lengths and positions of the optional blocks. A zero tells the reader
    // that a block is absent, so nothing may be left in them.
    for (int i = 8; i < 32; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[4], 7);
}

TEST_F(TestFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
    KORATest good;
    const auto image = fixtures::SampleStaticImage(2);
    good.LoadFromImage(image.data(), image.size());
    const std::string path = dir.file("keep.test");
    ASSERT_TRUE(good.SaveToFile(path));
    const auto before = fixtures::ReadFile(path);

    // A full disk: the file size limit makes the write fail part-way.
    KORATest big;
    // 20000 samples of six bytes are about 120000 bytes, far above the limit set below, so the
    // save can't finish.
    const auto dynamic = fixtures::SampleDynamicImage(20000);
    big.LoadFromImage(dynamic.data(), dynamic.size());
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that SaveToFile can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user may raise the soft
    // one again afterwards.
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so the limit and the signal handler are restored
    // first. A failure message written to a log under the small limit could itself be cut off.
    const bool saved = big.SaveToFile(path);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_EQ(fixtures::ReadFile(path), before);
    // The one entry is keep.test. A temporary from the failed save would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";

    // Saving through a symbolic link replaces the file it points at.
    std::filesystem::create_symlink(path, dir.file("link.test"));
    good.m_company = "Through the link";
    // Unlike the default for output files, saving a test follows the link: keep.test gets the new
    // content and the link stays a link.
    ASSERT_TRUE(good.SaveToFile(dir.file("link.test")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.test")));
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.m_company, "Through the link    ");
    // Removed so that the count at the end covers only keep.test and the folder.
    std::filesystem::remove(dir.file("link.test"));

    // Missing folders are not created for the caller. The save fails, and the final count shows
    // that no folder named "no" appeared.
    EXPECT_FALSE(good.SaveToFile(dir.file("no/such/folder/x.test")));
    std::filesystem::create_directory(dir.file("folder.test"));
    EXPECT_FALSE(good.SaveToFile(dir.file("folder.test")));
    // keep.test and folder.test. Neither of the two refused saves left a temporary in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}
} // namespace
