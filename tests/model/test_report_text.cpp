// The instrument's text forms: report text, key=value text, header patching, dates.
#include "Fixtures.h"
#include "KORATest.h"
#include "ReportText.h"

#include <gtest/gtest.h>

namespace {
// The line that ends the header of a report text. Readings are looked for after it.
const std::string kSeparator = std::string(80, '-');

// Pads to the 20 characters of a header field. A longer value keeps its length because the larger
// size is used, so nothing is cut.
std::string pad(std::string s) {
    s.resize(std::max<std::size_t>(s.size(), 20), ' ');
    return s;
}

// A report text with the given header lines and reading lines around the separator.
std::string reportText(const std::string& header, const std::string& readings, int series = 1) {
    // The series number matters to the parser: with 2 the record is not marked as a text test.
    return "                         HPZ TEST RESULTS FOR SERIES(" + std::to_string(series) + ") DEVICE\r\n" +
           header + "TEST  TYPE     R1\r\n" + kSeparator + "\r\n\r\n" + readings;
}

// A CR together with the LFs right after it is one line end, so one CR and three LFs split just
// once. In CR CR LF the first CR is a line end of its own, which gives the empty line. Bare LFs
// count one by one, and a line end at the very end adds no empty line.
TEST(SplitTextLines, CrLfCrCrLfAndBareLf) {
    EXPECT_EQ(SplitTextLines("a\r\nb\r\r\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_EQ(SplitTextLines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(SplitTextLines("a\r\n\n\nb"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_TRUE(SplitTextLines("").empty());
}

// The number of channels gives 1, 2 or 3, and STATIC LTC adds 16: V1/V2 STATIC LTC is 2 + 16 = 18.
// Matching depends on case, so v1/v2 falls back to 1.
TEST(TypeFromText, LaterRulesOverride) {
    const std::pair<const char*, unsigned> cases[] = {
        {"1    V1", 1},
        {"1 V1/V2 x", 2},
        {"V1/V2/V3", 3},
        {"V1/V2 STATIC LTC", 18},
        {"V1/V2/V3 STATIC LTC", 19},
        {"V1 & V2", 2},
        {"V1 STATIC LTC", 17},
        {"V1_ST", 1},
        {"v1/v2", 1},
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(KORATest::TypeFromText(text), type) << text;
}

TEST(ReportText, WriterOutputReadsBack) {
    KORATest t;
    // The return value is 1 even for empty text, so it proves little. The field checks below carry
    // the test.
    EXPECT_EQ(t.ParseReportText(fixtures::SampleReportText()), 1);
    EXPECT_TRUE(t.m_isTextTest);
    EXPECT_TRUE(t.m_hasInstrumentText);
    EXPECT_EQ(t.m_company, "Talvoric Power      ") << "header values keep their padding";
    EXPECT_EQ(t.m_operator, "J. Smith            ");
    EXPECT_EQ(t.m_testDate, "Mar 05, 2015");
    EXPECT_EQ(t.m_testTime, "14:41:07");
    EXPECT_EQ(t.m_numReadings, 3);
    EXPECT_EQ(t.m_testType, 2u);
    EXPECT_TRUE(t.m_tempCorrection);
    EXPECT_DOUBLE_EQ(t.m_tempMeasured, 20);
    EXPECT_DOUBLE_EQ(t.m_tempReference, 75);
    EXPECT_DOUBLE_EQ(t.m_tempConstant, 234.5);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r1, 5123.4);
    EXPECT_DOUBLE_EQ(t.m_readings[2].m_r2, 8500);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r2s, 8900);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_current, 10);
    EXPECT_EQ(t.m_readings[1].m_timeLabel, "00:01:30");
}

TEST(ReportText, ThreeChannelTestAtCapacity) {
    KORATest t;
    t.ParseReportText(fixtures::SampleThreeChannelReportText(kMaxReadings));
    ASSERT_EQ(t.m_numReadings, kMaxReadings);
    EXPECT_EQ(t.m_testType, 3u);
    EXPECT_TRUE(t.HasR3());
    EXPECT_EQ(t.m_station, "South & <East> \"Yard");
    // 1000 + 7.5 x 359 = 3692.5, the last reading that fits.
    EXPECT_DOUBLE_EQ(t.m_readings[359].m_r1, 1000 + 7.5 * 359);
    EXPECT_NEAR(t.m_readings[359].m_r3, (1000 + 7.5 * 359) * 1.02, 0.1); // four decimals of m-Ohm
    // Readings are 30 seconds apart: 359 x 30 = 10770 seconds, or 02:59:30.
    EXPECT_EQ(t.m_readings[359].m_timeLabel, "02:59:30");
}

TEST(ReportText, UnitsCommasAndSeries) {
    KORATest t;
    t.ParseReportText(reportText("",
                                 "1  V1   R1 =1,234 MILLI-OHMS  I=5.5 A\r\n"
                                 "2  V1   R1 =1.5 OHMS\r\n"
                                 "3  V1   R1 =850 u-Ohm\r\n",
                                 2));
    EXPECT_FALSE(t.m_isTextTest) << "series 2";
    ASSERT_EQ(t.m_numReadings, 3);
    // The comma is a thousands separator and must not end the number at 1.
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r1, 1234);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_current, 5.5);
    // Resistances are held in micro-ohms, so 1.5 OHMS becomes 1.5 x 1000000.
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r1, 1500000);
    EXPECT_DOUBLE_EQ(t.m_readings[2].m_r1, 850);
}

TEST(ReportText, WhichLinesStartAReading) {
    KORATest t;
    t.ParseReportText(reportText("", " 1 V1 R1 =1 u-Ohm\r\n"
                                     " N V1 R1 =2 u-Ohm\r\n" // continues reading 1
                                     "N  V1 R1 =3 u-Ohm\r\n" // starts reading 2
                                     "x9 R1 =4 u-Ohm\r\n"    // second character a digit
                                     "      00:02:00   R1s=7 u-Ohm\r\n"));
    // Five lines carry a resistance but only three start a reading. The others overwrite or add to
    // the reading before them, which is why reading 1 ends up with 2.
    ASSERT_EQ(t.m_numReadings, 3);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r1, 2);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r1, 3);
    EXPECT_DOUBLE_EQ(t.m_readings[2].m_r1, 4);
    EXPECT_EQ(t.m_readings[2].m_timeLabel, "00:02:00");
    EXPECT_DOUBLE_EQ(t.m_readings[2].m_r1s, 7);
    // A corrected value such as R1s in the text is enough to switch the correction on.
    EXPECT_TRUE(t.m_tempCorrection);
}

TEST(ReportText, HeaderKeysAnywhereAndNotes) {
    KORATest t;
    t.ParseReportText(reportText("    NUM_STEPS: 4   NUM_NEUTRAL: 3\r\n"
                                 "    ISDRX403: 1  ISDRX: 1  DRX403TAP: 7L\r\n"
                                 "    NUM_PHASE: 0  DRX403_TESTMODE: 2  DRX403_TESTTYPE: 3\r\n"
                                 "    DRX403_FILETESTTYPE: 42\r\n",
                                 "1  X  R1 =5 OHMS  first note\r\n"
                                 "2  X  R1 =6 m-Ohm\r\n"));
    // The single NUM_STEPS value sets both directions, raise and lower.
    EXPECT_EQ(t.m_numRaise, 4);
    EXPECT_EQ(t.m_numLower, 4);
    EXPECT_EQ(t.m_numNeutral, 3);
    EXPECT_TRUE(t.m_isDRX403);
    EXPECT_EQ(t.m_isDRX, 1);
    EXPECT_EQ(t.m_drx403Tap, "7L");
    EXPECT_EQ(t.m_numPhases, 1) << "never below 1";
    EXPECT_EQ(t.m_drx403TestMode, 2);
    EXPECT_EQ(t.m_drx403TestType, 3);
    EXPECT_EQ(t.m_testType, 42u) << "DRX-403 type code from the file type, not the reading lines";
    // Text behind the last value of a reading line is a note. Each note ends with a tab, and the
    // second line adds none.
    EXPECT_EQ(t.m_comment, "first note\t");
}

TEST(ReportText, StaticLtcWithoutPositionsSplitsReadings) {
    std::string lines;
    for (int i = 1; i <= 5; ++i)
        lines += std::to_string(i) + "  V1 STATIC LTC R1 =1 u-Ohm\r\n";
    KORATest t;
    t.ParseReportText(reportText("", lines));
    // No header key gives the positions, so they come from the readings: 5 less one neutral leaves
    // 4, split into 2 raise and 2 lower.
    EXPECT_EQ(t.m_testType, 17u);
    EXPECT_EQ(t.m_numRaise, 2);
    EXPECT_EQ(t.m_numLower, 2);
}

TEST(ReportText, Drx403ThreePhaseDerivesWindings) {
    KORATest t;
    t.ParseReportText(reportText("    ISDRX403: 1\r\n    NUM_PHASE: 3\r\n    DRX403_FILETESTTYPE: 11\r\n",
                                 "1 A R1 =3 u-Ohm\r\n2 B R1 =4 u-Ohm\r\n3 C R1 =5 u-Ohm\r\n"));
    // Type 11 is the Y without neutral, so parsing must end with the derived windings: (3 + 4 - 5)
    // / 2 = 1 and (4 + 5 - 3) / 2 = 3.
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r2, 1);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r2, 3);
}

TEST(ReportText, HostileTextStaysInsideTheReadings) {
    // Values before the first reading and readings beyond 360 are not stored.
    std::string lines = "      R1 =77 u-Ohm  00:00:01\r\n";
    // Each reading has its own value, i + 1, so the checks can tell whether a surplus reading
    // overwrote a stored one: the last must be 360, not 400.
    for (int i = 0; i < 400; ++i)
        lines += "1 V1 R1 =" + std::to_string(i + 1) + " u-Ohm\r\n      12:34:56\r\n";
    KORATest t;
    t.ParseReportText(reportText("", lines));
    EXPECT_EQ(t.m_numReadings, kMaxReadings);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r1, 1);
    EXPECT_DOUBLE_EQ(t.m_readings[359].m_r1, 360);
    EXPECT_EQ(t.m_readings[359].m_timeLabel, "12:34:56");

    KORATest u;
    // Every byte value from 0 to 255, NUL included, appears on both sides of the separator. The
    // text then ends in a key without a value.
    std::string garbage;
    for (int i = 0; i < 256; ++i)
        garbage += char(i);
    EXPECT_EQ(u.ParseReportText(garbage + kSeparator + "\n\n" + garbage + "R1 =" + "\nN:"), 1);
    EXPECT_EQ(u.ParseReportText(""), 1);
}

TEST(KeyText, DateHexReadingsAndCorrection) {
    KORATest t;
    EXPECT_EQ(t.ParseKeyText(fixtures::SampleKeyText()), 1);
    EXPECT_EQ(t.m_testDate, "Mar 05, 2015");
    EXPECT_EQ(t.m_testTime, "10:41");
    EXPECT_EQ(t.m_company, "Talvoric Power");
    EXPECT_EQ(t.m_testType, 2u);
    ASSERT_EQ(t.m_numReadings, 2);
    // Resistances are hexadecimal in this form: the digits 1F4 stand for 500.
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r1, 500);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r2, 501);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_current, 10);
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r1, 512);
    EXPECT_TRUE(t.m_tempCorrection);
    // 512 x 309.5 / 254.5, about 622.6. The corrected value is computed while parsing and not read
    // from the text.
    EXPECT_DOUBLE_EQ(t.m_readings[1].m_r1s, 512 * (75 + 234.5) / (20 + 234.5));
}

TEST(KeyText, ValuesBeforeFirstTypeAndPastCapacityAreDropped) {
    // FF and the current come before any TYPE line and belong to no reading. The first reading
    // gets hexadecimal 10, which is 16, and its current stays 0.
    std::string text = "R1=FF\nCUR=1\nTYPE=V1 STATIC LTC\nR1=10\n";
    // Together with the reading above this makes 400, of which 360 fit. i % 10 keeps each value to
    // one digit, the same in decimal and hexadecimal.
    for (int i = 1; i < 400; ++i)
        text += "TYPE=V1/V2\nR1=" + std::to_string(i % 10) + "\n";
    KORATest t;
    t.ParseKeyText(text);
    EXPECT_EQ(t.m_numReadings, kMaxReadings);
    EXPECT_EQ(t.m_testType, 17u) << "the first TYPE line names the test";
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_r1, 16);
    EXPECT_DOUBLE_EQ(t.m_readings[0].m_current, 0);
    EXPECT_FALSE(t.m_tempCorrection);
}

// Parts are month, day, year. Missing ones become January, 1 and 2000, so "7" is Jul 01, 2000.
// Days and months past their end roll over: February 2016 has 29 days, so the 30th is Mar 01, and
// month 13 of 2020 is January 2021.
TEST(NormaliseDate, TwoDigitYearsAndRollOver) {
    const std::pair<const char*, const char*> cases[] = {
        {"03/05/15", "Mar 05, 2015"}, {"12/31/89", "Dec 31, 1989"}, {"1/2/1999", "Jan 02, 1999"},
        {"7", "Jul 01, 2000"},        {"", "Jan 01, 2000"},         {"02/30/2016", "Mar 01, 2016"},
        {"13/01/20", "Jan 01, 2021"},
    };
    for (const auto& [in, out] : cases) {
        KORATest t;
        t.m_testDate = in;
        t.NormaliseDate();
        EXPECT_EQ(t.m_testDate, out) << in;
    }
}

TEST(PatchHeaderText, ReportTextTwiceIsUnchangedAndLineEndsSurvive) {
    KORATest t;
    t.ParseReportText(fixtures::SampleReportText());
    const std::string original = t.m_instrumentText;
    t.PatchHeaderText();
    // Header values keep their padding when parsed, so writing them back gives the same bytes.
    // Trimmed values without padding would shift the rest of the line.
    EXPECT_EQ(t.m_instrumentText, original);
    t.m_company = "New Co";
    t.PatchHeaderText();
    // The new name fills the same 20 characters, so the next key on the line keeps its column.
    EXPECT_NE(t.m_instrumentText.find("    COMPANY: " + pad("New Co") + "            STATION: North Yard"),
              std::string::npos);

    // A value shorter than 20 characters at a line end: the line end and next key stay.
    KORATest s;
    s.m_instrumentText = "HPZ TEST RESULTS\r\n    SN: ab\r\n    KVA: 10\r\n";
    s.m_serialNumber = "xyz";
    s.m_kva = "500";
    s.PatchHeaderText();
    EXPECT_EQ(s.m_instrumentText,
              "HPZ TEST RESULTS\r\n    SN: " + pad("xyz") + "\r\n    KVA: " + pad("500") + "\r\n");
}

TEST(PatchHeaderText, KeyValueTextGetsPaddedValues) {
    KORATest t;
    t.ParseKeyText("COMPANY=Old\r\nSN=1\r\nTYPE=V1\r\n");
    t.m_company = "A much longer company";
    t.m_serialNumber = "2";
    t.PatchHeaderText();
    // The company has 21 characters and is written in full, one past the padded width, so the text
    // grows. The serial number is padded to 20, and the TYPE line is left alone.
    EXPECT_EQ(t.m_instrumentText, "COMPANY=A much longer company\r\nSN=" + pad("2") + "\r\nTYPE=V1\r\n");
}
} // namespace
