// The real report tool and the whole export: exit codes per failure kind, a multi-page PDF with
// its repeated table header, the folders beside the test, and `kora export`.
#include "ExcelExport.h"
#include "Export.h"
#include "OutputFile.h"
#include "ReportFixtures.h"
#include "ReportText.h"
#include "ReportXml.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using reportfx::RunProgram;
using reportfx::StaticTest;

namespace {

const std::string kBin = KORA_BIN_DIR;
// A stand-in tool's "PDF": its XML input between a PDF header and end mark, so what it read shows.
constexpr const char* kInputAsPdf = "{ echo '%PDF-1.4'; cat \"$3\"; echo '%%EOF'; } > \"$4\"";
// These three are built from kBin. Within one source file such globals are initialized in the
// order of their declaration, so kBin has to stay above them.
const std::string kTool = kBin + "/tqReportExport";
const std::string kTemplate = kBin + "/korareport.mrt";
const std::string kSchema = kBin + "/koradata.xsd";

// The installation folder decides where the logo is looked for, which is why the picture tests
// replace it. The version comes back in the line "KORA Software Version 2.21" that the long report
// is checked for.
ReportXmlOptions Options() {
    ReportXmlOptions o;
    o.installDir = kBin + "/";
    o.programVersion = "2.21";
    return o;
}

// The program files come from the build folder, while the temporary folder lies in the test's own
// directory. That lets a test look into Temp for leftovers, and lets two exports share it on
// purpose. Callers then replace single members of the result, such as the tool or the hooks.
ExportEnvironment Environment(const reportfx::TempDir& dir, bool excel) {
    KORASettings settings;
    settings.InstallDir = kBin + "/";
    settings.TempFolder = dir.file("Temp/");
    settings.AutoExportExcel = excel;
    return ExportEnvironmentFrom(settings);
}

// Page 0 means the whole document; another number is given as both first and last page. The layout
// mode keeps the cells of a table row on one text line, which the row patterns in the tests rely
// on. The final "-" sends the text to standard output.
std::string PdfText(const std::string& pdf, const std::string& scratch, int page = 0) {
    std::vector<std::string> args = {"/usr/bin/pdftotext", "-layout"};
    if (page > 0) args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    args.insert(args.end(), {pdf, "-"});
    return RunProgram(args, scratch).out;
}

int PdfPages(const std::string& pdf, const std::string& scratch) {
    std::smatch m;
    const std::string info = RunProgram({"/usr/bin/pdfinfo", pdf}, scratch).out;
    // Without a "Pages:" line the result is 0, so a PDF that pdfinfo can't read fails the caller's
    // page check instead of throwing in stoi.
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
}

// Images per page from pdfimages -list.
std::map<int, int> PdfImages(const std::string& pdf, const std::string& scratch) {
    // A page without images gets no entry, so callers ask with count(page), which is then 0.
    std::map<int, int> pages;
    const std::string list = RunProgram({"/usr/bin/pdfimages", "-list", pdf}, scratch).out;
    // The multiline flag lets ^ match at each line of the listing. The heading lines don't begin
    // with a number and so drop out, and rows of another type, such as smask, are not counted as
    // pictures.
    std::regex row("^\\s*(\\d+)\\s+\\d+\\s+image", std::regex::multiline);
    for (auto it = std::sregex_iterator(list.begin(), list.end(), row); it != std::sregex_iterator(); ++it)
        ++pages[std::stoi((*it)[1])];
    return pages;
}

// kora COMMAND ARGS run in folder; leading NAME=VALUE words set the environment.
reportfx::ProcessResult Kora(const reportfx::TempDir& dir, const std::string& command,
                             const std::vector<std::string>& args) {
    // env -C changes the folder for the child alone, so relative names in args resolve in dir
    // while this process stays where it is.
    std::vector<std::string> argv = {"/usr/bin/env", "-C", dir.path()};
    std::size_t i = 0;
    // The scan ends at the first word that has no "=" or begins with "-". With
    // KORA_CODEPAGE=WINDOWS-1251, --excel and a file name, i stops at 1: the first word goes to
    // env, the rest to kora. An option written as --name=value is not mistaken for a variable, but
    // a leading file name with "=" in it would be.
    for (; i < args.size() && args[i].find('=') != std::string::npos && !args[i].starts_with("-"); ++i)
        argv.push_back(args[i]);
    argv.push_back(KORA_CLI);
    argv.push_back(command);
    argv.insert(argv.end(), args.begin() + long(i), args.end());
    return RunProgram(argv, dir.path());
}

// The order of directory_iterator is unspecified, so the names are sorted before they are compared
// with a fixed list. Hidden files are listed too, so a leftover temporary shows up. The folder
// must exist, or the iterator throws.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ReportTool, EachFailureHasItsOwnExitCodeAndLeavesNoPdf) {
    reportfx::TempDir dir;
    auto t = StaticTest(3, 5, true);
    const std::string good = dir.file("good.xml");
    ASSERT_TRUE(WriteReportXml(*t, good, "", Options()));
    reportfx::WriteFile(dir.file("broken.xml"), "<talvoricreport><reportinfo>");
    reportfx::WriteFile(dir.file("other.xml"), "<talvoricreport><something/></talvoricreport>");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0); // never opened for writing: a read would wait
    fs::create_directory(dir.file("out"));
    // The cases below share this folder, which has to be empty after each of them. The one case
    // with another target names a folder that does not exist.
    const std::string pdf = dir.file("out/r.pdf");

    // Apart from the argument cases, each row spoils one input and keeps the others good, so the
    // exit code points at that input: 3 for the schema, 4 for XML that can't be read, 5 for
    // well-formed XML with the wrong content, 6 for the template, 7 for the PDF. The good XML also
    // serves as a file that is neither a schema nor a stylesheet.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"too few arguments", {kTemplate, kSchema, good}, 2},
        {"empty argument", {kTemplate, kSchema, good, ""}, 2},
        {"schema missing", {kTemplate, dir.file("none.xsd"), good, pdf}, 3},
        {"schema not a schema", {kTemplate, good, good, pdf}, 3},
        {"schema a FIFO", {kTemplate, dir.file("fifo"), good, pdf}, 3},
        {"XML a FIFO", {kTemplate, kSchema, dir.file("fifo"), pdf}, 4},
        {"template a FIFO", {dir.file("fifo"), kSchema, good, pdf}, 6},
        {"XML missing", {kTemplate, kSchema, dir.file("none.xml"), pdf}, 4},
        {"XML not well-formed", {kTemplate, kSchema, dir.file("broken.xml"), pdf}, 4},
        {"XML not our report data", {kTemplate, kSchema, dir.file("other.xml"), pdf}, 5},
        {"template missing", {dir.file("none.mrt"), kSchema, good, pdf}, 6},
        {"template not a stylesheet", {good, kSchema, good, pdf}, 6},
        {"PDF folder missing", {kTemplate, kSchema, good, dir.file("nofolder/r.pdf")}, 7},
    };
    for (const Case& c : cases) {
        // When the time is up, timeout ends with 124, which is none of the expected codes.
        std::vector<std::string> argv = {"/usr/bin/timeout", "60", kTool}; // a tool that hangs fails
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const reportfx::ProcessResult r = RunProgram(argv, dir.path());
        EXPECT_EQ(r.exitCode, c.code) << c.name << ": " << r.err;
        if (std::string(c.name).ends_with("FIFO"))
            EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << c.name << ": " << r.err;
        // One line break means one line of message: neither silence nor a list of follow-on errors
        // from a library.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        // rfind with position 0 can match just at the start, so this tests for the prefix without
        // searching the whole text.
        EXPECT_EQ(r.err.rfind("tqReportExport: ", 0), 0u) << c.name;
        EXPECT_TRUE(Listing(dir.file("out")).empty()) << c.name;
    }
}

TEST(ReportTool, LongTestRunsOverPagesWithTheTableHeaderOnEach) {
    reportfx::TempDir dir;
    auto t = StaticTest(3, 360, true); // R1, R2, R3, each corrected
    // Tabs separate the notes of successive readings: "ok" belongs to the first, the second has
    // none, and "A&B" belongs to the third, at 00:00:02. The ampersand has to be escaped in the
    // XML and come out plain in the PDF.
    t->m_comment = "ok\t\tA&B";
    ASSERT_TRUE(WriteReportXml(*t, dir.file("t.xml"), kBin + "/report_logo.bmp", Options()));
    const reportfx::ProcessResult r =
        RunProgram({kTool, kTemplate, kSchema, dir.file("t.xml"), dir.file("t.pdf")}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const int pages = PdfPages(dir.file("t.pdf"), dir.path());
    // The loop below runs over all pages but the last, so a short report would leave little or
    // nothing checked.
    ASSERT_GE(pages, 5);
    const std::string first = PdfText(dir.file("t.pdf"), dir.path(), 1);
    for (const char* s :
         {"V1,V2,V3 Report", "Smith & Sons", "North Yard", "Northwind Electric", "SN-20431",
          "Measured Temperature", "32.5 C", "75.0 C", "234.5", "12.345 m-Ohm", "14.320 m-Ohm"})
        EXPECT_NE(first.find(s), std::string::npos) << s;
    // The gaps between columns depend on the text layout, so the pattern accepts any run of white
    // space between the titles.
    std::regex header("Test\\s+Time\\s+R1\\s+R1s\\s+R2\\s+R2s\\s+R3\\s+R3s\\s+Notes");
    for (int page = 1; page < pages; ++page) { // the last page holds the graph
        const std::string text = PdfText(dir.file("t.pdf"), dir.path(), page);
        EXPECT_TRUE(std::regex_search(text, header)) << "page " << page;
        EXPECT_NE(text.find("Page " + std::to_string(page) + " of " + std::to_string(pages)),
                  std::string::npos);
        EXPECT_NE(text.find("KORA Software Version 2.21"), std::string::npos);
    }
    const std::string all = PdfText(dir.file("t.pdf"), dir.path());
    // The 360 readings begin at 00:00:00 and are one second apart, so the last one is at 359 s,
    // which is 5 min 59 s.
    EXPECT_NE(all.find("00:05:59"), std::string::npos); // the last reading
    // The dot does not match a line break in this regex grammar, so the time, the resistances and
    // the note must stand on the same table row.
    EXPECT_TRUE(std::regex_search(first, std::regex("00:00:00\\s+12\\.345 m-Ohm.*40\\.097 m-Ohm\\s+ok")));
    EXPECT_TRUE(std::regex_search(first, std::regex("00:00:02\\s+12\\.365 m-Ohm.*A&B")));
    const std::map<int, int> images = PdfImages(dir.file("t.pdf"), dir.path());
    EXPECT_EQ(images.count(1), 1u) << "logo on the first page";
    EXPECT_EQ(images.count(pages), 1u) << "graph image on the last page";
}

// A disk that fills while the report is written (a file-size limit here, which fails the writes
// as a full disk does): the tool says why, exits 7 and leaves the report that was there.
TEST(ReportTool, FullDiskFailsWithTheReasonAndKeepsTheReportBefore) {
    reportfx::TempDir dir;
    auto t = StaticTest(3, 360, true);
    ASSERT_TRUE(WriteReportXml(*t, dir.file("t.xml"), "", Options()));
    fs::create_directory(dir.file("out"));
    const std::string pdf = dir.file("out/r.pdf");
    reportfx::ProcessResult r = RunProgram({kTool, kTemplate, kSchema, dir.file("t.xml"), pdf}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string before = reportfx::ReadFile(pdf);
    // The later run is limited to 32768 bytes per file. A first report above that size shows that
    // the same report can't fit under the limit.
    ASSERT_GT(before.size(), 40000u);

    // SIGXFSZ is ignored here as well, so a tool that did not ignore it itself would still run on.
    r = RunProgram({"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=32768 \"$@\"", "sh", kTool,
                    kTemplate, kSchema, dir.file("t.xml"), pdf},
                   dir.path());
    EXPECT_EQ(r.exitCode, 7) << r.err;
    // A write past the size limit fails with EFBIG, hence "File too large"; a disk that is really
    // full would give another reason. The ignored signal is inherited through both exec calls.
    // With its default action, the signal would end the process before it could print this line.
    EXPECT_EQ(r.err, "tqReportExport: cannot write " + pdf + ": File too large\n");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binary PDFs when they
    // differ.
    EXPECT_TRUE(reportfx::ReadFile(pdf) == before) << "the report before stays";
    // The single name shows that the failed run left no partly written file beside the report.
    EXPECT_EQ(Listing(dir.file("out")), std::vector<std::string>{"r.pdf"});
}

TEST(ReportTool, ReadingsHeaderSpansTheTableWithWholeTitles) {
    struct Case {
        const char* name;
        std::unique_ptr<KORATest> test;
    } cases[] = {
        {"no readings", StaticTest(1, 0, false)},
        {"short tap labels", StaticTest(19, 3, true)},
    };
    cases[1].test->m_numLower = 1;
    // The cases own their tests through unique_ptr and can't be copied, so the loop takes them by
    // reference.
    for (Case& c : cases) {
        reportfx::TempDir dir;
        ASSERT_TRUE(WriteReportXml(*c.test, dir.file("h.xml"), "", Options()));
        const reportfx::ProcessResult r =
            RunProgram({kTool, kTemplate, kSchema, dir.file("h.xml"), dir.file("h.pdf")}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        // Word boxes on the page: the "Test" title is not broken, "Notes" heads the last column.
        const std::string words =
            RunProgram({"/usr/bin/pdftotext", "-bbox", dir.file("h.pdf"), "-"}, dir.path()).out;
        // The bbox output puts each word in an element of its own. A title wrapped inside a narrow
        // column would therefore appear as "Tes" followed by the rest.
        EXPECT_EQ(words.find(">Tes</word>"), std::string::npos) << c.name;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(words, m, std::regex("xMin=\"([0-9.]+)\"[^>]*>Notes</word>")))
            << c.name;
        // The coordinates are PDF points, 72 to the inch, counted from the left edge of the page,
        // so "Notes" has to begin more than 6.25 inches in.
        EXPECT_GT(std::stod(m[1]), 450.0) << c.name << ": the header ends before the table's right edge";
    }
}

TEST(ReportTool, DynamicTestAndOverlaysAppearInTheReport) {
    reportfx::TempDir dir;
    auto t = reportfx::DynamicTest(3, false);
    auto o = StaticTest(1, 1, false);
    o->m_fileName = "Before.test";
    // The overlay entry is a plain pointer and o stays the owner, so o must live until the XML has
    // been written. The count below has to match the entries that are set.
    t->m_overlays[0] = o.get();
    t->m_numOverlays = 1;
    ASSERT_TRUE(WriteReportXml(*t, dir.file("d.xml"), "", Options()));
    const reportfx::ProcessResult r =
        RunProgram({kTool, kTemplate, kSchema, dir.file("d.xml"), dir.file("d.pdf")}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = PdfText(dir.file("d.pdf"), dir.path());
    EXPECT_TRUE(std::regex_search(
        text, std::regex("Point\\s+Time \\(s\\)\\s+Resistance\\s+Test Current\\s+Motor Current")));
    // The row of the third point has to hold its number, time, resistance, both currents and its
    // note together, which shows that the values did not slip into other columns.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("3\\s+0\\.375\\s+12\\.347 m-Ohm\\s+9\\.500 A\\s+1\\.250 A\\s+point 3")));
    EXPECT_NE(text.find("Overlaid Tests"), std::string::npos);
    EXPECT_NE(text.find("Before.test"), std::string::npos);
}

TEST(ReportExport, WritesTheFoldersBesideTheTest) {
    reportfx::TempDir dir;
    reportfx::RecordingSink sink;
    auto t = StaticTest(3, 12, true);
    // No file of this name is ever written. The export works from the object in memory and takes
    // just the folder and the base name from the path, which is why the listing below shows three
    // folders and no test file.
    t->m_filePath = dir.file("tests/T0042.test");
    ExportResult r = ExportTest(*t, Environment(dir, true));
    EXPECT_TRUE(r.xmlWritten && r.excelWritten && r.tempXmlWritten && r.reportMade);
    EXPECT_EQ(Listing(dir.file("tests")), (std::vector<std::string>{"Excel", "PDF", "Xml"}));
    EXPECT_EQ(Listing(dir.file("tests/Xml")), std::vector<std::string>{"T0042.xml"});
    EXPECT_EQ(Listing(dir.file("tests/PDF")), std::vector<std::string>{"T0042.pdf"});
    EXPECT_EQ(Listing(dir.file("tests/Excel")), std::vector<std::string>{"T0042.xlsx"});
    // No chart: no bitmap, and the XML names no image.
    EXPECT_NE(reportfx::ReadFile(r.xmlPath).find("<imagefile></imagefile>"), std::string::npos);
    EXPECT_TRUE(t->m_graphImagePath.empty());
    // The sink was set up before the export, so this covers the whole run: a good export shows
    // neither a message nor a warning.
    EXPECT_TRUE(sink.messages.empty() && sink.warnings.empty());

    // Overlay information sends the XML to Overlay; the PDF stays in PDF. No Excel when off. The
    // temporary folder is made again when it went away after the environment was set up.
    auto o = StaticTest(1, 1, false);
    o->m_filePath = dir.file("more/NoDot");
    o->m_overlayInfo = "overlaid";
    const ExportEnvironment env = Environment(dir, false);
    fs::remove_all(dir.file("Temp"));
    r = ExportTest(*o, env);
    EXPECT_TRUE(r.tempXmlWritten);
    EXPECT_TRUE(r.reportMade);
    // The listing also shows that Temp exists again, as it would throw for a missing folder. That
    // it is empty means the tool's input was removed after use.
    EXPECT_TRUE(Listing(dir.file("Temp")).empty());
    // "Excel" is absent because this environment was made with Excel export off.
    EXPECT_EQ(Listing(dir.file("more")), (std::vector<std::string>{"Overlay", "PDF"}));
    EXPECT_TRUE(fs::exists(dir.file("more/Overlay/NoDot.xml")));
    EXPECT_TRUE(fs::exists(dir.file("more/PDF/NoDot.pdf")));
}

TEST(ReportExport, HooksOfTheViewingLayerAreCalledWhenAChartIsAttached) {
    reportfx::TempDir dir;
    auto t = StaticTest(1, 2, false);
    t->m_filePath = dir.file("T7.test");
    // The pointer must be used for nothing but the null test, since no QObject lies behind it. The
    // hooks set below do the work that would need the real chart and viewer.
    t->m_chart = reinterpret_cast<QObject*>(t.get()); // any non-null link stands for the chart
    t->m_graphViewer = reinterpret_cast<QObject*>(t.get());
    ExportEnvironment env = Environment(dir, false);
    std::string rendered, pagePdf, pageImage;
    // The hook notes the path it was asked to render to and puts a real bitmap there, so that the
    // later steps find a usable picture.
    env.renderChart = [&](KORATest&, const std::string& bmp, std::string&) {
        rendered = bmp;
        reportfx::WriteFile(bmp, reportfx::ReadFile(kBin + "/report_logo.bmp"));
        return true;
    };
    // Both paths are kept so that the checks after the export can tell which PDF the page was
    // added to and which image it was given.
    env.writeGraphPage = [&](KORATest&, const std::string& pdf, const std::string& image) {
        pagePdf = pdf;
        pageImage = image;
        return GraphPageOutcome{true};
    };
    env.reportTool = reportfx::StubTool(dir, kInputAsPdf);
    const ExportResult r = ExportTest(*t, env);
    // The bitmap lies beside the exported XML and shares its base name, and the same path is
    // stored in the test object.
    EXPECT_EQ(rendered, dir.file("Xml/T7.bmp"));
    EXPECT_EQ(t->m_graphImagePath, rendered);
    EXPECT_NE(reportfx::ReadFile(r.xmlPath).find("<imagefile>" + rendered + "</imagefile>"),
              std::string::npos);
    // The stub's PDF is a copy of the tool's input, so this reads what the tool was given: no
    // image, although the exported XML names one. Here the graph enters the report through
    // writeGraphPage, and naming it in the tool's input as well would bring it in twice.
    EXPECT_NE(reportfx::ReadFile(r.pdfPath).find("<imagefile></imagefile>"), std::string::npos);
    // The page is added to the export's private file, which then becomes the report.
    EXPECT_EQ(fs::path(pagePdf).parent_path(), fs::path(dir.file("PDF")));
    EXPECT_TRUE(IsOutputTemporaryName(fs::path(pagePdf).filename().string())) << pagePdf;
    EXPECT_TRUE(r.pdfWritten && r.reportMade && r.graphPage);
    // Just the final name is left, so the temporary PDF was renamed to it or removed.
    EXPECT_EQ(Listing(dir.file("PDF")), std::vector<std::string>{"T7.pdf"});
    EXPECT_EQ(pageImage, rendered);
}

TEST(ReportExport, WorkbookWithoutItsPictureIsNotAFailedExport) {
    reportfx::TempDir dir;
    reportfx::RecordingSink sink;
    auto t = StaticTest(1, 2, false);
    t->m_filePath = dir.file("T6.test");
    t->m_chart = reinterpret_cast<QObject*>(t.get());
    ExportEnvironment env = Environment(dir, true);
    env.reportTool = reportfx::StubTool(dir, kInputAsPdf);
    // The hook reports success but leaves a file that is no bitmap, so the trouble shows up when
    // the workbook takes in its picture, not when the chart is drawn.
    env.renderChart = [](KORATest&, const std::string& bmp, std::string&) {
        reportfx::WriteFile(bmp, "not a bitmap");
        return true;
    };
    const ExportResult r = ExportTest(*t, env);
    EXPECT_TRUE(r.excelWritten);
    EXPECT_TRUE(r.excelWithoutPicture);
    // The user gets exactly one warning, with the workbook's path, while excelWritten stays true:
    // a missing picture costs the picture and not the workbook.
    EXPECT_EQ(sink.warnings, std::vector<std::string>{ExcelWithoutPictureWarning(r.excelPath)});
    EXPECT_TRUE(fs::is_regular_file(dir.file("Excel/T6.xlsx")));
}

// After a failed report the graph page is still made where it is the whole report (a dynamic test
// without data points), but never added to a PDF the tool did not write in this export.
TEST(ReportExport, FailedReportReachesTheGraphPageOnlyWhereItIsTheWholeReport) {
    struct Case {
        const char* name;
        std::unique_ptr<KORATest> test;
        bool toolWorks;
        bool graphPage;
    };
    Case cases[] = {
        {"static, report made", StaticTest(1, 2, false), true, true},
        {"static, report failed", StaticTest(1, 2, false), false, false},
        {"dynamic with data points, report failed", reportfx::DynamicTest(2, false), false, false},
        {"dynamic without data points, report failed", reportfx::DynamicTest(0, false), false, true},
    };
    for (Case& c : cases) {
        reportfx::TempDir dir;
        reportfx::RecordingSink sink;
        c.test->m_filePath = dir.file("T8.test");
        c.test->m_graphViewer = reinterpret_cast<QObject*>(c.test.get());
        ExportEnvironment env = Environment(dir, false);
        // The working stub copies its input to the PDF with header and end mark, which is enough
        // for the export to accept it. The other one ends with 3 and writes nothing.
        env.reportTool = reportfx::StubTool(dir, c.toolWorks ? kInputAsPdf : "exit 3");
        bool graphPage = false;
        // The hook does no more than record that it was called. Its default outcome adds no page,
        // so reportMade below depends on the tool alone.
        env.writeGraphPage = [&](KORATest&, const std::string&, const std::string&) {
            graphPage = true;
            return GraphPageOutcome{};
        };
        const ExportResult r = ExportTest(*c.test, env);
        // The XML beside the test is written whatever becomes of the report, so it is expected in
        // all four cases.
        EXPECT_TRUE(r.xmlWritten) << c.name;
        EXPECT_EQ(r.reportMade, c.toolWorks) << c.name;
        // With the failing tool, two data points give false and none gives true. The graph page
        // goes ahead after a failure just where there is no table of points for the tool to
        // report.
        EXPECT_EQ(graphPage, c.graphPage) << c.name;
    }

    // The tool's input can't be written (a file stands where its folder should be): the tool is
    // not started on anything else, and the graph page that is the whole report is still made.
    reportfx::TempDir dir;
    reportfx::RecordingSink sink;
    auto t = reportfx::DynamicTest(0, false);
    t->m_filePath = dir.file("T8.test");
    t->m_graphViewer = reinterpret_cast<QObject*>(t.get());
    ExportEnvironment env = Environment(dir, false);
    reportfx::WriteFile(dir.file("blocker"), "x");
    // "blocker" is a regular file, so no folder can be created below it and the tool's input has
    // nowhere to go.
    env.tempFolder = dir.file("blocker/Temp/");
    bool graphPage = false;
    env.writeGraphPage = [&](KORATest&, const std::string&, const std::string&) {
        graphPage = true;
        return GraphPageOutcome{};
    };
    const ExportResult r = ExportTest(*t, env);
    EXPECT_FALSE(r.tempXmlWritten);
    EXPECT_FALSE(r.reportMade);
    // This is the same text as for a tool that can't be started, and it appears once, although the
    // graph page is still made afterwards.
    EXPECT_EQ(sink.messages, std::vector<std::string>{"Unable to generate report"});
    EXPECT_FALSE(fs::exists(dir.file("PDF/T8.pdf")));
    EXPECT_TRUE(graphPage);
}

// A report tool that ends with 0 but leaves a PDF cut off (as a full disk does where writes are not
// checked), and the real tool on a full disk: the report of the export before stays, and a
// warning says why.
TEST(ReportExport, CutOrUnwrittenReportLeavesTheReportBeforeAndSaysWhy) {
    struct Case {
        const char* name;
        const char* stub; // the stand-in tool's script; empty: the real tool on a full disk
        const char* says;
    } cases[] = {
        {"cut PDF, exit 0", "printf '%%PDF-1.4\\n1 0 obj\\n<<' > \"$4\"",
         "Unable to write the PDF report {pdf}: the PDF came out incomplete. The file there is left as it "
         "was."},
        {"full disk", "", "Error generating report, error=7"},
    };
    for (const Case& c : cases) {
        reportfx::TempDir dir;
        auto t = StaticTest(1, 12, false);
        t->m_filePath = dir.file("T5.test");
        ExportEnvironment env = Environment(dir, false);
        // The first export runs the real tool without a limit and leaves the report that the
        // second, failing export must not touch.
        ExportResult r = ExportTest(*t, env);
        ASSERT_TRUE(r.pdfWritten) << c.name;
        const std::string before = reportfx::ReadFile(r.pdfPath);
        // The size limit used below is 16384 bytes, so a report of more than 20000 bytes is sure
        // to run into it.
        ASSERT_GT(before.size(), 20000u) << c.name;

        // Created after the first export, so it holds just what the failing one says.
        reportfx::RecordingSink sink;
        if (*c.stub) {
            // In a printf format "%%" prints one percent sign, so the stub's file begins with a
            // proper PDF header but has no end mark. The stub still ends with 0, which shows that
            // the exit code alone does not make a report count as written.
            env.reportTool = reportfx::StubTool(dir, c.stub);
            r = ExportTest(*t, env);
        } else {
            // Child processes inherit the limit, which is how it reaches the report tool. The
            // object lives for this block alone, so the comparisons after it run without the
            // limit.
            fixtures::FileSizeLimit full(16384); // the XML data fit, the PDF does not
            r = ExportTest(*t, env);
            EXPECT_EQ(r.reportRun.outcome, ReportToolRun::Outcome::Exited) << c.name;
            // The tool ran to its own end and reported a failed write. Being killed by the signal
            // for too large files would have given another outcome.
            EXPECT_EQ(r.reportRun.exitCode, 7) << c.name;
        }
        EXPECT_TRUE(r.xmlWritten) << c.name;
        EXPECT_FALSE(r.reportMade) << c.name;
        EXPECT_FALSE(r.pdfWritten) << c.name;
        // The path is known after the export has run, so the table holds the mark {pdf} instead.
        // The braces are escaped because they are repetition signs in a regex.
        const std::string says = std::regex_replace(c.says, std::regex("\\{pdf\\}"), r.pdfPath);
        std::vector<std::string> said = sink.messages;
        // Messages and warnings are put together, so the text may come through either channel but
        // must come exactly once.
        said.insert(said.end(), sink.warnings.begin(), sink.warnings.end());
        EXPECT_EQ(std::count(said.begin(), said.end(), says), 1) << c.name << ": " << says;
        EXPECT_TRUE(reportfx::ReadFile(r.pdfPath) == before) << c.name << ": the report before stays";
        EXPECT_EQ(Listing(dir.file("PDF")), std::vector<std::string>{"T5.pdf"}) << c.name;
    }
}

TEST(ReportExport, ExportsAtTheSameTimeEachReportTheirOwnTest) {
    // Export A's report tool waits until export B has run from A's pump (as a second export runs
    // beside the first); each tool copies its input to its PDF, so each PDF shows what that tool read.
    reportfx::TempDir dir, second;
    ASSERT_EQ(mkfifo(dir.file("go").c_str(), 0600), 0);
    auto a = StaticTest(1, 2, false);
    a->m_filePath = dir.file("A/T1.test");
    a->m_company = "Company of A";
    auto b = StaticTest(1, 2, false);
    b->m_filePath = dir.file("B/T2.test");
    b->m_company = "Company of B";

    ExportEnvironment envA = Environment(dir, false);
    envA.reportTool =
        reportfx::StubTool(dir, "read line < \"$(dirname \"$0\")/go\"; " + std::string(kInputAsPdf));
    // Sharing the temporary folder is the point of the test: both inputs lie in it at the same
    // time, and neither export may pick up or remove the other's.
    ExportEnvironment envB = Environment(dir, false); // the same temporary folder
    envB.reportTool = reportfx::StubTool(second, kInputAsPdf);
    ExportResult resultB;
    int writer = -1;
    bool released = false;
    // Export B runs completely inside the first call, while A's tool is blocked on the FIFO. Its
    // PDF path is then set, which keeps later calls from running it again. The FIFO is opened and
    // written after that, so A's tool reads its input when B has already created and removed its
    // own.
    envA.pump = [&] {
        if (resultB.pdfPath.empty()) resultB = ExportTest(*b, envB);
        if (writer < 0) writer = open(dir.file("go").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0 && !released) released = write(writer, "go\n", 3) == 3;
    };
    const ExportResult resultA = ExportTest(*a, envA);
    if (writer >= 0) close(writer);

    ASSERT_TRUE(resultA.reportMade && resultB.reportMade);
    EXPECT_NE(resultA.tempXmlPath, resultB.tempXmlPath);
    // Each PDF holds what its tool read, so a company name in the wrong file would show that the
    // inputs were mixed up.
    EXPECT_NE(reportfx::ReadFile(resultA.pdfPath).find("Company of A"), std::string::npos);
    EXPECT_NE(reportfx::ReadFile(resultB.pdfPath).find("Company of B"), std::string::npos);
    EXPECT_TRUE(Listing(dir.file("Temp")).empty()) << "each input is removed after its report";
}

TEST(KoraExport, ExportsATestFileAndReportsFailures) {
    reportfx::TempDir dir;
    // The instrument's report text of a static R1/R2 test, as a run saves it.
    ReportTextHeader h;
    h.company = "Smith & Sons";
    h.tempCorrection = true;
    h.tempMeasured = "20.0";
    h.tempReference = "75.0";
    std::vector<ReportTextReading> rows(12);
    for (int i = 0; i < 12; ++i) {
        rows[i].number = std::to_string(i + 1);
        rows[i].typeOrTap = "V1/V2";
        // The value grows with the row: the first reading has 5.1234 and the twelfth, with i = 11,
        // has 16.1234. That makes the last row recognizable in the PDF, where it is shown with
        // three decimals as 16.123.
        rows[i].r1 = rows[i].r1s = std::to_string(5 + i) + ".1234 m-Ohm";
        rows[i].r2 = rows[i].r2s = "6.5000 m-Ohm";
        rows[i].current = "10.000 A";
        rows[i].time = "00:00:30";
    }
    reportfx::WriteFile(dir.file("T9.tst-kora"), WriteReportText(h, rows));

    reportfx::ProcessResult r =
        RunProgram({KORA_CLI, "export", "--excel", dir.file("T9.tst-kora")}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The command prints the path of the report it made, so a caller can find the PDF from the
    // output alone.
    EXPECT_NE(r.out.find(dir.file("PDF/T9.pdf")), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir.file("Xml/T9.xml")));
    EXPECT_TRUE(fs::exists(dir.file("Excel/T9.xlsx")));
    const std::string text = PdfText(dir.file("PDF/T9.pdf"), dir.path());
    EXPECT_NE(text.find("Smith & Sons"), std::string::npos) << text;
    EXPECT_NE(text.find("16.123 m-Ohm"), std::string::npos) << text; // the twelfth reading

    r = RunProgram({KORA_CLI, "export", dir.file("missing.test")}, dir.path());
    // Exit code 1 stands for an export that failed, 2 for a command line that can't be used, as in
    // the last call of this test without a file.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("missing.test"), std::string::npos) << r.err;

    fs::create_directory(dir.file("empty"));
    // The folder is empty, so there is no report tool in it to start. The test file itself is
    // good, which leaves the missing tool as the reason for the failure.
    r = RunProgram({KORA_CLI, "export", "--install-dir", dir.file("empty"), dir.file("T9.tst-kora")},
                   dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Unable to generate report"), std::string::npos) << r.err;

    r = RunProgram({KORA_CLI, "export"}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
}

TEST(ReportTool, MissingPicturesLeaveThemOutAndSaySo) {
    reportfx::TempDir dir;
    auto t = StaticTest(1, 2, false);
    ReportXmlOptions o = Options();
    o.installDir = dir.path(); // no report_logo.bmp there
    // In a URL "#" would begin a fragment and "?" a query, and the space would need escaping. The
    // graph is found just when the name is taken as a plain file path all the way.
    const std::string graph = dir.file("odd #1?.bmp");
    fs::copy_file(kBin + "/report_logo.bmp", graph);
    ASSERT_TRUE(WriteReportXml(*t, dir.file("m.xml"), graph, o));
    reportfx::ProcessResult r =
        RunProgram({kTool, kTemplate, kSchema, dir.file("m.xml"), dir.file("m.pdf")}, dir.path());
    // A missing picture is a warning on standard error and does not change the exit code; the PDF
    // is made without it.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: logo"), std::string::npos) << r.err;
    std::map<int, int> images = PdfImages(dir.file("m.pdf"), dir.path());
    EXPECT_EQ(images.count(1), 0u) << "no logo";
    // The graph stands on the last page, so the page count serves as the page number to look up.
    EXPECT_EQ(images.count(PdfPages(dir.file("m.pdf"), dir.path())), 1u) << "the graph, whatever its name";

    ASSERT_TRUE(WriteReportXml(*t, dir.file("n.xml"), dir.file("none.bmp"), Options()));
    r = RunProgram({kTool, kTemplate, kSchema, dir.file("n.xml"), dir.file("n.pdf")}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: graph image"), std::string::npos) << r.err;
    // With the graph image missing no page is made for it, and the short table fits on one page.
    EXPECT_EQ(PdfPages(dir.file("n.pdf"), dir.path()), 1);
}

TEST(ReportTool, PdfPathsAreBytesAndOnlyRegularFilesAreReplaced) {
    reportfx::TempDir dir;
    auto t = StaticTest(1, 2, false);
    ASSERT_TRUE(WriteReportXml(*t, dir.file("t.xml"), "", Options()));
    fs::create_directory(dir.file("out"));

    // A name that is not UTF-8: the report lands at exactly these bytes, complete.
    const std::string latin1 = dir.file("out/Pr\xFC"
                                        "fung \xE9t\xE9.pdf");
    reportfx::ProcessResult r =
        RunProgram({kTool, kTemplate, kSchema, dir.file("t.xml"), latin1}, dir.path());
    // The name passes as raw bytes from the argument to the finished file. A conversion to UTF-8
    // on the way would fail on \xFC or give the file another name.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Listing(dir.file("out")), std::vector<std::string>{"Pr\xFC"
                                                                 "fung \xE9t\xE9.pdf"});
    EXPECT_NE(PdfText(latin1, dir.path()).find("Smith & Sons"), std::string::npos);

    // A FIFO or a folder at the PDF path is refused and stays what it was.
    ASSERT_EQ(mkfifo(dir.file("out/fifo.pdf").c_str(), 0600), 0);
    fs::create_directory(dir.file("out/folder.pdf"));
    for (const char* name : {"fifo.pdf", "folder.pdf"}) {
        r = RunProgram({kTool, kTemplate, kSchema, dir.file("t.xml"), dir.file("out/") + name}, dir.path());
        // These are failures to write the PDF, so they share the code of a missing PDF folder. The
        // message has to name the path that was refused.
        EXPECT_EQ(r.exitCode, 7) << name;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_fifo(dir.file("out/fifo.pdf")));
    EXPECT_TRUE(fs::is_directory(dir.file("out/folder.pdf")));
    // The three entries are the report from above, the FIFO and the folder.
    EXPECT_EQ(Listing(dir.file("out")).size(), 3u) << "no temporary left";
}

TEST(ReportTool, TemplateReadsNothingButItsInputAndAFifoLogoDoesNotHang) {
    reportfx::TempDir dir;
    auto t = StaticTest(1, 2, false);
    ASSERT_TRUE(WriteReportXml(*t, dir.file("t.xml"), "", Options()));

    // A template that pulls a local file into the report through document().
    reportfx::WriteFile(dir.file("secret.xml"), "<secret>the contents of a local file</secret>");
    // Apart from the document() call this is an ordinary small stylesheet, so it loads, and the
    // run fails when the template asks for the other file.
    reportfx::WriteFile(dir.file("reader.mrt"),
                        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                        "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><body><p>"
                        "<xsl:value-of select=\"document('" +
                            dir.file("secret.xml") +
                            "')/secret\"/></p></body></html></xsl:template></xsl:stylesheet>");
    reportfx::ProcessResult r = RunProgram(
        {kTool, dir.file("reader.mrt"), kSchema, dir.file("t.xml"), dir.file("r.pdf")}, dir.path());
    // The refusal counts as a template failure, with the same code as a missing template or one
    // that is no stylesheet. It stops the report instead of leaving the value blank, so no PDF
    // appears.
    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("r.pdf")));

    // A FIFO named as the logo is not read: the report is made without it.
    ASSERT_EQ(mkfifo(dir.file("report_logo.bmp").c_str(), 0600), 0);
    ReportXmlOptions o = Options();
    // With this folder as the installation, the logo's path leads to the FIFO made above.
    o.installDir = dir.path();
    ASSERT_TRUE(WriteReportXml(*t, dir.file("f.xml"), "", o));
    r = RunProgram(
        {"/usr/bin/timeout", "60", kTool, kTemplate, kSchema, dir.file("f.xml"), dir.file("f.pdf")},
        dir.path());
    // Nobody writes to the FIFO, so a tool that opened it in the ordinary way would wait until
    // timeout ended it with 124. An exit code of 0 shows that it went on without the logo.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: logo"), std::string::npos) << r.err;
}

TEST(KoraExport, TestTextsAreReadInTheChosenCodePage) {
    reportfx::TempDir dir;
    ReportTextHeader h;
    h.company = "\xCF\xF0\xE8\xEC\xE5\xF0 \xCE\xCE\xCE"; // "Пример ООО" in Windows-1251
    std::vector<ReportTextReading> rows(2);
    for (ReportTextReading& row : rows) {
        row.number = "1";
        row.typeOrTap = "V1";
        row.r1 = "5.1234 m-Ohm";
        row.current = "10.000 A";
        row.time = "00:00:30";
    }
    // A name that begins with "-" is a file name like any other, also after "--".
    reportfx::WriteFile(dir.file("-cyr.tst-kora"), WriteReportText(h, rows));
    const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80 \xD0\x9E\xD0\x9E\xD0\x9E";
    // The bytes CF and F0 are the letters U+00CF and U+00F0 in Windows-1252, which are C3 8F and
    // C3 B0 in UTF-8. Two letters are enough to tell the readings apart, as the Cyrillic text
    // begins with D0 9F.
    const std::string asLatin = "\xC3\x8F\xC3\xB0"; // what Windows-1252 makes of the first two bytes

    // The rows show which setting counts: the option alone, the variable alone, the option over
    // the variable, and Windows-1252 when neither is given. The second and third also pass the
    // name with its leading "-" without a "--" before it.
    struct Case {
        std::vector<std::string> args;
        bool cyrillic;
    } cases[] = {
        {{"--excel", "--codepage", "WINDOWS-1251", "--", "-cyr.tst-kora"}, true},
        {{"KORA_CODEPAGE=WINDOWS-1251", "--excel", "-cyr.tst-kora"}, true},
        {{"KORA_CODEPAGE=WINDOWS-1251", "--excel", "--codepage", "CP1252", "-cyr.tst-kora"}, false},
        {{"--excel", "./-cyr.tst-kora"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.cyrillic ? " in Windows-1251" : " in Windows-1252"));
        // The cases write to the same three files, each run replacing those of the one before, so
        // the outputs are checked right after each run.
        const reportfx::ProcessResult r = Kora(dir, "export", c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string expected = c.cyrillic ? utf8 : asLatin;
        EXPECT_NE(reportfx::ReadFile(dir.file("Xml/-cyr.xml")).find("<company>" + expected),
                  std::string::npos);
        EXPECT_NE(PdfText(dir.file("PDF/-cyr.pdf"), dir.path()).find(expected), std::string::npos);
        // An xlsx file is a zip archive. unzip -p prints one member to standard output, here the
        // table that holds the texts of the cells.
        const std::string strings =
            RunProgram({"/usr/bin/unzip", "-p", dir.file("Excel/-cyr.xlsx"), "xl/sharedStrings.xml"},
                       dir.path())
                .out;
        EXPECT_NE(strings.find(expected), std::string::npos);
    }

    // Names iconv does not know, or that are not single-byte code pages, are refused.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {KORA_CLI, "export", "--codepage", "UTF-8", "-cyr.tst-kora"},
             {KORA_CLI, "info", "--codepage", "NO-SUCH-PAGE", "-cyr.tst-kora"},
             {"/usr/bin/env", "KORA_CODEPAGE=UTF-16", KORA_CLI, "info", "-cyr.tst-kora"}}) {
        const reportfx::ProcessResult r = RunProgram(args, dir.path());
        // A code page that can't be used counts as a wrong command line, hence 2 and not 1. This
        // holds for the option and the variable alike, and for info as well as export.
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // There are two reasons for refusal: UTF-8 and UTF-16 are known encodings but may use
        // several bytes for a character, while NO-SUCH-PAGE is unknown to iconv.
        EXPECT_TRUE(r.err.find("is not a single-byte code page") != std::string::npos ||
                    r.err.find("iconv does not know the code page 'NO-SUCH-PAGE'") != std::string::npos)
            << r.err;
    }
}
