// The Excel workbook, read back from the file: cells, text format, the picture's place.
#include "ExcelExport.h"
#include "ReportFixtures.h"
#include "ReportXml.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <map>

using reportfx::DynamicTest;
using reportfx::StaticTest;

namespace {

// allText starts true and one cell without the format clears it, so it also stays true for a sheet
// with no cells. Check it together with the cells.
struct Workbook {
    std::map<std::string, std::string> cells; // "A1" -> text; blank cells map to ""
    bool allText = true;                      // every cell carries the "@" format
    std::string drawing;                      // xl/drawings/drawing1.xml, empty without a picture
};

// The exit code is dropped. A member that isn't in the archive gives an empty string, which is how
// ReadWorkbook ends up with an empty drawing.
std::string Unzip(const std::string& xlsx, const std::string& member, const std::string& scratch) {
    return reportfx::RunProgram({"/usr/bin/unzip", "-p", xlsx, member}, scratch).out;
}

// Walks node, its following siblings and all their descendants in document order, going on below a
// match too. The order matters to ReadWorkbook, which numbers the shared strings by it. Names are
// compared without a namespace prefix.
template <typename F> void ForEachElement(xmlNode* node, const char* name, F&& f) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && !xmlStrcmp(n->name, BAD_CAST name)) f(n);
        ForEachElement(n->children, name, f);
    }
}

// A missing attribute and an empty one both come back as "".
std::string Attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, BAD_CAST name);
    std::string s = v ? reinterpret_cast<char*>(v) : "";
    xmlFree(v);
    return s;
}

// Joins the text of all descendants, so a shared string split into several formatted runs comes
// back whole.
std::string Text(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s = v ? reinterpret_cast<char*>(v) : "";
    xmlFree(v);
    return s;
}

// Cells refer to shared strings and formats by index, so both tables are loaded before the sheet.
// Either may be absent: its table then stays empty. Without a sheet the test is marked as failed
// and an empty Workbook is returned.
Workbook ReadWorkbook(const std::string& xlsx, const std::string& scratch) {
    Workbook wb;
    std::vector<std::string> shared;
    const std::string sst = Unzip(xlsx, "xl/sharedStrings.xml", scratch);
    if (xmlDoc* d = xmlReadMemory(sst.data(), int(sst.size()), nullptr, nullptr, XML_PARSE_NOERROR)) {
        ForEachElement(xmlDocGetRootElement(d), "si", [&](xmlNode* si) { shared.push_back(Text(si)); });
        xmlFreeDoc(d);
    }
    // Index of the cell formats whose number format is 49 ("@").
    std::vector<bool> textFormat;
    const std::string styles = Unzip(xlsx, "xl/styles.xml", scratch);
    if (xmlDoc* d = xmlReadMemory(styles.data(), int(styles.size()), nullptr, nullptr, XML_PARSE_NOERROR)) {
        // Only the direct children of cellXfs count, because a cell's "s" attribute is an index
        // into that list. Other lists in the styles also hold xf elements, and taking those in
        // would shift the numbering.
        ForEachElement(xmlDocGetRootElement(d), "cellXfs", [&](xmlNode* xfs) {
            for (xmlNode* xf = xfs->children; xf; xf = xf->next)
                if (xf->type == XML_ELEMENT_NODE) textFormat.push_back(Attr(xf, "numFmtId") == "49");
        });
        xmlFreeDoc(d);
    }
    const std::string sheet = Unzip(xlsx, "xl/worksheets/sheet1.xml", scratch);
    xmlDoc* d = xmlReadMemory(sheet.data(), int(sheet.size()), nullptr, nullptr, XML_PARSE_NOERROR);
    EXPECT_NE(d, nullptr) << "no sheet in " << xlsx;
    if (!d) return wb;
    ForEachElement(xmlDocGetRootElement(d), "c", [&](xmlNode* c) {
        std::string value;
        ForEachElement(c->children, "v", [&](xmlNode* v) { value = Text(v); });
        // With t="s" the value is an index, not the text itself: "3" stands for the fourth shared
        // string. An index past the end throws from at() and fails the test.
        if (Attr(c, "t") == "s" && !value.empty()) value = shared.at(std::stoul(value));
        wb.cells[Attr(c, "r")] = value;
        const std::string s = Attr(c, "s");
        // A cell without an "s" attribute uses the default format, so it counts as not being text.
        if (s.empty() || std::stoul(s) >= textFormat.size() || !textFormat[std::stoul(s)]) wb.allText = false;
    });
    xmlFreeDoc(d);
    wb.drawing = Unzip(xlsx, "xl/drawings/drawing1.xml", scratch);
    return wb;
}

// A 4 x 2 pixel 24-bit BMP.
std::string TinyBmp() {
    std::string b = "BM";
    // BMP fields are little-endian, lowest byte first: the size 78 goes out as 4E 00 00 00.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += char(v >> (8 * i));
    };
    auto u16 = [&](uint16_t v) {
        b += char(v);
        b += char(v >> 8);
    };
    // Four pixels of 3 bytes make 12, already the multiple of 4 that BMP rows need, so there is no
    // padding. The headers take 14 + 40 = 54 bytes, which gives 54 + 24 = 78 in all.
    const uint32_t row = 12, size = 54 + row * 2;
    u32(size);
    u32(0);
    u32(54);
    u32(40);
    u32(4);
    u32(2);
    u16(1);
    u16(24);
    u32(0);
    u32(row * 2);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    b += std::string(row * 2, '\x7f');
    return b;
}

// Looks at the first occurrence of open only. "(missing)" makes a comparison fail with a readable
// value; if close is absent, the rest of the string is returned.
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
    std::size_t b = s.find(open);
    if (b == std::string::npos) return "(missing)";
    b += open.size();
    return s.substr(b, s.find(close, b) - b);
}

} // namespace

TEST(ExcelExport, StaticTestWithoutTemperaturesStartsItsTableInRow12) {
    reportfx::TempDir dir;
    auto t = StaticTest(1, 2, false); // R1 only
    // A reading without current must still get its row, with "0.000 A" and its resistance.
    t->m_readings[1].m_current = 0;
    ASSERT_EQ(WriteExcelWorkbook(dir.file("a.xlsx"), *t, ""), ExcelResult::Written);
    const Workbook wb = ReadWorkbook(dir.file("a.xlsx"), dir.path());
    // The whole map is compared, so an extra cell fails as well as a wrong one. B11 is a blank
    // cell that exists, while E13 to I14 must not exist at all: this type fills only R1 under the
    // full set of headings. The stored 12345 appears as 12.345 m-Ohm.
    const std::map<std::string, std::string> expected = {
        {"A1", "FILENAME"},
        {"B1", "T0042.test"},
        {"A2", "DATE"},
        {"B2", "03/05/2015"},
        {"A3", "# TESTS"},
        {"B3", "2"},
        {"A4", "COMPANY"},
        {"B4", "Smith & Sons"},
        {"A5", "CIRCUIT"},
        {"B5", "T1 138kV"},
        {"A6", "MODEL"},
        {"B6", "LTC-33"},
        {"A7", "STATION"},
        {"B7", "North Yard"},
        {"A8", "MFR"},
        {"B8", "Northwind Electric"},
        {"A9", "SN"},
        {"B9", "SN-20431"},
        {"A10", "OPERATOR"},
        {"B10", "J. Smith"},
        {"A11", "COMMENTS"},
        {"B11", ""},
        {"A12", "TEST"},
        {"B12", "TIME"},
        {"C12", "I"},
        {"D12", "R1"},
        {"E12", "R1s"},
        {"F12", "R2"},
        {"G12", "R2s"},
        {"H12", "R3"},
        {"I12", "R3s"},
        {"A13", " 1"},
        {"B13", " 00:00:00     "},
        {"C13", "10.000 A"},
        {"D13", "12.345 m-Ohm     "},
        {"A14", " 2"},
        {"B14", " 00:00:01     "},
        {"C14", "0.000 A"},
        {"D14", "12.355 m-Ohm     "},
    };
    EXPECT_EQ(wb.cells, expected);
    EXPECT_TRUE(wb.allText);
    EXPECT_TRUE(wb.drawing.empty());
}

TEST(ExcelExport, TemperatureRowsMoveTheTableToRow15) {
    reportfx::TempDir dir;
    auto t = StaticTest(19, 3, true); // V1,V2,V3 Static LTC
    // One lower position makes the three readings 1L, N and 1R.
    t->m_numLower = 1;
    ASSERT_EQ(WriteExcelWorkbook(dir.file("b.xlsx"), *t, ""), ExcelResult::Written);
    const Workbook wb = ReadWorkbook(dir.file("b.xlsx"), dir.path());
    EXPECT_EQ(wb.cells.at("A12"), "Measure Temp");
    EXPECT_EQ(wb.cells.at("B12"), "32.5");
    EXPECT_EQ(wb.cells.at("A13"), "Reference Temp");
    EXPECT_EQ(wb.cells.at("B13"), "75.0");
    EXPECT_EQ(wb.cells.at("A14"), "Tk");
    EXPECT_EQ(wb.cells.at("B14"), "234.5");
    EXPECT_EQ(wb.cells.at("A15"), "TEST");
    EXPECT_EQ(wb.cells.at("A16"), " 1L");
    EXPECT_EQ(wb.cells.at("A17"), " N");
    EXPECT_EQ(wb.cells.at("A18"), " 1R");
    EXPECT_EQ(wb.cells.at("E16"), "14.320 m-Ohm     ");
    // The third reading has R3 = 34567 + 20 = 34587, and 34587 * 1.16 = 40120.92. The expected
    // 40.120 shows that the fraction is dropped on the way to the sheet; rounding would give
    // 40.121.
    EXPECT_EQ(wb.cells.at("I18"), "40.120 m-Ohm     ");
}

// Each case makes as many readings as it lists labels, and the fourth label of a three-phase case
// shows the step to the next number or position.
TEST(ExcelExport, SheetLabelsDifferFromTheReportLabels) {
    struct Case {
        const char* name;
        unsigned type;
        int phases, lower;
        bool drx403;
        std::vector<std::string> labels;
    } cases[] = {
        {"numbered single-phase", 1, 1, 0, false, {" 1", " 2"}},
        {"numbered three-phase", 3, 3, 0, false, {" 1 A", " 1 B", " 1 C", " 2 A"}},
        {"three-phase LTC", 19, 3, 1, false, {" 1L A", " 1L B", " 1L C", " N A"}},
        {"DRX-403 delta LTC", 41, 3, 0, true, {" N A H/X1 - H/X3", " N B H/X2 - H/X1", " N C H/X3 - H/X2"}},
        // A position count read from a damaged text file counts on past the int range.
        {"lowest lower count", 17, 1, INT_MIN, false, {"2147483648R", "2147483649R"}},
    };
    for (const Case& c : cases) {
        auto t = StaticTest(c.type, int(c.labels.size()), false);
        t->m_numPhases = c.phases;
        t->m_numLower = c.lower;
        t->m_isDRX403 = c.drx403;
        t->m_isDRX = c.drx403;
        // Set for every case, yet no expected label contains it: the tap text does not belong in
        // the sheet's labels.
        t->m_drx403Tap = "TAP 5";
        EXPECT_EQ(ExcelReadingLabels(*t), c.labels) << c.name;
    }
    // With no lower positions the first reading falls to the neutral count. The lowest int there
    // must give an empty label and leave the next reading at 1R.
    auto t = StaticTest(17, 2, false);
    t->m_numLower = 0;
    t->m_numNeutral = INT_MIN;
    EXPECT_EQ(ExcelReadingLabels(*t), (std::vector<std::string>{"", " 1R"})) << "lowest neutral count";
}

TEST(ExcelExport, DrxMultiPhaseHeadingsUseWindingNames) {
    reportfx::TempDir dir;
    auto t = StaticTest(2, 1, false);
    t->m_isDRX = 1;
    t->m_numPhases = 3;
    ASSERT_EQ(WriteExcelWorkbook(dir.file("c.xlsx"), *t, ""), ExcelResult::Written);
    const Workbook wb = ReadWorkbook(dir.file("c.xlsx"), dir.path());
    EXPECT_EQ(wb.cells.at("D12"), "Rm");
    EXPECT_EQ(wb.cells.at("G12"), "Rws");
    // Two windings need four columns, D to G, so the row has to end there. F13 holds the second
    // resistance, 23456, in the same column as R2 in an ordinary sheet.
    EXPECT_EQ(wb.cells.count("H12"), 0u);
    EXPECT_EQ(wb.cells.at("F13"), "23.456 m-Ohm     ");
}

TEST(ExcelExport, DynamicTestListsDataPointsAndPlacesThePictureTwoRowsBelow) {
    reportfx::TempDir dir;
    reportfx::WriteFile(dir.file("g.bmp"), TinyBmp());

    // Without data points the heading in row 14 is the last row written, which puts the picture in
    // row 16.
    auto empty = DynamicTest(0, false);
    ASSERT_EQ(WriteExcelWorkbook(dir.file("d.xlsx"), *empty, dir.file("g.bmp")), ExcelResult::Written);
    Workbook wb = ReadWorkbook(dir.file("d.xlsx"), dir.path());
    EXPECT_EQ(wb.cells.at("A12"), "DATA POINTS");
    EXPECT_EQ(wb.cells.at("A14"), "POINT");
    EXPECT_EQ(wb.cells.at("C14"), "RES");
    EXPECT_EQ(wb.cells.at("D14"), "COMMENT");
    EXPECT_EQ(wb.cells.size(), 22u + 1 + 4); // header block, "DATA POINTS", the heading row
    // Anchored at column A, row 16 (0-based 15), scaled by 1.5: 4 x 2 pixels of 9525 EMU.
    EXPECT_EQ(Between(wb.drawing, "<xdr:col>", "</xdr:col>"), "0");
    EXPECT_EQ(Between(wb.drawing, "<xdr:row>", "</xdr:row>"), "15");
    // 4 * 9525 = 38100, times 3 / 2 = 57150. Multiplying first keeps the integer division exact.
    EXPECT_EQ(Between(wb.drawing, "<a:ext cx=\"", "\""), std::to_string(4 * 9525 * 3 / 2));

    auto drx = DynamicTest(2, true);
    ASSERT_EQ(WriteExcelWorkbook(dir.file("e.xlsx"), *drx, ""), ExcelResult::Written);
    wb = ReadWorkbook(dir.file("e.xlsx"), dir.path());
    EXPECT_EQ(wb.cells.at("C14"), "VOLTAGE");
    EXPECT_EQ(wb.cells.at("A15"), "1");
    EXPECT_EQ(wb.cells.at("B15"), "0.125");
    // The second point's value is 0.5 + 1 = 1.5. A DRX test shows it as volts under VOLTAGE
    // instead of RES.
    EXPECT_EQ(wb.cells.at("C16"), "1.500 V");
    EXPECT_EQ(wb.cells.at("D16"), "point 2");
    EXPECT_TRUE(wb.allText);
}

TEST(ExcelExport, CodePageTextsBecomeUtf8) {
    reportfx::TempDir dir;
    auto t = StaticTest(1, 0, false);
    // E9 is é in the single-byte code page and becomes C3 A9 in UTF-8. The characters <&> check
    // the XML escaping as well, since ReadWorkbook parses the sheet back.
    t->m_company = "Caf\xE9 <&>";
    ASSERT_EQ(WriteExcelWorkbook(dir.file("f.xlsx"), *t, ""), ExcelResult::Written);
    EXPECT_EQ(ReadWorkbook(dir.file("f.xlsx"), dir.path()).cells.at("B4"), "Caf\xC3\xA9 <&>");
}

TEST(ExcelExport, FailuresAreReportedAndNeverLeaveHalfAWorkbook) {
    reportfx::TempDir dir;
    // The sink isn't passed to ExportExcel, yet the warnings are looked for in it, so it has to
    // exist before the first export.
    reportfx::RecordingSink sink;
    auto t = StaticTest(1, 1, false);
    EXPECT_EQ(ExportExcel(dir.file("missing/x.xlsx"), *t, ""), 1);
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Error exporting to Excel"});

    // A picture that can't be read: the workbook is written without it, and the warning says
    // just that.
    sink.warnings.clear();
    // The old content is no workbook, so reading D13 back below proves that the file was replaced.
    // The return value is 1 here as for a complete failure; only the warning tells the two apart.
    reportfx::WriteFile(dir.file("old.xlsx"), "old");
    EXPECT_EQ(ExportExcel(dir.file("old.xlsx"), *t, dir.file("no.bmp")), 1);
    EXPECT_EQ(sink.warnings, std::vector<std::string>{ExcelWithoutPictureWarning(dir.file("old.xlsx"))});
    const Workbook wb = ReadWorkbook(dir.file("old.xlsx"), dir.path());
    EXPECT_EQ(wb.cells.at("D13"), "12.345 m-Ohm     ");
    EXPECT_TRUE(wb.drawing.empty());
    std::string why;
    EXPECT_EQ(WriteExcelWorkbook(dir.file("old.xlsx"), *t, dir.file("no.bmp"), kDefaultCodePage, &why),
              ExcelResult::WrittenWithoutPicture);
    EXPECT_NE(why.find(dir.file("no.bmp")), std::string::npos) << why;

    // A full disk leaves the earlier workbook as it was, and no temporary beside it.
    std::filesystem::create_directory(dir.file("full"));
    const std::string path = dir.file("full/T1.xlsx");
    std::filesystem::copy_file(dir.file("old.xlsx"), path);
    const std::string before = reportfx::ReadFile(path);
    // 360 readings make a workbook larger than the 4096 bytes allowed below, so the write breaks
    // off partway.
    auto big = StaticTest(3, 360, true);
    {
        // The block keeps the limit in place for this one call.
        fixtures::FileSizeLimit full(4096);
        EXPECT_EQ(WriteExcelWorkbook(path, *big, "", kDefaultCodePage, &why), ExcelResult::Failed);
    }
    EXPECT_EQ(reportfx::ReadFile(path), before);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("full")))
        left.push_back(e.path().filename().string());
    // Comparing the full listing catches a leftover temporary under whatever name it has.
    EXPECT_EQ(left, std::vector<std::string>{"T1.xlsx"});
}

TEST(ReportLocale, NumbersAndDatesKeepTheirFormInAGermanLocale) {
    // The desktop program runs in the user's locale; a German one writes "32,5" and "Mär" through
    // printf and strftime. The locale is compiled into the scratch folder for this test.
    reportfx::TempDir dir;
    const reportfx::ProcessResult made = reportfx::RunProgram(
        {"/usr/bin/localedef", "-i", "de_DE", "-f", "ISO-8859-1", dir.file("de_DE.ISO-8859-1")}, dir.path());
    if (made.exitCode != 0) GTEST_SKIP() << "localedef can't make de_DE (package locales): " << made.err;
    // LOCPATH has to be set before setlocale, which looks there for the compiled locale.
    setenv("LOCPATH", dir.path().c_str(), 1);
    // The outcome is only noted here. A failing ASSERT returns from the test at once and would
    // leave the German locale on for the tests after it, so the assertions wait until "C" is back.
    const bool german = std::setlocale(LC_ALL, "de_DE.ISO-8859-1") != nullptr;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 32.5);

    auto t = StaticTest(19, 1, true);
    // A fixed time zone makes the expected clock time the same on every machine.
    setenv("TZ", "UTC", 1);
    ReportXmlOptions options;
    options.reportTime = 1772373900; // Mar 01, 2026 02:05 PM UTC
    const std::string xml = BuildReportXml(*t, "", options);
    const bool written = WriteExcelWorkbook(dir.file("l.xlsx"), *t, "") == ExcelResult::Written;
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");

    ASSERT_TRUE(german);
    // Without this check the test could pass with a locale that still writes a point, and prove
    // nothing.
    ASSERT_STREQ(probe, "32,5"); // the locale is in force
    EXPECT_NE(xml.find("<reportdatetime>Mar 01, 2026 02:05 PM</reportdatetime>"), std::string::npos);
    EXPECT_NE(xml.find("<measuretemp>32.5 C</measuretemp>"), std::string::npos);
    EXPECT_NE(xml.find("<r1>12.345 m-Ohm</r1>"), std::string::npos);
    ASSERT_TRUE(written);
    const Workbook wb = ReadWorkbook(dir.file("l.xlsx"), dir.path());
    EXPECT_EQ(wb.cells.at("B12"), "32.5");
    // The temperature rows put the headings in row 15, so the first reading is in row 16. Its
    // resistance keeps the trailing spaces that the XML form above does without.
    EXPECT_EQ(wb.cells.at("C16"), "10.000 A");
    EXPECT_EQ(wb.cells.at("D16"), "12.345 m-Ohm     ");
}
