// The XML report data: exact bytes, escaping, the content cut, and the schema the report tool
// validates against.
#include "ReportFixtures.h"
#include "ReportXml.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <ctime>

using reportfx::DynamicTest;
using reportfx::StaticTest;

namespace {

constexpr std::time_t kReportTime = 1772373900; // Mar 01, 2026 02:05 PM UTC

// Pins the time zone before a report is built, because tzset makes the C library reread TZ and the
// expected text "Mar 01, 2026 02:05 PM" is kReportTime shown in UTC. The setting belongs to the
// process, so it stays in force after the calling test ends. The trailing slash of installDir
// shows up in the expected logo path, /opt/kora/report_logo.bmp.
ReportXmlOptions Options() {
    setenv("TZ", "UTC", 1);
    tzset();
    ReportXmlOptions o;
    o.installDir = "/opt/kora/";
    o.programVersion = "2.21";
    o.reportTime = kReportTime;
    return o;
}

std::string Schema() {
    return std::string(KORA_RESOURCE_DIR) + "/koradata.xsd";
}

// Returns the raw text of the first element with this name, still escaped and with its spaces
// kept. The search includes both angle brackets, so "r1" does not match <r1s> or <r1-title>. For
// "<r1>5</r1>" the tag is found at 0, b moves to 4, the end tag is at 5, and one character is
// returned. The "(missing)" result keeps an absent element apart from an empty one, which gives
// "".
std::string Element(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    std::size_t b = xml.find(open);
    if (b == std::string::npos) return "(missing)";
    b += open.size();
    return xml.substr(b, xml.find("</" + name + ">", b) - b);
}

// The search resumes one character after each hit, so overlapping matches would count too ("aa"
// occurs twice in "aaa"). Whole tags such as "<test>" cannot overlap, so for them the result is
// the number of elements.
int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

} // namespace

// The expected bytes fix where the level changes: an opening tag is indented at the level before
// it, and a closing tag at the level after it drops, so <b> and </b> both get one tab while <c>
// gets two. An empty text still writes a start and an end tag instead of a self-closing one. After
// balanced open and close calls the level is back at 0.
TEST(ReportXmlWriter, IndentsWithTabsAndEndsLinesWithCrLf) {
    ReportXmlWriter w;
    w.open("a");
    w.open("b");
    w.text("c", "x");
    w.close("b");
    w.text("d", "");
    w.close("a");
    EXPECT_EQ(w.bytes(), "<a>\r\n\t<b>\r\n\t\t<c>x</c>\r\n\t</b>\r\n\t<d></d>\r\n</a>\r\n");
    EXPECT_EQ(w.level(), 0);
}

// The NUL row gives its length of 5 explicitly, because a std::string built from the bare literal
// would itself stop at the NUL and the function would not see the bytes behind it. In the code
// page row one input byte grows to two (E9 to C3 A9) or three (80 to E2 82 AC), which matters for
// the size limit tested next.
TEST(ReportXmlEscape, FollowsTheContentRules) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Smith & Sons' \"best\" <1> >2", "Smith &amp; Sons&apos; &quot;best&quot; &lt;1&gt; &gt;2"},
        {"tab\there\x01\x1f\x7f!", "tabhere!"},       // control bytes and DEL dropped
        {"line1\r\nline2", "line1\r\nline2"},         // CR and LF kept
        {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"}, // Windows-1252 to UTF-8
        {std::string("ab\0cd", 5), "ab"},             // a NUL ends the text
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeXmlContent(c.in), c.out) << c.in;
}

// The limit counts output bytes, after escaping and conversion. With 4093 letters and "&b",
// "&amp;" would end at 4098, so it is left out whole, and the b behind it is not added either
// although one byte would fit: the size stays 4093. With 4090 letters the entity ends exactly at
// 4095 and is kept.
TEST(ReportXmlEscape, CutsAt4095BytesWithoutSplittingAnEntityOrACharacter) {
    struct Case {
        std::string in;
        std::size_t size; // expected size after the cut
    } cases[] = {
        {std::string(5000, 'a'), 4095},          {std::string(4095, 'a'), 4095},
        {std::string(4093, 'a') + "&b", 4093},   // "&amp;" would straddle the cut
        {std::string(4090, 'a') + "&b", 4095},   // "&amp;" ends at byte 4095
        {std::string(4092, 'a') + "\"x", 4092},  // "&quot;" would straddle
        {std::string(4094, 'a') + "\xE9", 4094}, // two-byte letter would be split
        {std::string(4093, 'a') + "\x80", 4093}, // three-byte euro sign would be split
        {std::string(4092, 'a') + "\x80", 4095}, // euro sign ends at byte 4095
    };
    for (const Case& c : cases) {
        const std::string out = EscapeXmlContent(c.in);
        // The message prints just the tail of the input, where the rows differ. The shortest input
        // has 4092 bytes; a row with fewer than 4085 would make substr throw when the message is
        // built.
        EXPECT_EQ(out.size(), c.size) << c.in.substr(4085);
        EXPECT_TRUE(IsValidUtf8(out));
        // An ampersand in escaped output starts an entity, and a cut can damage just the last one,
        // so it is enough to find a semicolon after the last ampersand. Rows without an entity
        // give npos and skip the check.
        const std::size_t amp = out.rfind('&');
        if (amp != std::string::npos) {
            EXPECT_NE(out.find(';', amp), std::string::npos) << "split entity";
        }
    }
}

// A path on disk may already be UTF-8, and converting it from the code page again would turn the
// two bytes of the accented letter into two separate characters. In the second path E9 announces a
// three-byte sequence but a full stop follows, so the text is not valid UTF-8 and is converted.
// The ampersand is escaped in a path as well.
TEST(ReportXmlEscape, PathsThatAreUtf8PassUnconverted) {
    EXPECT_EQ(EscapeXmlPath("/home/jos\xC3\xA9/T&1.test"), "/home/jos\xC3\xA9/T&amp;1.test");
    EXPECT_EQ(EscapeXmlPath("/data/caf\xE9.test"), "/data/caf\xC3\xA9.test"); // not UTF-8: code page
}

// Comparing the whole document also pins what the searches in the later tests cannot see: element
// order, indentation and the elements that stay empty. Both overlay slots are written without any
// overlay, and their date element then holds a single space.
TEST(ReportXml, StaticTestDocumentIsExact) {
    auto t = StaticTest(1, 3, false); // KORA "V1"
    // The tab separates the notes of successive readings: "first" goes to reading 1, "second" to
    // reading 2, and reading 3, which has no part left, gets an empty notes element.
    t->m_comment = "first\tsecond";
    t->m_readings[2].m_r1 = 0; // a zero value gives an empty element
    const std::string expected = "<talvoricreport>\r\n"
                                 "\t<reportinfo>\r\n"
                                 "\t\t<reporttype>V1</reporttype>\r\n"
                                 "\t\t<filename>T0042.test</filename>\r\n"
                                 "\t\t<programversion>2.21</programversion>\r\n"
                                 "\t\t<reportversion>1.0</reportversion>\r\n"
                                 "\t\t<reportlogo>/opt/kora/report_logo.bmp</reportlogo>\r\n"
                                 "\t\t<imagefile>/tmp/Xml/T0042.bmp</imagefile>\r\n"
                                 "\t\t<testdatetime>03/05/2015 10:41:00</testdatetime>\r\n"
                                 "\t\t<reportdatetime>Mar 01, 2026 02:05 PM</reportdatetime>\r\n"
                                 "\t\t<company>Smith &amp; Sons</company>\r\n"
                                 "\t\t<station>North Yard</station>\r\n"
                                 "\t\t<circuit>T1 138kV</circuit>\r\n"
                                 "\t\t<manufacturer>Northwind Electric</manufacturer>\r\n"
                                 "\t\t<model>LTC-33</model>\r\n"
                                 "\t\t<serialnumber>SN-20431</serialnumber>\r\n"
                                 "\t\t<operatorname>J. Smith</operatorname>\r\n"
                                 "\t\t<kva>25000</kva>\r\n"
                                 "\t\t<overlayinfo></overlayinfo>\r\n"
                                 "\t\t<numoverlay>0</numoverlay>\r\n"
                                 "\t\t<filenameOverlay1></filenameOverlay1>\r\n"
                                 "\t\t<reporttypeOverlay1></reporttypeOverlay1>\r\n"
                                 "\t\t<testdatetimeOverlay1> </testdatetimeOverlay1>\r\n"
                                 "\t\t<companyOverlay1></companyOverlay1>\r\n"
                                 "\t\t<stationOverlay1></stationOverlay1>\r\n"
                                 "\t\t<circuitOverlay1></circuitOverlay1>\r\n"
                                 "\t\t<manufacturerOverlay1></manufacturerOverlay1>\r\n"
                                 "\t\t<modelOverlay1></modelOverlay1>\r\n"
                                 "\t\t<serialnumberOverlay1></serialnumberOverlay1>\r\n"
                                 "\t\t<operatornameOverlay1></operatornameOverlay1>\r\n"
                                 "\t\t<kvaOverlay1></kvaOverlay1>\r\n"
                                 "\t\t<filenameOverlay2></filenameOverlay2>\r\n"
                                 "\t\t<reporttypeOverlay2></reporttypeOverlay2>\r\n"
                                 "\t\t<testdatetimeOverlay2> </testdatetimeOverlay2>\r\n"
                                 "\t\t<companyOverlay2></companyOverlay2>\r\n"
                                 "\t\t<stationOverlay2></stationOverlay2>\r\n"
                                 "\t\t<circuitOverlay2></circuitOverlay2>\r\n"
                                 "\t\t<manufacturerOverlay2></manufacturerOverlay2>\r\n"
                                 "\t\t<modelOverlay2></modelOverlay2>\r\n"
                                 "\t\t<serialnumberOverlay2></serialnumberOverlay2>\r\n"
                                 "\t\t<operatornameOverlay2></operatornameOverlay2>\r\n"
                                 "\t\t<kvaOverlay2></kvaOverlay2>\r\n"
                                 "\t</reportinfo>\r\n"
                                 "\t<korareport>\r\n"
                                 "\t\t<reportdata>\r\n"
                                 "\t\t\t<testtype>V1</testtype>\r\n"
                                 "\t\t\t<isltc>0</isltc>\r\n"
                                 "\t\t\t<isdrx>0</isdrx>\r\n"
                                 "\t\t\t<isdrx403>0</isdrx403>\r\n"
                                 "\t\t\t<isstatic>0</isstatic>\r\n"
                                 "\t\t\t<r1enabled>1</r1enabled>\r\n"
                                 "\t\t\t<r1senabled>0</r1senabled>\r\n"
                                 "\t\t\t<r2enabled>0</r2enabled>\r\n"
                                 "\t\t\t<r2senabled>0</r2senabled>\r\n"
                                 "\t\t\t<r3enabled>0</r3enabled>\r\n"
                                 "\t\t\t<r3senabled>0</r3senabled>\r\n"
                                 "\t\t\t<currentenabled>0</currentenabled>\r\n"
                                 "\t\t</reportdata>\r\n"
                                 "\t\t<test>\r\n"
                                 "\t\t\t<testlabel> 1  </testlabel>\r\n"
                                 "\t\t\t<time>00:00:00</time>\r\n"
                                 "\t\t\t<r1>12.345 m-Ohm</r1>\r\n"
                                 "\t\t\t<notes>first</notes>\r\n"
                                 "\t\t</test>\r\n"
                                 "\t\t<test>\r\n"
                                 "\t\t\t<testlabel> 2  </testlabel>\r\n"
                                 "\t\t\t<time>00:00:01</time>\r\n"
                                 "\t\t\t<r1>12.355 m-Ohm</r1>\r\n"
                                 "\t\t\t<notes>second</notes>\r\n"
                                 "\t\t</test>\r\n"
                                 "\t\t<test>\r\n"
                                 "\t\t\t<testlabel> 3  </testlabel>\r\n"
                                 "\t\t\t<time>00:00:02</time>\r\n"
                                 "\t\t\t<r1></r1>\r\n"
                                 "\t\t\t<notes></notes>\r\n"
                                 "\t\t</test>\r\n"
                                 "\t</korareport>\r\n"
                                 "</talvoricreport>\r\n";
    EXPECT_EQ(BuildReportXml(*t, "/tmp/Xml/T0042.bmp", Options()), expected);
}

// The third argument of StaticTest switches the correction on. The same kind of test is built both
// ways, to show which elements depend on it.
TEST(ReportXml, TemperatureCorrectionAddsTemperaturesAndCorrectedChannels) {
    auto t = StaticTest(19, 2, true); // KORA "V1,V2,V3 Static LTC Test"
    t->m_numLower = 1;
    const std::string xml = BuildReportXml(*t, "", Options());
    EXPECT_EQ(Element(xml, "measuretemp"), "32.5 C");
    EXPECT_EQ(Element(xml, "referencetemp"), "75.0 C");
    EXPECT_EQ(Element(xml, "tempconstant"), "234.5");
    for (const char* f : {"r1senabled", "r2senabled", "r3senabled", "isstatic"})
        EXPECT_EQ(Element(xml, f), "1") << f;
    // Two readings give two corrected values per channel. The closing bracket in the search text
    // keeps <r1senabled> out of the count.
    EXPECT_EQ(Count(xml, "<r1s>"), 2);
    EXPECT_EQ(Count(xml, "<r3s>"), 2);
    EXPECT_EQ(Element(xml, "r2"), "23.456 m-Ohm");

    // Without correction the temperature elements and corrected values are absent altogether,
    // while the enabled flags remain and read "0". A reader of the XML can therefore rely on the
    // flags being there.
    auto plain = StaticTest(19, 2, false);
    const std::string noTc = BuildReportXml(*plain, "", Options());
    for (const char* f : {"measuretemp", "referencetemp", "tempconstant", "r1s", "r2s", "r3s"})
        EXPECT_EQ(noTc.find(std::string("<") + f + ">"), std::string::npos) << f;
    for (const char* f : {"r1senabled", "r2senabled", "r3senabled"})
        EXPECT_EQ(Element(noTc, f), "0") << f;
}

// The DRX flag and the phase count are set by hand on an ordinary two-channel static test. The
// titles Rs and Rws appear although temperature correction is off here, so they do not depend on
// it. The plain V1 document above has currentenabled at 0; here it is 1 and the currents follow.
TEST(ReportXml, DrxMultiPhaseTitlesItsColumnsAndWritesCurrents) {
    auto t = StaticTest(2, 3, false); // "V1, V2"
    t->m_isDRX = 1;
    t->m_numPhases = 3;
    const std::string xml = BuildReportXml(*t, "", Options());
    EXPECT_EQ(Element(xml, "r1-title"), "Rm");
    EXPECT_EQ(Element(xml, "r1s-title"), "Rs");
    EXPECT_EQ(Element(xml, "r2-title"), "Rw");
    EXPECT_EQ(Element(xml, "r2s-title"), "Rws");
    EXPECT_EQ(Element(xml, "currentenabled"), "1");
    EXPECT_EQ(Element(xml, "testcurrent"), "10.000 A");
    EXPECT_EQ(Count(xml, "<testcurrent>"), 3);
}

// A dynamic test writes datapoint elements in place of test elements, and its time is a plain
// number, not a clock time. The lookups read the first point. The search for "current" does not
// stop at <motorcurrent>, since the opening bracket is part of the search.
TEST(ReportXml, DynamicTestWritesItsDataPoints) {
    auto kora = DynamicTest(2, false);
    const std::string xml = BuildReportXml(*kora, "", Options());
    EXPECT_EQ(Element(xml, "isltc"), "1");
    EXPECT_EQ(Count(xml, "<datapoint>"), 2);
    EXPECT_EQ(Count(xml, "<test>"), 0);
    EXPECT_EQ(Element(xml, "datapointlabel"), "1");
    EXPECT_EQ(Element(xml, "time"), "0.125");
    EXPECT_EQ(Element(xml, "resistance"), "12.345 m-Ohm     "); // the padded form
    EXPECT_EQ(Element(xml, "current"), "9.500 A");
    EXPECT_EQ(Element(xml, "motorcurrent"), "1.250 A");
    EXPECT_EQ(Element(xml, "comment"), "point 1");

    // With the second argument true, the same resistance element carries a voltage, so its unit
    // has to be read from the text.
    auto drx = DynamicTest(1, true);
    EXPECT_EQ(Element(BuildReportXml(*drx, "", Options()), "resistance"), "0.500 V");
}

TEST(ReportXml, OverlaySlotsCarryTheOverlaidTests) {
    auto t = StaticTest(1, 1, false);
    auto o = StaticTest(3, 1, false);
    o->m_fileName = "Older.test";
    o->m_company = "O'Neil";
    // Index 1 is the second slot, and slot 1 is left empty on purpose: an overlay keeps its
    // position although numoverlay is just 1. The test t receives a plain pointer while o keeps
    // ownership, so o must still exist when the report is built.
    t->m_overlays[1] = o.get();
    t->m_numOverlays = 1;
    t->m_overlayInfo = "Overlay of Older.test";
    const std::string xml = BuildReportXml(*t, "", Options());
    EXPECT_EQ(Element(xml, "numoverlay"), "1");
    EXPECT_EQ(Element(xml, "filenameOverlay1"), "");
    EXPECT_EQ(Element(xml, "testdatetimeOverlay1"), " ");
    EXPECT_EQ(Element(xml, "filenameOverlay2"), "Older.test");
    EXPECT_EQ(Element(xml, "reporttypeOverlay2"), "V1,V2,V3");
    EXPECT_EQ(Element(xml, "testdatetimeOverlay2"), "03/05/2015 10:41:00");
    EXPECT_EQ(Element(xml, "companyOverlay2"), "O&apos;Neil");
}

// SchemaErrors returns an empty string for a valid document, so a failure prints the errors
// together with the name of the case. The list includes tests with no readings and no points,
// where the repeated elements are absent.
TEST(ReportXml, EveryKindOfTestMatchesTheSchema) {
    std::vector<std::pair<std::string, std::unique_ptr<KORATest>>> tests;
    tests.emplace_back("empty static", StaticTest(1, 0, false));
    tests.emplace_back("360 readings, three channels, corrected", StaticTest(3, 360, true));
    tests.emplace_back("dynamic", DynamicTest(50, false));
    tests.emplace_back("dynamic without points", DynamicTest(0, true));
    auto drx = StaticTest(2, 6, true);
    drx->m_isDRX = 1;
    drx->m_numPhases = 3;
    // The vector takes ownership, so drx is null after the move and its fields have to be set
    // before this line.
    tests.emplace_back("DRX three-phase", std::move(drx));
    auto hostile = StaticTest(3, 2, false);
    // The 5000 ampersands would escape to 25000 bytes, far beyond the 4095-byte cut, and the
    // leading bytes mix markup, control characters and code page letters.
    hostile->m_company = std::string("<&>'\"\x01\x02\x7f\xE9\x81 ") + std::string(5000, '&');
    // The tab splits this into notes for the two readings. The first is 5000 letters of two output
    // bytes each, so an odd limit of 4095 falls inside a letter. The second holds text that would
    // close the notes element early if it were written unescaped.
    hostile->m_comment = std::string(5000, '\xE9') + "\t]]></notes>";
    hostile->m_fileName = "a\"b;c'.test";
    tests.emplace_back("hostile texts", std::move(hostile));
    for (const auto& [name, test] : tests) {
        const std::string xml = BuildReportXml(*test, "/tmp/Xml/x.bmp", Options());
        EXPECT_EQ(reportfx::SchemaErrors(xml, Schema()), "") << name;
    }
}

TEST(ReportXml, WriteReplacesTheFileAndFailsOnlyWhenItCannotBeWritten) {
    reportfx::TempDir dir;
    auto t = StaticTest(1, 1, false);
    const std::string path = dir.file("a.xml");
    // The old content is longer than the new report, so a write that merely overwrote the
    // beginning would leave a tail of x and fail the comparison below.
    reportfx::WriteFile(path, std::string(100000, 'x'));
    ASSERT_TRUE(WriteReportXml(*t, path, "", Options()));
    EXPECT_EQ(reportfx::ReadFile(path), BuildReportXml(*t, "", Options()));
    // The parent directory does not exist; the writer reports failure instead of creating it.
    EXPECT_FALSE(WriteReportXml(*t, dir.file("missing/a.xml"), "", Options()));

    // On a full disk the export before stays whole (it was cut off when written in place).
    auto big = StaticTest(3, 360, true);
    std::string error;
    {
        // The report with 360 readings must be larger than this limit for the write to fail. The
        // inner block ends the life of the limit before the checks and file writes that follow.
        fixtures::FileSizeLimit full(4096);
        EXPECT_FALSE(WriteReportXml(*big, path, "", Options(), &error));
    }
    // This is the system's message text for EFBIG, so the caller receives the reason for the
    // failure and not just false.
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(reportfx::ReadFile(path), BuildReportXml(*t, "", Options()));
    // A link planted at the export's name is replaced, not written through.
    reportfx::WriteFile(dir.file("elsewhere"), "keep");
    // The first argument is the target and the second the link, so b.xml points at the file
    // holding "keep".
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("b.xml"));
    ASSERT_TRUE(WriteReportXml(*t, dir.file("b.xml"), "", Options()));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("b.xml")));
    EXPECT_EQ(reportfx::ReadFile(dir.file("elsewhere")), "keep");
}
