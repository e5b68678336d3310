// `kora run` as a user runs it, against kora-sim on a pseudo-terminal whose time runs 20 (or more)
// times faster (the winding settles in a fraction of a second).
#include "KORATest.h"
#include "SimInstrument.h"
#include "SimPty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct CliResult {
    // Stays -1 when the pipe can't be made, and is -1 as well when a signal ended the program.
    int code = -1;
    std::string output; // stdout and stderr together
};

// Runs kora with the arguments; when interruptAfter occurs in its output, Ctrl-C is sent once.
CliResult Kora(const std::vector<std::string>& args, const std::string& interruptAfter = {}) {
    CliResult r;
    int out[2];
    if (pipe(out) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        // Both streams go into one pipe, so a test can look for errors and normal output in the
        // same string.
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        // execv takes non-const pointers but doesn't change the strings, so the casts only satisfy
        // its signature.
        std::vector<char*> argv{const_cast<char*>(KORA_EXE)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(KORA_EXE, argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stream buffers that
        // the child copied from the test process, and the test sees code 127.
        _exit(127);
    }
    // The parent has to give up its own write end, or read would not report the end of the output
    // after the child has gone.
    close(out[1]);
    bool interrupted = false;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // The 60 s count anew for each piece of output, so they limit silence and not the length
        // of the whole run.
        if (poll(&p, 1, 60000) <= 0) { // a run that hangs fails the test instead of hanging it
            kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        r.output.append(buf, std::size_t(n));
        // Searches all output so far, not just the new piece, because the awaited text can be
        // split between two reads.
        if (!interruptAfter.empty() && !interrupted && r.output.find(interruptAfter) != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    close(out[0]);
    int status = 0;
    // Collects the child on each way out of the loop, also after SIGKILL, so that no zombie is
    // left.
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// True for a folder too, not just for a file.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The simulator runs inside the test process and the program under test is a separate child that
// reaches it through the link. Because `sim` is shared with the pseudo-terminal, a test can set
// faults and read the received commands directly.
class KoraRun : public ::testing::Test {
protected:
    void start(const std::string& model, double speed = 20.0) {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kora-run-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        SimOptions o;
        o.model = model;
        sim = std::make_shared<SimInstrument>(o, std::make_shared<SteadySimClock>(speed));
        pty = std::make_unique<SimPty>(sim);
        link = folder + "/instrument";
        ASSERT_FALSE(pty->start(link).empty()) << pty->error();
    }
    // Also runs when start() stopped half way, hence the two checks. The terminal is stopped
    // before its link is deleted along with the folder.
    void TearDown() override {
        if (pty) pty->stop();
        if (!folder.empty()) {
            EXPECT_EQ(std::system(("rm -rf " + folder).c_str()), 0);
        }
    }
    // `out` is given without an extension; the program adds ".tst-kora" itself.
    std::vector<std::string> runArgs(const std::string& kind, const std::string& out,
                                     std::vector<std::string> more) const {
        std::vector<std::string> a{"run", kind, "--port", link, "--out", folder + "/" + out};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::string folder, link;
    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<SimPty> pty;
};
} // namespace

TEST_F(KoraRun, ManualReadingsAreSavedAndExported) {
    start("KORA-40");
    const CliResult r = Kora(runArgs("static", "T1",
                                     {"--current", "10", "--channels", "2", "--readings", "2", "--header",
                                      "company=Talvoric Power", "--no-correction"}));
    ASSERT_EQ(r.code, 0) << r.output;
    const std::string path = folder + "/T1.tst-kora";
    EXPECT_NE(r.output.find("captured 2:"), std::string::npos) << r.output;
    // Cuts out the last line. Starting the search at size - 2 skips the final newline: for
    // "a\nb\n" it starts at 2, finds the newline at 1 and leaves "b\n".
    EXPECT_EQ(r.output.substr(r.output.rfind('\n', r.output.size() - 2) + 1), path + "\n");
    KORATest t;
    ASSERT_TRUE(t.LoadFromFile(path));
    EXPECT_EQ(t.m_numReadings, 2);
    EXPECT_EQ(t.m_testType, 2u);
    // A value in the second channel of the second reading shows that both --channels and
    // --readings took effect.
    EXPECT_GT(t.m_readings[1].m_r2, 0);
    EXPECT_FALSE(t.m_tempCorrection);
    EXPECT_EQ(t.m_company.substr(0, 14), "Talvoric Power");
    EXPECT_TRUE(Exists(folder + "/Xml/T1.xml"));
    const std::vector<std::string> commands = sim->commands();
    // Here the current is sent in whole amperes, 10 A as hex 0a, while the "g" command of a
    // degauss run counts tenths.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "i0a"), commands.end());
    EXPECT_EQ(commands.back(), "S"); // the instrument is stopped at the end
    EXPECT_FALSE(sim->running());
}

TEST_F(KoraRun, LtcSweepStepsTheTapChanger) {
    start("KORA-10");
    const CliResult r = Kora(runArgs("ltc", "S1", {"--raise", "1", "--lower", "1", "--neutral", "1"}));
    ASSERT_EQ(r.code, 0) << r.output;
    // One reading each for raise, neutral and lower makes three, with two tap steps between them.
    EXPECT_EQ(sim->tapPosition(), 2);
    KORATest t;
    ASSERT_TRUE(t.LoadFromFile(folder + "/S1.tst-kora"));
    ASSERT_EQ(t.m_numReadings, 3);
    EXPECT_EQ(t.m_testType, 17u); // V1 STATIC LTC
    // The resistance has to rise from reading to reading, which shows that each was taken at
    // another tap position.
    EXPECT_LT(t.m_readings[0].m_r1, t.m_readings[1].m_r1);
    EXPECT_LT(t.m_readings[1].m_r1, t.m_readings[2].m_r1);
}

TEST_F(KoraRun, CtrlCStopsTheInstrumentAndSavesWhatWasCaptured) {
    start("DRX-20");
    // Fifty readings keep the run busy long enough for the interrupt, which is sent as soon as the
    // first capture is printed.
    const CliResult r = Kora(runArgs("static", "C1", {"--current", "10", "--readings", "50"}), "captured 1:");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("interrupted"), std::string::npos) << r.output;
    KORATest t;
    ASSERT_TRUE(t.LoadFromFile(folder + "/C1.tst-kora"));
    // The signal arrives at no exact moment, so more readings may be captured before it is
    // handled; only the bounds are certain.
    EXPECT_GE(t.m_numReadings, 1);
    EXPECT_LT(t.m_numReadings, 50);
    EXPECT_FALSE(sim->running());
}

TEST_F(KoraRun, ArgumentsTheInstrumentDoesNotOfferAreRefused) {
    start("KORA-10");
    struct Case {
        std::vector<std::string> args;
        // A part of the expected message, enough to tell which check refused the arguments.
        const char* says;
    } cases[] = {
        {{"--current", "40"}, "40 A is not offered"},
        {{"--current", "20"}, "20 A is not offered"},
        {{"--connection", "delta"}, "DRX-403 class"},
        {{"--timed", "91"}, "Please enter a range from 1 to 90 minutes"},
        {{"--timed", "2", "--readings", "3"}, "no --readings"},
        {{"--header", "Colour=red"}, "KEY one of"},
    };
    for (const Case& c : cases) {
        const CliResult r = Kora(runArgs("static", "X", c.args));
        // Code 2 stands for refused arguments; a run that fails later ends with 1.
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_EQ(Kora(runArgs("ltc", "X", {"--raise", "2"})).code, 2);
    // All the cases share the name X, so one look at the end covers them all.
    EXPECT_FALSE(Exists(folder + "/X.tst-kora"));
    EXPECT_FALSE(sim->running());
}

TEST_F(KoraRun, DynamicRunBeginsTheCaptureAndSavesTheRecording) {
    start("KORA-40", 60.0); // the instrument's 120 s recording ends after 2 s
    const CliResult r = Kora(runArgs("dynamic", "D1",
                                     {"--current", "40", "--tap", "raise", "--tap-mode", "momentary",
                                      "--header", "company=Talvoric Power"}));
    ASSERT_EQ(r.code, 0) << r.output;
    // The instrument's own lines are printed with two leading spaces, the program's with "status:
    // " or "tap: ". The order of the texts is not checked.
    for (const char* said : {"  READY\n", "status: *** READY PRESS RAISE/LOWER BUTTON TO START ***\n",
                             "tap: raise pressed\n", "status: Time Left: 15 seconds\n", "  T=0\n", "saved "})
        EXPECT_NE(r.output.find(said), std::string::npos) << said << "\n" << r.output;
    KORATest t;
    ASSERT_TRUE(t.LoadFromFile(folder + "/D1.tst-kora"));
    EXPECT_TRUE(t.IsDynamic());
    EXPECT_EQ(t.m_company.substr(0, 14), "Talvoric Power");
    const std::vector<std::string> c = sim->commands();
    for (const char* sent : {"i28", "t04", "T314", "Y", "U", "O", "r"})
        EXPECT_NE(std::find(c.begin(), c.end(), sent), c.end()) << sent;
    // The search above only shows that "U" was sent; the count shows that one press moved the tap
    // changer once.
    EXPECT_EQ(std::count(c.begin(), c.end(), "U"), 1);
}

TEST_F(KoraRun, DynamicRunWithoutReadyIsStoppedAndSavesNothing) {
    start("KORA-10");
    SimFaults f;
    f.noReady = true;
    // Works on the simulator that is already connected, since the terminal holds the same object.
    sim->setFaults(f);
    const CliResult r = Kora(runArgs("dynamic", "D2", {"--ready-wait", "2"}));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("did not report READY within 2 s"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(folder + "/D2.tst-kora"));
    EXPECT_EQ(sim->commands().back(), "S");
    EXPECT_FALSE(sim->running());
}

TEST_F(KoraRun, DegaussRunsToTheEndOfItsPhaseAndFailsOnAFailureLine) {
    start("DRX-20", 40.0);
    // The command line takes amperes, so 1 means 1 A and is sent as "g0A", ten tenths.
    CliResult r = Kora({"run", "degauss", "--port", link, "--current", "1"});
    ASSERT_EQ(r.code, 0) << r.output;
    for (const char* said : {"  COMPLETE\n", "  Discharging ...\n", "  Discharge complete\n",
                             "status: TEST COMPLETE\n", "phase A: completed\n"})
        EXPECT_NE(r.output.find(said), std::string::npos) << said << "\n" << r.output;
    // A copy taken before the second run, so the checks below see the commands of the first one
    // only.
    std::vector<std::string> c = sim->commands();
    EXPECT_NE(std::find(c.begin(), c.end(), "g0A"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "t80"), c.end());

    SimFaults f;
    f.degaussFailure = "could-not";
    sim->setFaults(f);
    r = Kora({"run", "degauss", "--port", link});
    // A failure line makes the exit code 1 even though the phase ran to its end.
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("phase A: COULD NOT DEGAUSS"), std::string::npos) << r.output;
}

TEST_F(KoraRun, CtrlCStopsADemagnetisation) {
    start("DRX-403");
    const CliResult r = Kora({"run", "degauss", "--port", link, "--connection", "delta"}, "DEGAUSS STEP 2");
    // An interrupted static run that has captured readings ends with 0; an interrupted
    // demagnetisation counts as failed.
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("interrupted: stopping the instrument"), std::string::npos) << r.output;
    EXPECT_EQ(sim->commands().back(), "S");
    EXPECT_FALSE(sim->running());
}

// The whole command line is given here, because some cases must leave out --out, which runArgs
// would add. The last case has valid arguments but the wrong meter, so it ends with 1 and not 2.
TEST_F(KoraRun, DynamicAndDegaussArgumentsAreChecked) {
    start("KORA-10");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"run", "dynamic", "--port", link, "--out", "X", "--tap-mode", "momentary"}, 2, "needs --tap raise"},
        {{"run", "dynamic", "--port", link, "--out", "X", "--tap", "raise", "--on", "3"},
         2,
         "--tap-mode auto"},
        {{"run", "dynamic", "--port", link, "--out", "X", "--length", "45"}, 2, "15, 30, 60, 120 or 240"},
        {{"run", "dynamic", "--port", link}, 2, "--out FILE"},
        {{"run", "dynamic", "--port", link, "--out", folder + "/X", "--current", "40"},
         2,
         "40 A is not offered"},
        {{"run", "dynamic", "--port", link, "--out", folder + "/X", "--winding", "2"}, 2, "DRX-403 class"},
        {{"run", "degauss", "--port", link, "--current", "3"}, 2, "0.5, 1, 2, 5 or 10"},
        {{"run", "degauss", "--port", link}, 1, "Not a DRX Device"},
    };
    for (const Case& c : cases) {
        const CliResult r = Kora(c.args);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_FALSE(Exists(folder + "/X.tst-kora"));
    EXPECT_FALSE(sim->running());
}

TEST_F(KoraRun, ATestFileThatCanNotBeWrittenIsRefusedBeforeTheInstrumentStarts) {
    start("KORA-10");
    // The folder takes the exact name the test file would get, extension included, so the output
    // "Taken" runs into it.
    ASSERT_EQ(mkdir((folder + "/Taken.tst-kora").c_str(), 0755), 0);
    struct Case {
        const char* kind;
        std::string out;
        const char* says;
    } cases[] = {
        {"static", "missing/T", "there is no folder"},
        {"static", "Taken", "is a folder"},
        {"dynamic", "missing/D", "there is no folder"},
        {"dynamic", "Taken", "is a folder"},
    };
    for (const Case& c : cases) {
        const CliResult r = Kora(runArgs(c.kind, c.out, {"--yes"}));
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    const std::vector<std::string> received = sim->commands();
    // Other commands may have been received; what counts is that the start command "T314" is not
    // among them.
    EXPECT_EQ(std::find(received.begin(), received.end(), "T314"), received.end());
}
