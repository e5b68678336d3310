// `kora graph` and the graph in `kora export`, run as a user would, off screen. The user settings
// they read come from a private folder (XDG_CONFIG_HOME).
#include "Fixtures.h"
#include "KORATest.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
struct Result {
    int exitCode = -1;
    std::string out;
};

Result run(const std::string& command) {
    const fixtures::CommandResult c = fixtures::RunCommand(command + " 2>&1");
    return {c.exitCode, c.output};
}

// `settings`: lines of the group "Settings" in the user's store; `wrapper`: a command kora runs
// under (timeout, prlimit).
Result kora(const std::string& args, const fixtures::TempDir& home, const std::string& settings = "",
            const std::string& wrapper = "") {
    std::filesystem::create_directories(home.file("Talvoric-inc"));
    fixtures::WriteFile(home.file("Talvoric-inc/KORA.conf"), "[Settings]\n" + settings);
    return run("XDG_CONFIG_HOME='" + home.path() + "' " + wrapper + " " + std::string(KORA_EXE) + " " + args);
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

// What the export can't put in the report is named, and the export fails: a logo that is missing
// or not a regular file (a FIFO is never opened), while a test name as long as names go still
// gets its pages.
TEST(GraphCli, ExportNamesTheMissingGraphPageAndFails) {
    fixtures::TempDir dir, home;
    ASSERT_EQ(mkfifo(dir.file("fifo.bmp").c_str(), 0600), 0);
    const std::string longName = std::string(245, 'n');
    writeTest(dir.file("stat.test"), fixtures::SampleStaticImage(6));
    writeTest(dir.file(longName + ".test"), fixtures::SampleStaticImage(6));
    const std::string exportArgs = "export --install-dir " + std::string(KORA_BIN_DIR) + " ";
    Result r = kora(exportArgs + dir.file("stat.test"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const int fullPages = pageCount(dir.file("PDF/stat.pdf"));

    struct Case {
        std::string name, logo;
        const char* says; // empty: the report has all its pages
    } cases[] = {
        {"stat", dir.file("none.bmp"), "can't be read: No such file or directory"},
        {"stat", dir.file("fifo.bmp"), "can't be read: it is not a regular file"},
        {longName, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 10) + " " + c.logo);
        const std::string pdf = dir.file("PDF/" + c.name + ".pdf");
        std::filesystem::remove(pdf);
        r = kora(exportArgs + dir.file(c.name + ".test"), home,
                 c.logo.empty() ? "" : "AppLogo=" + c.logo + "\n",
                 "timeout 60"); // an export that hangs fails
        if (!*c.says) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(pageCount(pdf), fullPages);
            EXPECT_NE(pageText(pdf, fullPages - 1).find("Report Type:"), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("PDF:   " + pdf), std::string::npos) << r.out;
        EXPECT_NE(
            r.out.find("No graph page in the PDF report " + pdf + ": the logo " + c.logo + " " + c.says),
            std::string::npos)
            << r.out;
        EXPECT_EQ(pageCount(pdf), fullPages - 2) << "the report tool's pages alone";
    }
}

// A disk that fills during an export (a file-size limit stands for it): the export says why and
// fails, and the report of the export before stays as it was.
TEST(GraphCli, FullDiskFailsTheExportAndKeepsTheReportBefore) {
    fixtures::TempDir dir, home;
    writeTest(dir.file("stat.test"), fixtures::SampleStaticImage(6));
    const std::string exportArgs =
        "export --install-dir " + std::string(KORA_BIN_DIR) + " " + dir.file("stat.test");
    Result r = kora(exportArgs, home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto before = fixtures::ReadFile(dir.file("PDF/stat.pdf"));

    // Room for the XML data, none for the graph image or the report.
    r = kora(exportArgs, home, "", "prlimit --fsize=65536");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("Unable to write the graph image " + dir.file("Xml/stat.bmp") + ": File too large"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Error generating report, error=7"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PDF:"), std::string::npos) << r.out;
    EXPECT_TRUE(fixtures::ReadFile(dir.file("PDF/stat.pdf")) == before) << "the report before stays";
}

namespace {
// Starts kora with its output in a file; returns its pid.
pid_t startKora(const std::vector<std::string>& args, const fixtures::TempDir& home,
                const std::string& output) {
    std::vector<std::string> all = {"/usr/bin/env", "XDG_CONFIG_HOME=" + home.path(), KORA_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Ends the test program (SIGALRM) if the test is still waiting after `seconds`.
struct Deadline {
    explicit Deadline(unsigned seconds) { ::alarm(seconds); }
    ~Deadline() { ::alarm(0); }
};

void age(const std::string& path, long seconds) {
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
} // namespace

// An export killed while the report tool runs leaves the report of the export before as it was
// (never the tool's pages without the graph page); what it leaves behind, named with its pid, goes
// with a later export once it is old.
TEST(GraphCli, KilledExportLeavesTheReportBeforeAndItsTemporariesGoLater) {
    const Deadline deadline(300); // the FIFOs below wait on kora: should it never get there, fail
    fixtures::TempDir dir, home, install;
    writeTest(dir.file("stat.test"), fixtures::SampleStaticImage(6));
    Result r = kora("export --install-dir " + std::string(KORA_BIN_DIR) + " " + dir.file("stat.test"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string pdf = dir.file("PDF/stat.pdf");
    const auto before = fixtures::ReadFile(pdf);
    const int pages = pageCount(pdf);

    // An installation whose report tool, once the real one has written the report, says so on the
    // FIFO "ready" and waits on the FIFO "hold" (unless the file "free" is there).
    for (const char* file : {"korareport.mrt", "koradata.xsd", "report_logo.bmp"})
        std::filesystem::copy_file(std::string(KORA_BIN_DIR) + "/" + file, install.file(file));
    fixtures::WriteFile(install.file("tqReportExport"),
                        "#!/bin/sh\n'" + std::string(KORA_BIN_DIR) + "/tqReportExport' \"$@\" || exit $?\n" +
                            "here=$(dirname \"$0\")\n[ -e \"$here/free\" ] && exit 0\n" +
                            "echo written > \"$here/ready\"\nread line < \"$here/hold\"\n");
    ASSERT_EQ(chmod(install.file("tqReportExport").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(install.file("ready").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(install.file("hold").c_str(), 0600), 0);

    const pid_t pid = startKora({"export", "--install-dir", install.path(), dir.file("stat.test")}, home,
                                dir.file("out.txt"));
    ASSERT_GT(pid, 0);
    std::string line;
    {
        std::ifstream ready(install.file("ready")); // waits for the tool to get there
        std::getline(ready, line);
    }
    ASSERT_EQ(line, "written");
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::ofstream(install.file("hold")) << "go\n"; // the tool, orphaned, ends

    EXPECT_TRUE(fixtures::ReadFile(pdf) == before) << "the report of the export before stays";
    const std::string tag = "-" + std::to_string(pid) + "-";
    std::vector<std::string> left;
    for (const std::string& folder : {dir.file("PDF"), install.file("Temp")})
        for (const std::string& name : namesIn(folder))
            if (name.find(tag) != std::string::npos) left.push_back(folder + "/" + name);
    ASSERT_EQ(left.size(), 2u) << "the private report and the report tool's input";

    // An hour later the next export removes them, and writes the report whole.
    for (const std::string& path : left)
        age(path, 3600);
    fixtures::WriteFile(install.file("free"), std::string());
    r = kora("export --install-dir " + install.path() + " " + dir.file("stat.test"), home);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const std::string& path : left)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(namesIn(dir.file("PDF")), std::vector<std::string>{"stat.pdf"});
    EXPECT_EQ(pageCount(pdf), pages);
}
