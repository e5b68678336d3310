// `kora graph` and the graph in `kora export`, run as a user would, off screen.
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {
struct Result {
    int exitCode = -1;
    std::string out;
};

Result run(const std::string& command) {
    Result r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Result kora(const std::string& args) {
    return run(std::string(KORA_EXE) + " " + args);
}

int pageCount(const std::string& pdf) {
    const std::string info = run("pdfinfo '" + pdf + "'").out;
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// A test data file made from an instrument image.
void writeTest(const std::string& path, const std::vector<uint8_t>& image) {
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    ASSERT_TRUE(t.SaveToFile(path));
}
} // namespace

TEST(GraphCli, DrawsATestWithOverlaysIntoAPng) {
    fixtures::TempDir dir;
    writeTest(dir.file("main.test"), fixtures::SampleDynamicImage(6000));
    writeTest(dir.file("old.test"), fixtures::SampleDynamicImage(5000));
    Result r = kora("graph " + dir.file("main.test") + " --png " + dir.file("g.png"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(QImage(QString::fromStdString(dir.file("g.png"))).size(), QSize(1280, 1024));

    r = kora("graph " + dir.file("main.test") + " --overlay " + dir.file("old.test") + " --overlay " +
             dir.file("old.test") + " --size 640x480 --png " + dir.file("o.png"));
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
        r = kora(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(GraphCli, ExportEndsTheReportWithTheGraphPage) {
    fixtures::TempDir dir;
    writeTest(dir.file("dyn.test"), fixtures::SampleDynamicImage(3000));
    writeTest(dir.file("stat.test"), fixtures::SampleStaticImage(6));

    Result r = kora("export --install-dir " + std::string(KORA_BIN_DIR) + " " + dir.file("dyn.test"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(QImage(QString::fromStdString(dir.file("Xml/dyn.bmp"))).size(), QSize(1280, 1024));
    // A dynamic test without data points: the graph page is the report.
    EXPECT_EQ(pageCount(dir.file("PDF/dyn.pdf")), 1);
    EXPECT_NE(run("pdftotext '" + dir.file("PDF/dyn.pdf") + "' -").out.find("KORA Software Version: 2.21"),
              std::string::npos);

    r = kora("export --install-dir " + std::string(KORA_BIN_DIR) + " " + dir.file("stat.test"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string pdf = dir.file("PDF/stat.pdf");
    const int pages = pageCount(pdf);
    ASSERT_GE(pages, 2);
    const std::string last =
        run("pdftotext -f " + std::to_string(pages) + " -l " + std::to_string(pages) + " '" + pdf + "' -")
            .out;
    EXPECT_NE(last.find("Report Type:"), std::string::npos) << last;
    EXPECT_EQ(run("qpdf --check '" + pdf + "'").exitCode, 0);
}
