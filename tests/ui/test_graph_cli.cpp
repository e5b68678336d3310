// `kora graph` and the graph in `kora export`, run as a user would, off screen. The user settings
// they read come from a private folder (XDG_CONFIG_HOME).
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {
struct Result {
    int exitCode = -1;
    std::string out;
};

Result run(const std::string& command) {
    const fixtures::CommandResult c = fixtures::RunCommand(command + " 2>&1");
    return {c.exitCode, c.output};
}

// `settings`: lines of the group "Settings" in the user's store.
Result kora(const std::string& args, const fixtures::TempDir& home, const std::string& settings = "") {
    std::filesystem::create_directories(home.file("Talvoric-inc"));
    fixtures::WriteFile(home.file("Talvoric-inc/KORA.conf"), "[Settings]\n" + settings);
    return run("XDG_CONFIG_HOME='" + home.path() + "' " + std::string(KORA_EXE) + " " + args);
}

std::string pageText(const std::string& pdf, int page) {
    const std::string p = std::to_string(page);
    return run("pdftotext -f " + p + " -l " + p + " '" + pdf + "' -").out;
}

int pageCount(const std::string& pdf) {
    const std::string info = run("pdfinfo '" + pdf + "'").out;
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// A recording of 4 s at 1000 per second with a healthy transition at 1 s (50 ms, the current dips
// 30 %) and one that opens at 2.5 s (60 ms).
std::vector<uint8_t> transitionsImage() {
    fixtures::ImageBuilder b(fixtures::Family::Kora);
    b.type(5).noTemperatures();
    b.samples(4000, [](int i) {
        if (i >= 1000 && i < 1050) return fixtures::SampleFromValues(6500, 7, 2);
        if (i >= 2500 && i < 2560) return fixtures::SampleFromValues(90000, 0, 2);
        return fixtures::SampleFromValues(5000, 10, 2);
    });
    return b.bytes();
}

// A test data file made from an instrument image.
void writeTest(const std::string& path, const std::vector<uint8_t>& image) {
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    ASSERT_TRUE(t.SaveToFile(path));
}
} // namespace

TEST(GraphCli, DrawsATestWithOverlaysIntoAPng) {
    fixtures::TempDir dir, home;
    writeTest(dir.file("main.test"), fixtures::SampleDynamicImage(6000));
    writeTest(dir.file("old.test"), fixtures::SampleDynamicImage(5000));
    Result r = kora("graph " + dir.file("main.test") + " --png " + dir.file("g.png"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(QImage(QString::fromStdString(dir.file("g.png"))).size(), QSize(1280, 1024));

    r = kora("graph " + dir.file("main.test") + " --overlay " + dir.file("old.test") + " --overlay " +
                 dir.file("old.test") + " --size 640x480 --png " + dir.file("o.png"),
             home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(QImage(QString::fromStdString(dir.file("o.png"))).size(), QSize(640, 480));

    struct Case {
        std::string args;
        int exitCode;
        const char* says;
    };
    const std::string m = dir.file("main.test");
    const Case cases[] = {
        {"graph " + m, 2, "usage: kora graph"},
        {"graph " + m + " --png x.png --size 10x10", 2, "--size wants WIDTHxHEIGHT"},
        {"graph " + m + " --png x.png --overlay " + m + " --overlay " + m + " --overlay " + m, 2,
         "at most 2"},
        {"graph " + dir.file("none.test") + " --png x.png", 1, "is not a readable test file"},
        {"graph " + m + " --png " + dir.file("no/such/folder.png"), 1, "cannot write"},
    };
    for (const Case& c : cases) {
        r = kora(c.args, home);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(GraphCli, AnalysisMarksTheSwitchingEvents) {
    fixtures::TempDir dir, home;
    writeTest(dir.file("t.test"), transitionsImage());
    Result r = kora("graph " + dir.file("t.test") + " --png " + dir.file("plain.png"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Marks:"), std::string::npos);
    r = kora("graph " + dir.file("t.test") + " --analysis --png " + dir.file("marked.png"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Marks: 2 switching events, 1 out of limits\n"), std::string::npos) << r.out;
    const QImage plain(QString::fromStdString(dir.file("plain.png")));
    const QImage marked(QString::fromStdString(dir.file("marked.png")));
    ASSERT_EQ(marked.size(), plain.size());
    EXPECT_FALSE(marked == plain);

    // The user's limits judge: a ripple limit of 100 % with open circuits allowed passes both.
    r = kora("graph " + dir.file("t.test") + " --analysis --png " + dir.file("loose.png"), home,
             "AnalysisRippleMaxPct=100\nAnalysisOpenCircuitFails=0\n");
    EXPECT_NE(r.out.find("Marks: 2 switching events, 0 out of limits\n"), std::string::npos) << r.out;

    writeTest(dir.file("stat.test"), fixtures::SampleStaticImage(6));
    r = kora("graph " + dir.file("stat.test") + " --analysis --png " + dir.file("stat.png"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Marks: none (not a dynamic recording)"), std::string::npos) << r.out;
}

TEST(GraphCli, ExportEndsTheReportWithTheGraphAndAnalysisPages) {
    fixtures::TempDir dir, home;
    writeTest(dir.file("dyn.test"), transitionsImage());
    writeTest(dir.file("stat.test"), fixtures::SampleStaticImage(6));
    const std::string exportArgs = "export --install-dir " + std::string(KORA_BIN_DIR) + " ";

    Result r = kora(exportArgs + dir.file("dyn.test"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(QImage(QString::fromStdString(dir.file("Xml/dyn.bmp"))).size(), QSize(1280, 1024));
    // A dynamic test without data points: the graph page is the report, the analysis page follows.
    const std::string dyn = dir.file("PDF/dyn.pdf");
    ASSERT_EQ(pageCount(dyn), 2);
    EXPECT_NE(pageText(dyn, 1).find("KORA Software Version: 2.21"), std::string::npos);
    EXPECT_NE(pageText(dyn, 1).find("Report Type:"), std::string::npos);
    const std::string analysis = pageText(dyn, 2);
    EXPECT_NE(analysis.find("Automatic Analysis"), std::string::npos) << analysis;
    EXPECT_NE(analysis.find("Switching events (2)"), std::string::npos) << analysis;
    // The XML data, but for the minute of the export.
    auto xmlData = [&] {
        const auto bytes = fixtures::ReadFile(dir.file("Xml/dyn.xml"));
        return std::regex_replace(std::string(bytes.begin(), bytes.end()),
                                  std::regex("<reportdatetime>[^<]*</reportdatetime>"), "");
    };
    const std::string xml = xmlData();
    EXPECT_NE(xml.find("<reporttype>LTC 1000</reporttype>"), std::string::npos) << xml.substr(0, 200);

    // Switched off, the report is the graph page alone, and the XML data are the same.
    r = kora(exportArgs + dir.file("dyn.test"), home, "AnalysisPdfPage=0\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(pageCount(dyn), 1);
    EXPECT_EQ(run("pdftotext '" + dyn + "' -").out.find("Automatic Analysis"), std::string::npos);
    EXPECT_EQ(xmlData(), xml);

    // A static test: the report tool's pages, the graph page, then the analysis page.
    const std::string pdf = dir.file("PDF/stat.pdf");
    r = kora(exportArgs + dir.file("stat.test"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const int withAnalysis = pageCount(pdf);
    EXPECT_NE(pageText(pdf, withAnalysis).find("Automatic Analysis"), std::string::npos);
    EXPECT_NE(pageText(pdf, withAnalysis - 1).find("Report Type:"), std::string::npos);
    EXPECT_EQ(run("qpdf --check '" + pdf + "'").exitCode, 0);
    r = kora(exportArgs + dir.file("stat.test"), home, "AnalysisPdfPage=0\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(pageCount(pdf), withAnalysis - 1);
    EXPECT_NE(pageText(pdf, withAnalysis - 1).find("Report Type:"), std::string::npos);
}
