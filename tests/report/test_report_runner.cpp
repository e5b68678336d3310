// Running the report tool: argument list, exit codes, messages, and the wait that pumps.
#include "ReportFixtures.h"
#include "ReportTool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using reportfx::StubTool;

TEST(ReportRunner, ArgumentsReachTheToolUnchangedWithoutAShell) {
    reportfx::TempDir dir;
    reportfx::RecordingSink sink;
    // The stub writes each argument it gets on a line of its own into "args" beside itself. Had a
    // shell seen the names below, $(id) and `id` would have been expanded and the semicolon would
    // have ended the command.
    const ReportToolFiles files =
        StubTool(dir, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"");
    const std::string xml = dir.file("a \"quoted\" name; rm -rf x $(id) `id`.xml");
    const std::string pdf = dir.file("o'ne & two.pdf");
    EXPECT_TRUE(GenerateReport(files, xml, pdf));
    // This also fixes the order of the arguments: template, schema, XML, PDF.
    EXPECT_EQ(reportfx::ReadFile(dir.file("args")),
              files.templatePath + "\n" + files.schemaPath + "\n" + xml + "\n" + pdf + "\n");
    EXPECT_TRUE(sink.messages.empty());
}

TEST(ReportRunner, ExitCodesAndFailuresGiveThePartsMessages) {
    struct Case {
        const char* name;
        std::string body;
        bool result;
        std::vector<std::string> messages;
    } cases[] = {
        {"success", "exit 0", true, {}},
        {"error code", "exit 3", false, {"Error generating report, error=3"}},
        {"large code", "exit 255", false, {"Error generating report, error=255"}},
        {"crash", "kill -SEGV $$", false, {}}, // no exit code to read: no message
    };
    for (const Case& c : cases) {
        reportfx::TempDir dir;
        reportfx::RecordingSink sink;
        // A new run and sink for each case keep one case's outcome and messages out of the next.
        ReportToolRun run;
        EXPECT_EQ(GenerateReport(StubTool(dir, c.body), "in.xml", "out.pdf", {}, &run), c.result) << c.name;
        EXPECT_EQ(sink.messages, c.messages) << c.name;
        if (std::string(c.name) == "crash") {
            EXPECT_EQ(run.outcome, ReportToolRun::Outcome::Abnormal);
            // The stub shell kills itself, so the process ends by a signal and the run carries the
            // signal number instead of an exit code.
            EXPECT_EQ(run.signal, SIGSEGV);
        }
    }
}

TEST(ReportRunner, ToolThatCannotStartSaysSo) {
    reportfx::TempDir dir;
    reportfx::RecordingSink sink;
    reportfx::WriteFile(dir.file("notexec"), "#!/bin/sh\nexit 0\n");
    // Three ways a start fails: no such file, a script not marked executable, and a folder.
    for (const std::string& tool : {dir.file("missing"), dir.file("notexec"), dir.path()}) {
        // Cleared so that the comparison below sees just this tool's message.
        sink.messages.clear();
        EXPECT_FALSE(GenerateReport({tool, "t", "s"}, "in.xml", "out.pdf")) << tool;
        EXPECT_EQ(sink.messages, std::vector<std::string>{"Unable to generate report"}) << tool;
    }
}

TEST(ReportRunner, WaitPumpsUntilTheToolEnds) {
    // The tool blocks until the pump has run: it reads a line from a FIFO that the pump writes.
    reportfx::TempDir dir;
    const std::string fifo = dir.file("go");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer opens it, so this tool can't end before the
    // pump has done its part.
    const ReportToolFiles files = StubTool(dir, "read line < \"$(dirname \"$0\")/go\"; exit 0");
    int pumps = 0, writer = -1;
    bool sent = false;
    auto pump = [&] {
        ++pumps;
        // Without O_NONBLOCK this open would itself wait for a reader and hold up the runner's
        // wait loop.
        if (writer < 0) writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // fails until the tool opened it
        if (writer >= 0 && !sent) sent = write(writer, "go\n", 3) == 3;
    };
    EXPECT_TRUE(GenerateReport(files, "in.xml", "out.pdf", pump));
    EXPECT_TRUE(sent);
    EXPECT_GE(pumps, 1);
    if (writer >= 0) close(writer);
}

TEST(ReportRunner, ToolStillRunningAtTheLimitIsStoppedAndReported) {
    // The tool blocks on a FIFO nobody writes; the runner's clock moves a minute per slice.
    reportfx::TempDir dir;
    reportfx::RecordingSink sink;
    ASSERT_EQ(mkfifo(dir.file("never").c_str(), 0600), 0);
    const ReportToolFiles files = StubTool(dir, "read line < \"$(dirname \"$0\")/never\"; exit 0");
    int64_t clock = 0;
    ReportToolWait wait;
    // The runner reads this variable as its time, so two minutes pass without the test waiting for
    // them.
    wait.nowMs = [&clock] { return clock; };
    int pumps = 0;
    auto pump = [&] {
        ++pumps;
        clock += 60000;
    };
    ReportToolRun run;
    EXPECT_FALSE(GenerateReport(files, "in.xml", "out.pdf", pump, &run, wait));
    EXPECT_EQ(run.outcome, ReportToolRun::Outcome::TimedOut);
    // The clock stands at 60000 ms after the first pump, below the limit, and at 120000 ms after
    // the second. Reaching the limit exactly is therefore enough to stop the tool.
    EXPECT_EQ(pumps, 2) << "stopped at 120 s, not before";
    EXPECT_EQ(sink.messages, std::vector<std::string>{ReportToolTimeOutMessage(kReportToolLimitMs)});
    // The text is also checked literally, since the line above builds its expectation with the
    // same function and limit that the runner's message depends on.
    EXPECT_EQ(sink.messages[0],
              "Error generating report, the report tool did not finish within 120 s and was stopped");
}
