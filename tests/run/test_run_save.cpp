// Saving a static run: the report text of the table, written whole or not at all, read back and
// exported.
#include "Fixtures.h"
#include "Format.h"
#include "KORATest.h"
#include "RunTestSupport.h"
#include "StaticSave.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
// Goes through raw bytes, so the line ends reach the checks as they are on disk.
std::string Read(const std::string& path) {
    const std::vector<uint8_t> bytes = fixtures::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Hidden files are listed too, so a leftover temporary file shows up whatever its name. Sorting
// makes the result independent of the directory's order; a folder that can't be opened gives an
// empty list.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A manual KORA run with three readings of R1 and R2.
void ThreeReadings(SimRun& s) {
    // Expects a run that isn't open yet and leaves it stopped, with its readings accepted but not
    // saved.
    ASSERT_TRUE(s.run->Open());
    s.run->m_header = {"Talvoric Power", "T1 138kV",  "LTC-33", "25000",
                       "North Yard",     "Northwind", "SN-7",   "J. Smith"};
    ASSERT_TRUE(s.run->Start());
    for (int i = 0; i < 3; ++i) {
        // Each reading is accepted after the values have settled, so the rows hold steady figures
        // that can be compared later.
        ASSERT_TRUE(s.passUntilSettled(2));
        s.run->AcceptReading();
    }
    s.run->StopRun();
}

StaticRunParams V1V2() {
    StaticRunParams p;
    p.typeText = "V1/V2";
    p.currentChoice = 2;
    return p;
}
} // namespace

TEST(StaticSave, SavedTextReadsBackAsTheTable) {
    SimRun s("KORA-40", V1V2());
    ThreeReadings(s);
    fixtures::TempDir dir;
    const std::string path = dir.file("T0042.tst-kora");
    ASSERT_TRUE(SaveStaticTest(*s.run, path));
    EXPECT_TRUE(s.run->Saved());
    EXPECT_TRUE(s.sink.warnings.empty());

    const std::string text = Read(path);
    EXPECT_EQ(text.find("\r\r\n"), std::string::npos); // CR LF written exactly
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_EQ(text[at - 1], '\r') << at;
    // The test number is the file's name without folder and extension.
    EXPECT_NE(text.find("TEST NUMBER: T0042            # OF TESTS: 3\r\n"), std::string::npos);
    EXPECT_NE(text.find("HPZ TEST RESULTS FOR SERIES(2) DEVICE"), std::string::npos);
    EXPECT_NE(text.find("  Measure Temp Tm = 23.9 C\r\nReference Temp Ts = 75.00 C\r\n"), std::string::npos);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"T0042.tst-kora"}); // no temporary file left

    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.m_numReadings, 3);
    EXPECT_EQ(back.m_testType, 2u); // V1/V2
    EXPECT_EQ(back.m_company.substr(0, 14), "Talvoric Power");
    EXPECT_EQ(back.m_operator.substr(0, 8), "J. Smith");
    EXPECT_TRUE(back.m_tempCorrection);
    EXPECT_DOUBLE_EQ(back.m_tempMeasured, 23.9);
    EXPECT_DOUBLE_EQ(back.m_tempConstant, 234.5);
    for (int i = 0; i < 3; ++i) {
        const KORAReading& r = back.m_readings[std::size_t(i)];
        // The file carries the digits shown in the table, so parsing the cell and loading the file
        // must give the same number. A lost digit or a shifted column would show here.
        EXPECT_DOUBLE_EQ(r.m_r1, ParseResistance(s.cell(i, kColR1))) << i;
        EXPECT_DOUBLE_EQ(r.m_r2, ParseResistance(s.cell(i, kColR2))) << i;
        EXPECT_DOUBLE_EQ(r.m_r1s, ParseResistance(s.cell(i, kColR1s))) << i;
        EXPECT_DOUBLE_EQ(r.m_current, 9.996) << i;
        EXPECT_EQ(r.m_timeLabel, s.cell(i, kColTime)) << i;
    }
}

TEST(StaticSave, LtcRunWritesEveryListedRowWithItsFileType) {
    StaticRunParams p;
    p.currentChoice = 2;
    p.connection = 1;
    p.tapNumber = 1;
    p.tapText = "H/X1 - H/X0";
    p.typeText = p.tapText;
    p.ltcMode = true;
    // One lower, one neutral and one raise position on three phases make the 9 rows expected
    // below.
    p.lowerCount = p.raiseCount = 1;
    SimRun s("DRX-403", p);
    ASSERT_TRUE(s.run->Open());
    s.run->SetCorrection(false);
    fixtures::TempDir dir;
    const std::string path = dir.file("sweep.tst-kora");
    // The run is opened but never started, so rows without a measured value are written and
    // counted too.
    ASSERT_TRUE(SaveStaticTest(*s.run, path));
    const std::string text = Read(path);
    EXPECT_NE(text.find("# OF TESTS: 9\r\n"), std::string::npos);
    EXPECT_NE(text.find("    DRX403_FILETESTTYPE: 41\r\n"), std::string::npos); // delta (9) over taps (+32)
    // With the correction off the report has no temperature lines.
    EXPECT_EQ(text.find("Measure Temp"), std::string::npos);
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.m_numReadings, 9);
    EXPECT_TRUE(back.m_isDRX403);
    EXPECT_EQ(back.m_numPhases, 3);
    EXPECT_EQ(back.m_testType, 41u);
    EXPECT_EQ(back.m_numRaise, 1);
}

TEST(StaticSave, HpzTestsAreSeriesOneWithTheirOwnExtension) {
    StaticRunParams p;
    p.typeText = "V1 ONLY";
    SimRun s("HPZ10P", p);
    ASSERT_TRUE(s.run->Open());
    EXPECT_EQ(StaticTestExtension(*s.device), ".tst-hpz");
    EXPECT_EQ(StaticTestFilter(*s.device), "Test (*.tst-hpz)");
    // The text is built in memory, so the path doesn't have to exist.
    EXPECT_NE(BuildStaticReportText(*s.run, "/x/y.tst-hpz").find("SERIES(1)"), std::string::npos);
}

TEST(StaticSave, AFailedSaveKeepsTheFileAndSaysWhy) {
    SimRun s("KORA-40", V1V2());
    ThreeReadings(s);
    fixtures::TempDir dir;

    // The folder is not there: the file can't be made.
    const std::string missing = dir.file("gone/T1.tst-kora");
    EXPECT_FALSE(SaveStaticTest(*s.run, missing));
    EXPECT_EQ(s.sink.warnings, std::vector<std::string>{"can't open filename " + missing});
    EXPECT_FALSE(s.run->Saved());

    // The disk fills while writing: the old file stays as it was, nothing else is left.
    const std::string path = dir.file("T1.tst-kora");
    // Known content, to tell afterwards whether the failed save touched the file.
    fixtures::WriteFile(path, std::string("old test"));
    s.sink.warnings.clear();
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowers the soft limit alone, which a process may raise again up to the hard one. The report
    // is longer than 200 bytes, so writing it can't complete.
    small.rlim_cur = 200;
    // Past the limit the system sends SIGXFSZ, which by default ends the process. When it is
    // ignored the write fails with EFBIG instead, whose text is the "File too large" in the
    // warning.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveStaticTest(*s.run, path);
    // Put back before the checks, because the limit holds for the whole process and would also hit
    // other files it writes.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(s.run->Saved());
    ASSERT_EQ(s.sink.warnings.size(), 1u);
    EXPECT_EQ(s.sink.warnings[0], "Unable to save the test to " + path + ": File too large");
    // A save that emptied or overwrote the target before the new text was complete would fail
    // here; the listing below shows that no partial file stays beside it.
    EXPECT_EQ(Read(path), "old test");
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"T1.tst-kora"});
    EXPECT_EQ(s.run->ReadingCount(), 3); // the readings are still there to save again

    // With the limit gone the same run replaces the old file, so a failed save leaves nothing that
    // blocks another try.
    ASSERT_TRUE(SaveStaticTest(*s.run, path));
    EXPECT_TRUE(s.run->Saved());
}

TEST(StaticSave, ReloadAndExportWritesTheExports) {
    SimRun s("KORA-40", V1V2());
    ThreeReadings(s);
    fixtures::TempDir dir;
    const std::string path = dir.file("T7.tst-kora");
    ASSERT_TRUE(SaveStaticTest(*s.run, path));
    // A stand-in report tool that writes the PDF from the XML it is given (framed as a PDF, which
    // the export checks).
    const std::string tool = dir.file("tool.sh");
    // The tool gets the XML's path as its third argument and the PDF's as its fourth. Copying the
    // XML between the PDF marks lets the test look for its text in the result.
    fixtures::WriteFile(tool,
                        std::string("#!/bin/sh\n{ echo '%PDF-1.4'; cat \"$3\"; echo '%%EOF'; } > \"$4\"\n"));
    // The script has to be executable, because the export runs it as a program.
    chmod(tool.c_str(), 0755);
    ExportEnvironment env;
    env.installDir = dir.path() + "/";
    env.tempFolder = dir.path();
    env.reportTool = {tool, dir.file("korareport.mrt"), dir.file("koradata.xsd")};
    ExportResult result;
    ASSERT_TRUE(ReloadAndExport(path, env, &result));
    EXPECT_TRUE(result.xmlWritten);
    // Both results are named after the test: T7.tst-kora gives Xml/T7.xml and PDF/T7.pdf under the
    // test's folder.
    EXPECT_EQ(result.xmlPath, dir.file("Xml/T7.xml"));
    EXPECT_TRUE(result.reportMade);
    EXPECT_EQ(result.pdfPath, dir.file("PDF/T7.pdf"));
    EXPECT_NE(Read(result.pdfPath).find("talvoricreport"), std::string::npos);
    // A test file that isn't there gives false; the result argument may be left out.
    EXPECT_FALSE(ReloadAndExport(dir.file("none.tst-kora"), env));
}
