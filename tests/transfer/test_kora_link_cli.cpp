// The `kora` instrument commands, run as a user runs them, against kora-sim on a pseudo-terminal.
#include "Fixtures.h"
#include "SimInstrument.h"
#include "SimPty.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {
// Starts the command-line program through the shell and checks its exit code, its printed text and
// the files it leaves behind. The fixture gives each test a fresh temporary folder and a simulated
// DRX-403 at 19200 baud, reached through a link inside that folder. Tests pass the link to a
// helper that returns exit code and text together. The simulator object lives in the test process,
// so a test can change its faults while the link is up.
struct CliRun {
    int code = -1;
    std::string output; // stdout and stderr together
};

// The arguments are pasted into a shell command unquoted, so a blank inside a path would split it.
// Standard input is /dev/null, so the program has no terminal to ask on, and 2>&1 is needed
// because RunCommand captures standard output only.
CliRun kora(const std::string& args) {
    const fixtures::CommandResult c =
        fixtures::RunCommand(std::string(KORA_EXE) + " " + args + " 2>&1 </dev/null");
    return {c.exitCode, c.output};
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

class KoraCli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/kora-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        SimOptions o;
        o.model = "DRX-403";
        o.baud = 19200;
        o.numTests = 5;
        sim = std::make_shared<SimInstrument>(o);
        pty = std::make_unique<SimPty>(sim);
        link = folder + "/instrument";
        // An empty result from start means failure, with the reason in error().
        ASSERT_FALSE(pty->start(link).empty()) << pty->error();
    }
    void TearDown() override {
        // Stopped before the folder goes, since the link lies inside it.
        // IdentifyFindsTheRateAndModel has already stopped this object by then, so stop gets
        // called twice there.
        pty->stop();
        EXPECT_EQ(std::system(("rm -rf " + folder).c_str()), 0);
    }
    std::string folder, link;
    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<SimPty> pty;
};

TEST_F(KoraCli, IdentifyFindsTheRateAndModel) {
    // An instrument at 115200 answers the first wake-up: no 3 s wait for a rate that fails (the
    // fall-back to 19200 is proven against the session itself).
    pty->stop();
    SimOptions o;
    o.model = "KORA-40";
    o.baud = 115200;
    auto fast = std::make_shared<SimInstrument>(o);
    SimPty fastPty(fast);
    const std::string fastLink = folder + "/fast";
    ASSERT_FALSE(fastPty.start(fastLink).empty()) << fastPty.error();
    // No --baud here, so the program has to find the rate itself.
    const CliRun r = kora("identify --port " + fastLink);
    fastPty.stop();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("at 115200 baud"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(fast->versionText()), std::string::npos) << r.output;
}

TEST_F(KoraCli, DirAndRetrieve) {
    const CliRun dir = kora("dir --baud 19200 --port " + link);
    EXPECT_EQ(dir.code, 0) << dir.output;
    EXPECT_NE(dir.output.find("0001"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find("5 tests stored"), std::string::npos) << dir.output;

    const CliRun get =
        kora("retrieve --baud 19200 --port " + link + " --folder " + folder + " --prefix Sub 1 3");
    EXPECT_EQ(get.code, 0) << get.output;
    EXPECT_TRUE(exists(folder + "/Sub1.test"));
    EXPECT_TRUE(exists(folder + "/Sub3.test"));

    // Without a terminal to ask and without --yes, no existing file is replaced, the second one
    // neither, and each is named.
    for (const char* name : {"/Sub1.test", "/Sub3.test"})
        std::ofstream(folder + name) << "mine";
    // Same arguments as the first retrieval, but both targets now hold "mine", so any overwrite
    // shows in their contents.
    const CliRun again =
        kora("retrieve --baud 19200 --port " + link + " --folder " + folder + " --prefix Sub 1 3");
    EXPECT_EQ(again.code, 1) << again.output;
    for (const char* name : {"/Sub1.test", "/Sub3.test"}) {
        EXPECT_TRUE(contents(folder + name) == "mine") << name << " was replaced";
        EXPECT_NE(again.output.find("kept the existing " + folder + name), std::string::npos) << again.output;
    }
    const CliRun yes =
        kora("retrieve --yes --baud 19200 --port " + link + " --folder " + folder + " --prefix Sub 1 3");
    EXPECT_EQ(yes.code, 0) << yes.output;
    EXPECT_TRUE(contents(folder + "/Sub3.test") != "mine");
}

TEST_F(KoraCli, ErrorsAreClear) {
    struct Case {
        std::string args;
        int code;
        std::string text;
    };
    // Code 2 goes with arguments that are refused as given, code 1 with a well-formed command that
    // fails on a device, folder or test. Test 77 fails because the simulator holds only 5.
    const Case cases[] = {
        {"retrieve --port " + link, 2, "name at least one stored test number"},
        {"dir", 2, "name the link: --port DEVICE or --usb"},
        {"dir --port " + link + " --usb", 2, "name the link"},
        {"identify --port " + link + " --baud 9600", 2, "115200 or 19200"},
        {"identify --port " + folder + "/none", 1,
         "Can't open com port for device " + folder + "/none error=2"},
        {"retrieve --baud 19200 --port " + link + " --folder " + folder + " 77", 1, "Can't load test 77"},
        {"retrieve --port " + link + " --folder " + folder + " --prefix ../../x 1", 2,
         "--prefix is the start of a file name and cannot contain '/'"},
        {"retrieve --port " + link + " --folder " + folder + "/none 1", 1,
         "there is no folder " + folder + "/none"},
        {"drying-log --port " + link + " --folder " + folder + "/none", 1,
         "there is no folder " + folder + "/none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = kora(c.args);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    }
}

TEST_F(KoraCli, DryingLog) {
    const CliRun r = kora("drying-log --baud 19200 --port " + link + " --folder " + folder);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(exists(folder + "/DryingRun.test"));
}

TEST_F(KoraCli, DirectoryThatCannotBeReadIsExplained) {
    SimFaults f;
    // 259 is one more than the 258 characters the expected message allows.
    ASSERT_TRUE(ParseSimFault("long=259:d", f));
    sim->setFaults(f);
    CliRun r = kora("dir --baud 19200 --port " + link);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("kora: the directory could not be read: a directory line was longer than 258 "
                            "characters"),
              std::string::npos)
        << r.output;

    // The fault is still set, yet code 2 is expected instead of 1: the bad code page must be
    // reported rather than the unreadable directory.
    r = kora("dir --codepage UTF-8 --baud 19200 --port " + link);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.output.find("'UTF-8' is not a single-byte code page"), std::string::npos) << r.output;
}
} // namespace
