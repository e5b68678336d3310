// The analysis page of the exported PDF, read back with poppler's pdftotext and pdfinfo.
#include "AnalysisFixtures.h"
#include "AnalysisPage.h"
#include "Fixtures.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace analysisfx;

namespace {
// Standard error is folded into the text, so a complaint from the poppler tool shows up in the
// failure message. The exit code is dropped: a failed call is noticed only because the expected
// words are not in its output.
std::string Shell(const std::string& command) {
    return fixtures::RunCommand(command + " 2>&1").output;
}

// Page 0 stands for the whole document. Any other number is passed as both first and last page, so
// page 2 gives "-f 2 -l 2". The closing "-" sends the text to standard output, where Shell
// collects it.
std::string PdfText(const std::string& pdf, int page = 0) {
    const std::string pages = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return Shell("pdftotext -layout" + pages + " '" + pdf + "' -");
}

// Gives 0 when pdfinfo prints no "Pages:" line, for instance because the file can't be read, so a
// page count check fails with a plain number instead of an exception.
int PdfPages(const std::string& pdf) {
    std::smatch m;
    const std::string info = Shell("pdfinfo '" + pdf + "'");
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
}

// Looks for each part on its own, so neither their order nor their place on the page is checked.
// EXPECT lets one run report all the parts that are absent.
void Contains(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
}

// A two-second recording with one good dip (50 ms, 30 % deep) and one that opens the circuit (60
// ms, 100 % deep).
std::unique_ptr<KORATest> DynamicTest() {
    Recording r;
    r.seconds = 2;
    r.current = Dipping({{0.4, 50, 0.3}, {1.2, 60, 1.0}});
    // The motor starts at 2 + 6 = 8 A and decays towards 2 A, from 0.2 s up to 1.7 s. That is
    // where the page's 8.00 A peak and 1.500 s run time come from.
    r.motor = [](double t) { return t >= 0.2 && t < 1.7 ? 2.0 + 6.0 * std::exp(-(t - 0.2) / 0.05) : 0.0; };
    auto t = Load(r);
    t->m_fileName = "Tap 7 raise.test";
    t->m_company = "Talvoric Power";
    t->m_station = "North Yard";
    t->m_testDate = "Mar 05, 2015";
    t->m_testTime = "10:41 AM";
    t->m_programVersion = "2.21";
    return t;
}
} // namespace

// The printed times are interpolated crossings, slightly inside the dips: the first reads 0.4001 s
// and 49.9 ms instead of 0.4 and 50. Only the second event breaks limits, and that alone turns the
// whole result to OUT OF LIMITS.
TEST(AnalysisPage, DynamicTestEventsMotorAndVerdicts) {
    fixtures::TempDir dir;
    const auto t = DynamicTest();
    const TestAnalysis a = AnalyseTest(*t, AnalysisLimits{});
    ASSERT_EQ(a.events.size(), 2u);
    const std::string pdf = dir.file("page.pdf");
    std::string error;
    ASSERT_TRUE(WriteAnalysisPage(*t, a, pdf, {}, &error)) << error;

    EXPECT_EQ(PdfPages(pdf), 1);
    EXPECT_NE(Shell("pdfinfo '" + pdf + "'").find("612 x 792 pts (letter)"), std::string::npos);
    const std::string text = PdfText(pdf);
    Contains(text, {"Automatic Analysis",
                    "Result: OUT OF LIMITS",
                    "Filename:",
                    "Tap 7 raise.test",
                    "Company:",
                    "Talvoric Power",
                    "Mar 05, 2015 10:41 AM",
                    "LTC 1000",
                    "Transition time 20 to 120 ms",
                    "Ripple (I0 - Imin) / I0 at most 50 %",
                    "No open circuit",
                    "Switching events (2)",
                    "Duration ms",
                    "0.4001",
                    "49.9",
                    "30.1",
                    "within limits",
                    "1.2000",
                    "60.0",
                    "100.0",
                    "ripple, open circuit",
                    "Motor current",
                    "Start 0.200 s, end 1.700 s, peak (inrush) 8.00 A, run time 1.500 s",
                    "KORA Software Version: 2.21",
                    "Page 1 of 1"});

    // Within every limit, the verdict says so.
    AnalysisLimits loose;
    // Both durations already lie within 20 to 120 ms, so lifting the ripple limit and allowing an
    // open circuit removes the only two failures.
    loose.rippleMaxPct = 100;
    loose.openCircuitFails = 0;
    ASSERT_TRUE(WriteAnalysisPage(*t, AnalyseTest(*t, loose), pdf));
    Contains(PdfText(pdf), {"Result: within limits", "Open circuit (Imin below 5 % of I0) allowed"});
}

TEST(AnalysisPage, StaticTestRunsOntoASecondPageWithItsTableHeader) {
    // 16 positions each side and three neutral: 34 steps and 35 taps; V3 is 3 % high everywhere.
    fixtures::ImageBuilder b(fixtures::Family::Kora);
    b.type(19).temperatures(20, 75, 234.5).positions(16, 1);
    for (int k = 0; k < 35; ++k) {
        // Maps readings to taps: 0 to 15 keep their number, 16 to 18 share tap 16 as the neutral
        // positions, and 19 to 34 become 17 to 32.
        const int tap = k < 16 ? k : k <= 18 ? 16 : k - 2;
        const double r = 300000 + 3000.0 * tap;
        // V3 reads r * 1.03, so the imbalance is 0.03 / 1.01 = 2.97 %, above the 2 % limit. V3's
        // steps grow by the same 3 %, so they still agree with their own median.
        b.reading({10000, r, r, r * 1.03});
    }
    const auto image = b.bytes();
    KORATest t;
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    t.m_fileName = "LTC static.test";
    const TestAnalysis a = AnalyseTest(t, AnalysisLimits{});
    fixtures::TempDir dir;
    const std::string pdf = dir.file("static.pdf");
    ASSERT_TRUE(WriteAnalysisPage(t, a, pdf));

    ASSERT_EQ(PdfPages(pdf), 2);
    Contains(PdfText(pdf, 1),
             {"Result: OUT OF LIMITS", "Step deviation from the median step at most 10 %",
              "Three-phase imbalance (max - min) / mean at most 2 %", "Steps between adjacent tap positions",
              "R1 (u-Ohm)", "R3 (u-Ohm)", "16L-15L", "Median", "3000.00", "NL-N", "neutral",
              "Three-phase imbalance per tap", "Page 1 of 2"});
    // The imbalance table goes on with its header on the second page.
    Contains(PdfText(pdf, 2), {"Automatic Analysis - LTC static.test", "Position", "Imbalance", "Verdict",
                               "16R", "2.97 %", "OUT OF LIMITS", "Page 2 of 2"});
}

TEST(AnalysisPage, ReplacesTheFileWholeOrNotAtAll) {
    fixtures::TempDir dir;
    const auto t = DynamicTest();
    const TestAnalysis a = AnalyseTest(*t, AnalysisLimits{});
    const std::string pdf = dir.file("report.pdf");
    // The old content is no PDF, so a page count of 1 afterwards shows that it was really
    // replaced.
    fixtures::WriteFile(pdf, std::string("an older report"));
    ASSERT_TRUE(WriteAnalysisPage(*t, a, pdf));
    EXPECT_EQ(PdfPages(pdf), 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"report.pdf"}); // no temporary file left beside it

    std::string error;
    // The failure has to name the path and must not create the folder on the way.
    EXPECT_FALSE(WriteAnalysisPage(*t, a, dir.file("no such folder/page.pdf"), {}, &error));
    EXPECT_NE(error.find("no such folder/page.pdf"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.file("no such folder")));

    // Only a regular file is replaced: a folder or a FIFO at the name stays what it is.
    ASSERT_TRUE(fs::create_directory(dir.file("folder.pdf")));
    // Opening a FIFO for writing normally blocks until a reader appears, so a writer that opened
    // this name directly could hang here.
    ASSERT_EQ(mkfifo(dir.file("fifo.pdf").c_str(), 0600), 0);
    for (const char* name : {"folder.pdf", "fifo.pdf"}) {
        SCOPED_TRACE(name);
        const fs::file_type type = fs::status(dir.file(name)).type();
        // Cleared so that the message of the previous round can't satisfy this one.
        error.clear();
        EXPECT_FALSE(WriteAnalysisPage(*t, a, dir.file(name), {}, &error));
        EXPECT_NE(error.find(dir.file(name)), std::string::npos) << error;
        EXPECT_EQ(fs::status(dir.file(name)).type(), type);
    }
    // A name that is not UTF-8 (a Latin-1 e acute) is written under exactly its bytes.
    const std::string latin1 = dir.file("r\xE9sum\xE9.pdf");
    ASSERT_TRUE(WriteAnalysisPage(*t, a, latin1));
    EXPECT_EQ(PdfPages(latin1), 1);
}

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform the caller has already set. The variable must be in
    // place before QGuiApplication is constructed, because that is when it is read.
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // no display needed, also when the tests are listed
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv); // fonts for the PDF writer
    return RUN_ALL_TESTS();
}
