// The PDF graph page: appended to a report, or in its place for a dynamic test without data
// points; read back with the poppler and qpdf tools as a user would.
#include "Export.h"
#include "Fixtures.h"
#include "GraphExport.h"
#include "GraphFixtures.h"
#include "GraphPage.h"
#include "GraphPanel.h"
#include "RecordingSink.h"
#include "RegularFile.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
std::string run(const std::string& command, int* exitCode = nullptr) {
    const fixtures::CommandResult c = fixtures::RunCommand(command + " 2>&1");
    if (exitCode) *exitCode = c.exitCode;
    return c.output;
}

// A report of `pages` pages, each saying "Report page N".
void writeReport(const std::string& path, int pages) {
    QPdfWriter writer(QString::fromStdString(path));
    QPainter painter(&writer);
    for (int p = 1; p <= pages; ++p) {
        if (p > 1) writer.newPage();
        painter.drawText(QPointF(500, 500), QStringLiteral("Report page %1").arg(p));
    }
}

void writeImage(const std::string& path, QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
}

int pageCount(const std::string& pdf) {
    const std::string info = run("pdfinfo '" + pdf + "'");
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class GraphPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeImage(dir.file("logo.bmp"), QSize(800, 80), QColor(20, 60, 120));
        writeImage(dir.file("graph.bmp"), QSize(1280, 1024), QColor(0, 0, 0));
        fs::create_directory(dir.file("PDF"));
        pdf = dir.file("PDF/T0042.pdf");
        options.logoPath = dir.file("logo.bmp");
        options.webAddress = "www.example.test";
        test = graphfx::Static(
            19, 3, 1, false, [](int, int) { return 1.0; }, "T0042.test");
        test->m_company = "Smith & Sons";
        test->m_manufacturer = "Northwind \xC9lectric"; // Windows-1252 E acute
        test->m_kva = "25000";
        test->m_testTime = "10:41 AM";
        test->m_programVersion = "2.21";
    }
    fixtures::TempDir dir;
    std::string pdf;
    GraphPageOptions options;
    std::unique_ptr<KORATest> test;
};

TEST_F(GraphPageTest, StaticTestGetsTheGraphPageAfterItsReport) {
    writeReport(pdf, 2);
    ASSERT_TRUE(WriteGraphPage(*test, pdf, dir.file("graph.bmp"), options));
    EXPECT_EQ(pageCount(pdf), 3);
    int code = -1;
    run("qpdf --check '" + pdf + "'", &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(run("pdftotext -f 1 -l 1 '" + pdf + "' -").find("Report page 1"), std::string::npos);

    const std::string page = run("pdftotext -layout -f 3 -l 3 '" + pdf + "' -");
    for (const char* text :
         {"Filename:", "T0042.test", "Company:", "Smith & Sons", "Manufacturer:", "Northwind \xC3\x89lectric",
          "Report Type:", "V1,V2,V3 Static LTC Test", "KVA:", "25000", "Time:", "10:41 AM",
          "KORA Software Version: 2.21", "www.example.test"})
        EXPECT_NE(page.find(text), std::string::npos) << text << " in\n" << page;
    EXPECT_NE(run("pdfinfo -f 3 -l 3 '" + pdf + "'").find("612 x 792 pts"), std::string::npos);
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T0042.pdf"}) << "no temporary file remains";
}

TEST_F(GraphPageTest, DynamicTestWithoutDataPointsGetsTheGraphPageInstead) {
    auto dynamic = graphfx::Ramp(100, 1, "T0042.test");
    dynamic->m_programVersion = "2.21";
    writeReport(pdf, 2);
    ASSERT_TRUE(WriteGraphPage(*dynamic, pdf, dir.file("graph.bmp"), options));
    EXPECT_EQ(pageCount(pdf), 1);
    const std::string info = run("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("Talvoric Instruments Inc."), std::string::npos) << info;
    EXPECT_NE(info.find("Talvoric KORA Test"), std::string::npos) << info;
    EXPECT_NE(run("pdftotext '" + pdf + "' -").find("LTC 1000"), std::string::npos);
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T0042.pdf"});

    // With a data point it is appended like any other.
    dynamic->m_numDataPoints = 1;
    ASSERT_TRUE(WriteGraphPage(*dynamic, pdf, dir.file("graph.bmp"), options));
    EXPECT_EQ(pageCount(pdf), 2);
}

TEST_F(GraphPageTest, MissingLogoOrGraphLeavesTheReportAsItWasAndSaysWhy) {
    writeReport(pdf, 1);
    const auto before = fixtures::ReadFile(pdf);
    ASSERT_EQ(mkfifo(dir.file("fifo.bmp").c_str(), 0600), 0); // never written: a read would wait
    struct Case {
        std::string logo, image, why;
    } cases[] = {
        {dir.file("missing.bmp"), dir.file("graph.bmp"),
         "the logo " + dir.file("missing.bmp") + " can't be read: No such file or directory"},
        {dir.file("fifo.bmp"), dir.file("graph.bmp"),
         "the logo " + dir.file("fifo.bmp") + " can't be read: " + kNotARegularFile},
        {"", dir.file("graph.bmp"), "no logo is set (AppLogo)"},
        {dir.file("logo.bmp"), dir.file("missing.bmp"),
         "the graph image " + dir.file("missing.bmp") + " can't be read: No such file or directory"},
        {dir.file("logo.bmp"), dir.file("fifo.bmp"),
         "the graph image " + dir.file("fifo.bmp") + " can't be read: " + kNotARegularFile},
        {dir.file("logo.bmp"), dir.file("PDF/T0042.pdf"),
         "the graph image " + dir.file("PDF/T0042.pdf") +
             " can't be read: it is not an image that can be read"},
        {dir.file("logo.bmp"), "", "there is no graph image"},
    };
    for (const Case& c : cases) {
        GraphPageOptions o = options;
        o.logoPath = c.logo;
        std::string why;
        bool pdfFailed = true;
        EXPECT_FALSE(WriteGraphPage(*test, pdf, c.image, o, &why, &pdfFailed)) << c.why;
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(pdfFailed) << c.why;
    }
    EXPECT_EQ(fixtures::ReadFile(pdf), before);
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T0042.pdf"});
}

// A disk that fills while the joined report is written (a file-size limit here): the write error
// is found, the report stays whole as it was, and the step says it was the report that failed.
TEST_F(GraphPageTest, FullDiskLeavesTheReportAsItWasAndSaysWhy) {
    writeReport(pdf, 2);
    const auto before = fixtures::ReadFile(pdf);
    auto dynamic = graphfx::Ramp(100, 1, "T0042.test"); // its page replaces the report
    for (const KORATest* t : {test.get(), dynamic.get()}) {
        std::string why;
        bool pdfFailed = false, written = true;
        {
            fixtures::FileSizeLimit full(before.size() + 512);
            written = WriteGraphPage(*t, pdf, dir.file("graph.bmp"), options, &why, &pdfFailed);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(why, "File too large");
        EXPECT_TRUE(pdfFailed);
        EXPECT_EQ(fixtures::ReadFile(pdf), before);
        EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T0042.pdf"});
    }
}

TEST_F(GraphPageTest, FailedAppendLeavesTheReportIntact) {
    writeReport(pdf, 2);
    const auto before = fixtures::ReadFile(pdf);
    // A page file cut off halfway, as a full disk or a killed writer leaves it.
    writeReport(dir.file("page.pdf"), 1);
    auto page = fixtures::ReadFile(dir.file("page.pdf"));
    page.resize(page.size() / 3);
    fixtures::WriteFile(dir.file("PDF/page.pdf"), page);

    EXPECT_FALSE(AppendPages(pdf, dir.file("PDF/page.pdf")));
    EXPECT_FALSE(AppendPages(pdf, dir.file("PDF/none.pdf")));
    EXPECT_EQ(fixtures::ReadFile(pdf), before);
    EXPECT_EQ(filesIn(dir.file("PDF")), (std::set<std::string>{"T0042.pdf", "page.pdf"}));

    // A missing report is not made up from the page alone.
    EXPECT_FALSE(AppendPages(dir.file("PDF/absent.pdf"), dir.file("page.pdf")));
    EXPECT_FALSE(fs::exists(dir.file("PDF/absent.pdf")));
}

// A report tool that fails leaves the PDF of an earlier export at the report path: the export must
// not add its graph and analysis pages to it again, unless the graph page is the whole report.
TEST_F(GraphPageTest, FailedReportToolLeavesAnEarlierReportUngrown) {
    const std::string tool = dir.file("failing-tool.sh");
    fixtures::WriteFile(tool, std::string("#!/bin/sh\nexit 3\n"));
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    KORASettings settings;
    settings.AppLogo = options.logoPath;
    ExportEnvironment env;
    env.tempFolder = dir.file("Temp/");
    env.reportTool = {tool, dir.file("korareport.mrt"), dir.file("koradata.xsd")};
    QImage chart(1280, 1024, QImage::Format_RGB32);
    chart.fill(Qt::black);
    AttachGraphExport(env, chart, settings);
    auto exportWithStaleReport = [&](KORATest& t) {
        t.m_filePath = dir.file("T0042.test");
        t.m_chart = reinterpret_cast<QObject*>(&t); // the view's chart and viewer are attached
        t.m_graphViewer = reinterpret_cast<QObject*>(&t);
        RecordingSink sink;
        const ExportResult r = ExportTest(t, env);
        EXPECT_FALSE(r.reportMade);
        EXPECT_EQ(sink.messages, std::vector<std::string>{"Error generating report, error=3"});
    };

    // A static tap-changer test (its analysis page would follow the graph page).
    writeReport(pdf, 2); // the earlier export's report
    const auto stale = fixtures::ReadFile(pdf);
    exportWithStaleReport(*test);
    EXPECT_EQ(fixtures::ReadFile(pdf), stale);
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T0042.pdf"});

    // A dynamic test without data points: the graph page (and its analysis page) replace the report.
    auto dynamic = graphfx::Ramp(100, 1, "T0042.test");
    writeReport(pdf, 2);
    exportWithStaleReport(*dynamic);
    const std::string text = run("pdftotext '" + pdf + "' -");
    EXPECT_EQ(text.find("Report page"), std::string::npos) << text;
    EXPECT_NE(run("pdftotext -f 1 -l 1 '" + pdf + "' -").find("Report Type:"), std::string::npos);
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T0042.pdf"});
}

// A stand-in report tool: copies the one-page report at `report` to its PDF, then runs `after`.
ReportToolFiles stubTool(const fixtures::TempDir& dir, const std::string& name, const std::string& report,
                         const std::string& after = "") {
    const std::string path = dir.file(name);
    fixtures::WriteFile(path, "#!/bin/sh\ncp '" + report + "' \"$4\" || exit 1\n" + after + "\n");
    chmod(path.c_str(), 0755);
    return {path, dir.file("korareport.mrt"), dir.file("koradata.xsd")};
}

// Two exports of one test at once: the second runs (from the first's pump) after the first's report
// tool has written its pages and before it has ended. Each builds its report apart, so the report
// ends with one graph page, whichever export finishes last.
TEST_F(GraphPageTest, ExportsOfOneTestAtOnceLeaveOneGraphPage) {
    writeReport(dir.file("report.pdf"), 1);
    ASSERT_EQ(mkfifo(dir.file("ready").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("go").c_str(), 0600), 0);
    KORASettings settings;
    settings.AppLogo = options.logoPath;
    settings.AnalysisPdfPage = 0;
    QImage chart(1280, 1024, QImage::Format_RGB32);
    chart.fill(Qt::black);
    ExportEnvironment first, second;
    for (ExportEnvironment* env : {&first, &second}) {
        env->tempFolder = dir.file("Temp/");
        AttachGraphExport(*env, chart, settings);
    }
    first.reportTool =
        stubTool(dir, "slow.sh", dir.file("report.pdf"),
                 "echo written > '" + dir.file("ready") + "'; read line < '" + dir.file("go") + "'");
    second.reportTool = stubTool(dir, "quick.sh", dir.file("report.pdf"));
    auto other = graphfx::Static(
        19, 3, 1, false, [](int, int) { return 1.0; }, "T0042.test");
    for (KORATest* t : {test.get(), other.get()}) {
        t->m_filePath = dir.file("T0042.test");
        t->m_chart = reinterpret_cast<QObject*>(t); // the view's chart and viewer are attached
        t->m_graphViewer = reinterpret_cast<QObject*>(t);
    }

    ExportResult secondResult;
    bool secondRan = false, released = false;
    first.pump = [&] {
        if (!secondRan) {
            std::string line;
            std::ifstream(dir.file("ready")) >> line; // the first tool has written its pages
            secondRan = true;
            secondResult = ExportTest(*other, second);
        }
        if (!released) {
            std::ofstream(dir.file("go")) << "go\n";
            released = true;
        }
    };
    const ExportResult firstResult = ExportTest(*test, first);
    ASSERT_TRUE(secondRan);
    EXPECT_TRUE(firstResult.pdfWritten && firstResult.graphPage);
    EXPECT_TRUE(secondResult.pdfWritten && secondResult.graphPage);
    EXPECT_EQ(pageCount(pdf), 2);
    EXPECT_NE(run("pdftotext -f 2 -l 2 '" + pdf + "' -").find("Report Type:"), std::string::npos);
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T0042.pdf"});
}

// No room for the graph bitmap: the report is written without its graph page, and both are named.
TEST_F(GraphPageTest, NoRoomForTheGraphImageIsNamed) {
    writeReport(dir.file("report.pdf"), 1);
    KORASettings settings;
    settings.AppLogo = options.logoPath;
    QImage chart(1280, 1024, QImage::Format_RGB32);
    chart.fill(Qt::black);
    ExportEnvironment env;
    env.tempFolder = dir.file("Temp/");
    env.reportTool = stubTool(dir, "tool.sh", dir.file("report.pdf"));
    AttachGraphExport(env, chart, settings);
    test->m_filePath = dir.file("T0042.test");
    test->m_chart = reinterpret_cast<QObject*>(test.get());
    test->m_graphViewer = reinterpret_cast<QObject*>(test.get());
    RecordingSink sink;
    ExportResult r;
    {
        fixtures::FileSizeLimit full(1 << 20); // the bitmap takes 3.9 MB
        r = ExportTest(*test, env);
    }
    EXPECT_TRUE(r.pdfWritten);
    EXPECT_FALSE(r.graphPage);
    EXPECT_EQ(r.imageError, "File too large");
    EXPECT_EQ(sink.warnings,
              (std::vector<std::string>{
                  "Unable to write the graph image " + dir.file("Xml/T0042.bmp") + ": File too large",
                  "No graph page in the PDF report " + pdf + ": the graph image could not be written"}));
    EXPECT_EQ(pageCount(pdf), 1);
    EXPECT_FALSE(fs::exists(dir.file("Xml/T0042.bmp")));
}

// Print Graph without its dialog: the chart on one page of the printer.
TEST_F(GraphPageTest, PrintGraphPutsTheChartOnOnePage) {
    KORAGraphPanel panel{KORASettings{}};
    EXPECT_FALSE(panel.PrintGraph(*std::make_unique<QPrinter>())) << "nothing to print before a build";
    panel.SetTests(test.get(), {nullptr, nullptr}, 0);
    panel.BuildGraph();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.file("printed.pdf")));
    ASSERT_TRUE(panel.PrintGraph(printer));
    EXPECT_EQ(pageCount(dir.file("printed.pdf")), 1);
    EXPECT_NE(run("pdftotext '" + dir.file("printed.pdf") + "' -").find("Resistance"), std::string::npos);
}

} // namespace
