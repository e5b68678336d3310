// The test document: opening, the report cache rule, overlays and their files, saving with the
// overwrite question, failed saves, and the report build.
#include "DocFixtures.h"
#include "KORADoc.h"
#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using docfx::Exists;
using docfx::ReadText;
using docfx::SetTime;

namespace {
// A document whose wait dialog only counts the builds it runs, and whose questions are answered
// from a script.
struct DocTest : ::testing::Test {
    docfx::Install env;
    RecordingSink sink;
    int builds = 0;
    std::vector<SaveAnswer> overwriteAnswers;
    std::vector<std::string> savePaths; // what the Save dialog returns; empty: cancelled
    int overwriteQuestions = 0;

    // Each call returns new callbacks, but they capture this fixture, so the documents of one test
    // share its counters and scripted answers and must not use them after the fixture is gone.
    DocumentUi ui() {
        DocumentUi u;
        u.runWorking = [this](const std::string& message, const std::function<void()>& work) {
            EXPECT_EQ(message, "Processing Test, please wait.");
            ++builds;
            // The build runs inside this call, with no dialog shown, so a test can look at the
            // files as soon as the document's method returns.
            work();
        };
        u.askOverwrite = [this](const std::string&) {
            ++overwriteQuestions;
            // With no answer left the question is cancelled, so an unexpected question makes a
            // save fail instead of replacing a file.
            if (overwriteAnswers.empty()) return SaveAnswer::Cancel;
            const SaveAnswer a = overwriteAnswers.front();
            overwriteAnswers.erase(overwriteAnswers.begin());
            return a;
        };
        u.chooseSavePath = [this](const std::string& start, std::string& path) {
            EXPECT_EQ(start, env.tests);
            // An empty entry is not taken off the list: once it is in front, each further call
            // counts as cancelled until the test assigns a new list. A real path is used up, so
            // two paths serve two dialogs.
            if (savePaths.empty() || savePaths.front().empty()) return false;
            path = savePaths.front();
            savePaths.erase(savePaths.begin());
            return true;
        };
        return u;
    }
};

// Notes both calls in one list, so that a test can check their order as well as their number.
struct RecordingView : KORADocView {
    std::vector<std::string> calls;
    void ClosePdf() override { calls.push_back("close"); }
    void OnUpdate() override { calls.push_back("update"); }
};
} // namespace

TEST_F(DocTest, OpeningSetsThePathsBesideTheTestAndAnUnreadableFileIsRefused) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path, "North Grid");
    KORADoc doc(env.settings, ui());
    ASSERT_TRUE(doc.OnOpenDocument(path));
    EXPECT_EQ(doc.m_test.m_company.substr(0, 10), "North Grid");
    EXPECT_EQ(doc.m_reportPath, env.tests + "/Report/T1.pdf");
    EXPECT_EQ(doc.m_mainReportPath, doc.m_reportPath);
    EXPECT_EQ(doc.m_xmlPath, env.tests + "/Xml/T1.xml");
    EXPECT_TRUE(std::filesystem::is_directory(env.tests + "/Report"));
    EXPECT_EQ(doc.GetTitle(), "T1.test");
    EXPECT_FALSE(doc.IsModified());

    fixtures::WriteFile(env.test("bad.test"), std::string("no test in here"));
    KORADoc bad(env.settings, ui());
    EXPECT_FALSE(bad.OnOpenDocument(env.test("bad.test")));
    EXPECT_FALSE(bad.OnOpenDocument(env.test("missing.test")));
    // One message for each refused file, whether it holds something else or does not exist;
    // opening the good file added none.
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"Unable to load test", "Unable to load test"}));
}

TEST_F(DocTest, ReportIsReusedOnlyWhenStrictlyNewerInWholeSecondsThanTestAndTemplate) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path);
    const std::string report = env.tests + "/Report/T1.pdf";
    // A report at 1001 is reused against a test at 1000 and a template at 900; at 1000 it is built
    // again, because equal seconds do not count as newer. Without a template even a report at 2000
    // is replaced.
    struct Case {
        const char* what;
        long long test, templ, report; // seconds; -1: the file is missing
        bool force;
        bool built;
    } cases[] = {
        {"newer by a second than both", 1000, 900, 1001, false, false},
        {"same second as the test", 1000, 900, 1000, false, true},
        {"same second as the template", 900, 1000, 1000, false, true},
        {"template touched after the report", 1000, 1200, 1100, false, true},
        {"older than the test", 1000, 900, 999, false, true},
        {"no report yet", 1000, 900, -1, false, true},
        {"no template", 1000, -1, 2000, false, true},
        {"forced", 1000, 900, 2000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KORADoc doc(env.settings, ui());
        ASSERT_TRUE(doc.OnOpenDocument(path));
        std::filesystem::remove(report);
        if (c.report >= 0) {
            fixtures::WriteFile(report, std::string("%PDF-1.4 cached"));
            SetTime(report, c.report);
        }
        if (c.templ >= 0) {
            // The case without a template deletes it, so the forced case after it has to copy it
            // back before its time can be set.
            if (!Exists(env.templatePath()))
                std::filesystem::copy_file(std::string(KORA_RESOURCE_DIR) + "/korareport.mrt",
                                           env.templatePath());
            SetTime(env.templatePath(), c.templ);
        } else {
            std::filesystem::remove(env.templatePath());
        }
        SetTime(path, c.test);
        // Marked stale before each call, so a cleared mark afterwards comes from the build. The
        // first case also shows that the mark alone does not cause one: its report is reused with
        // the mark set.
        doc.m_regenerate = true;
        builds = 0;
        EXPECT_TRUE(doc.PrepareReport(c.force));
        EXPECT_EQ(builds, c.built ? 1 : 0);
        EXPECT_TRUE(doc.m_reportReady);
        // Only a build clears the stale mark.
        EXPECT_EQ(doc.m_regenerate, !c.built);
    }
}

TEST_F(DocTest, BuildMakesTheReportFromTheFreshXmlAndAFailedToolIsSaidOnce) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path);
    KORADoc doc(env.settings, ui());
    ASSERT_TRUE(doc.OnOpenDocument(path));
    ASSERT_TRUE(doc.PrepareReport(false));
    // The export's PDF from the temporary data, then the shown report from the test's own data.
    ASSERT_EQ(env.runs().size(), 2u);
    EXPECT_EQ(env.runs()[1], env.tests + "/Xml/T1.xml " + env.tests + "/Report/T1.pdf");
    EXPECT_TRUE(Exists(env.tests + "/PDF/T1.pdf"));
    EXPECT_TRUE(Exists(env.tests + "/Report/T1.pdf"));
    EXPECT_NE(ReadText(env.tests + "/Xml/T1.xml").find("Talvoric Power"), std::string::npos);
    EXPECT_TRUE(sink.warnings.empty());

    env.failWith(3);
    doc.m_regenerate = true;
    // Forced, so that the outcome does not hang on whether the report built a moment ago is a full
    // second newer than the test.
    doc.PrepareReport(true);
    // The report of before is gone: nothing stale is shown.
    EXPECT_FALSE(Exists(env.tests + "/Report/T1.pdf"));
    // Both tool runs of the build end with 3 and each gives its message, while the warning comes
    // once for the whole build.
    EXPECT_EQ(sink.warnings, (std::vector<std::string>{"Unable to generate report for test"}));
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"Error generating report, error=3",
                                                       "Error generating report, error=3"}));
    // A failed build counts as finished too: the document is ready and no longer marked stale.
    EXPECT_TRUE(doc.m_reportReady);
    EXPECT_FALSE(doc.m_regenerate);
}

TEST_F(DocTest, OverlaysMoveReportAndDataToTheOverlayFolderAndTheDataIsWrittenTwice) {
    const std::string path = env.test("Main.test");
    docfx::WriteStaticTest(path);
    docfx::WriteStaticTest(env.test("A.tst-kora"), "Overlay A");
    docfx::WriteStaticTest(env.test("B.tst-kora"), "Overlay B");
    fixtures::WriteFile(env.test("broken.test"), std::string("not a test"));
    KORADoc doc(env.settings, ui());
    RecordingView view;
    doc.AddView(&view);
    ASSERT_TRUE(doc.OnOpenDocument(path));

    // A test that does not load is skipped; the count is of those that did.
    EXPECT_EQ(doc.LoadOverlays({env.test("A.tst-kora"), env.test("broken.test"), env.test("B.tst-kora")}), 2);
    doc.ApplyOverlays();
    // B.tst-kora was third in the list but becomes overlay 2, since the broken file between them
    // takes no number.
    EXPECT_EQ(doc.m_test.m_overlayInfo, "Overlay #1 = A.tst-kora,  Overlay #2 = B.tst-kora");
    EXPECT_EQ(doc.m_reportPath, env.tests + "/Overlay/Main.pdf");
    EXPECT_EQ(doc.m_xmlPath, env.tests + "/Overlay/Main.xml");
    EXPECT_EQ(doc.m_mainReportPath, env.tests + "/Report/Main.pdf");
    // One build covers both tool runs checked below, since runWorking wraps the two of them
    // together.
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(doc.m_regenerate);
    ASSERT_EQ(env.runs().size(), 2u);
    EXPECT_EQ(env.runs()[1], env.tests + "/Overlay/Main.xml " + env.tests + "/Overlay/Main.pdf");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"close", "update"}));
    // The report was made with both overlays; the data left beside the test name none.
    EXPECT_EQ(doc.m_test.m_numOverlays, 0);
    // In the XML left behind the overlay count is back to 0 while the overlay text stays, so the
    // count and the text are checked separately.
    const std::string xml = ReadText(env.tests + "/Overlay/Main.xml");
    EXPECT_NE(xml.find("<numoverlay>0</numoverlay>"), std::string::npos);
    EXPECT_NE(xml.find("Overlay #1 = A.tst-kora,  Overlay #2 = B.tst-kora"), std::string::npos);
    EXPECT_FALSE(Exists(env.tests + "/Xml/Main.xml"));

    // One overlay: only the first part of the text.
    EXPECT_EQ(doc.LoadOverlays({env.test("B.tst-kora")}), 1);
    doc.ApplyOverlays();
    EXPECT_EQ(doc.m_test.m_overlayInfo, "Overlay #1 = B.tst-kora");
    // Two overlays were loaded before, so the second slot must not hold on to the earlier
    // B.tst-kora.
    EXPECT_EQ(doc.m_test.m_overlays[1], nullptr);
}

TEST_F(DocTest, SaveAsksBeforeReplacingAndNoLeadsToTheSaveDialog) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path);
    const std::string before = ReadText(path);
    KORADoc doc(env.settings, ui());
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.m_test.m_company = "Edited";
    doc.SetModifiedFlag();

    // Cancel writes nothing.
    overwriteAnswers = {SaveAnswer::Cancel};
    EXPECT_FALSE(doc.OnSaveDocument(path));
    EXPECT_EQ(ReadText(path), before);
    EXPECT_TRUE(doc.IsModified());

    // No, then a cancelled Save dialog: nothing either.
    overwriteAnswers = {SaveAnswer::No};
    savePaths = {""};
    EXPECT_FALSE(doc.OnSaveDocument(path));
    EXPECT_EQ(ReadText(path), before);

    // No, then a file that exists (asked again: No), then a new file.
    fixtures::WriteFile(env.test("other.test"), std::string("keep me"));
    overwriteAnswers = {SaveAnswer::No, SaveAnswer::No};
    savePaths = {env.test("other.test"), env.test("T2.test")};
    overwriteQuestions = 0;
    EXPECT_TRUE(doc.OnSaveDocument(path));
    // Three targets but two questions: T1.test and other.test exist, while T2.test does not and is
    // written without asking.
    EXPECT_EQ(overwriteQuestions, 2);
    EXPECT_EQ(ReadText(env.test("other.test")), "keep me");
    EXPECT_EQ(ReadText(path), before);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), env.test("T2.test"));
    EXPECT_EQ(doc.m_testPath, path); // the report and its data stay with the file that was opened
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(env.test("T2.test")));
    // The seventh character has to be a space. The company was Talvoric Power before the edit,
    // with an i in that place, so a shorter name written over the old one without padding would
    // fail here.
    EXPECT_EQ(back.m_company.substr(0, 7), "Edited ");
}

TEST_F(DocTest, SavingOverTheOpenedInstrumentTextWritesTheTestDataFormat) {
    const std::string path = env.test("Text.tst-kora");
    fixtures::WriteFile(path, fixtures::SampleReportText());
    KORADoc doc(env.settings, ui());
    ASSERT_TRUE(doc.OnOpenDocument(path));
    ASSERT_TRUE(doc.m_test.m_isTextTest);
    doc.m_test.m_operator = "K. Novak";
    doc.m_reportPath = env.tests + "/Overlay/Text.pdf"; // as after overlays
    overwriteAnswers = {SaveAnswer::Yes};
    ASSERT_TRUE(doc.OnSaveDocument(path));
    EXPECT_EQ(ReadText(path).substr(0, 4), "TTQT");
    EXPECT_EQ(doc.m_reportPath, env.tests + "/Report/Text.pdf");
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.m_operator.substr(0, 9), "K. Novak ");
    // The readings were loaded from the text, so an equal count after the reload shows that none
    // was dropped in the change of format.
    EXPECT_EQ(back.m_numReadings, doc.m_test.m_numReadings);
}

TEST_F(DocTest, FailedSaveSaysSoAndKeepsTheDocumentModified) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path);
    KORADoc doc(env.settings, ui());
    RecordingView view;
    doc.AddView(&view);
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.SetModifiedFlag();
    // A folder that does not exist can't take the file.
    EXPECT_FALSE(doc.OnSaveDocument(env.test("no-such-folder/T1.test")));
    ASSERT_EQ(sink.messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves the rest open.
    EXPECT_EQ(sink.messages[0].rfind("Unable to save test", 0), 0u) << sink.messages[0];
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), path);
    // The view closed its report for the write and shows it again.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"close", "update"}));
    // A modified document asks before it closes; Cancel keeps it open.
    DocumentUi u = ui();
    int asked = 0;
    u.askSaveChanges = [&](const std::string& title) {
        EXPECT_EQ(title, "T1.test");
        ++asked;
        return SaveAnswer::Cancel;
    };
    KORADoc other(env.settings, u);
    ASSERT_TRUE(other.OnOpenDocument(path));
    // An unmodified document may close without a question; asked is 1 at the end, so only the call
    // after SetModifiedFlag() raised it.
    EXPECT_TRUE(other.SaveModified());
    other.SetModifiedFlag();
    EXPECT_FALSE(other.SaveModified());
    EXPECT_EQ(asked, 1);
}

TEST_F(DocTest, ReportAfterSavingToAnotherFileIsBuiltFromTheDataJustWritten) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path, "Before");
    KORADoc doc(env.settings, ui());
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.PrepareReport(false);
    savePaths = {env.test("Copy.test")};
    ASSERT_TRUE(doc.DoSaveAs());
    // Edited after the save, so Copy.test itself does not hold this name. It can reach Copy.xml
    // only if the rebuild writes the data anew from the document in memory.
    doc.m_test.m_company = "After";
    doc.m_regenerate = true;
    // No overlays are loaded: the call serves here for the rebuild it makes, and the report stays
    // in the Report folder under the opened file's name.
    doc.ApplyOverlays();
    const std::vector<std::string> runs = env.runs();
    ASSERT_FALSE(runs.empty());
    // The shown report is made from the data beside the saved file, which carry the edit.
    EXPECT_EQ(runs.back(), env.tests + "/Xml/Copy.xml " + env.tests + "/Report/T1.pdf");
    EXPECT_NE(ReadText(env.tests + "/Xml/Copy.xml").find("After"), std::string::npos);
}

// chmod a-w makes a file read-only for root too, whom access() lets write anything.
TEST_F(DocTest, SaveCommandOfAReadOnlyFileAsksForAnotherName) {
    const std::string path = env.test("T1.test");
    docfx::WriteStaticTest(path);
    ::chmod(path.c_str(), 0444);
    const std::string before = ReadText(path);
    KORADoc doc(env.settings, ui());
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.m_test.m_company = "Edited";
    // This name is not taken yet, so no overwrite answer is scripted. If the save did ask, it
    // would get Cancel, and nothing would be written under the new name.
    savePaths = {env.test("Writable.test")};
    EXPECT_TRUE(doc.DoFileSave());
    EXPECT_EQ(doc.GetPathName(), env.test("Writable.test"));
    EXPECT_EQ(ReadText(path), before);
}
