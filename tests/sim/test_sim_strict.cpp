// A strict instrument, so that link faults can't hide behind the simulator: it sleeps when left
// alone and hears only the wake-up, answers only an 8N1 line, and damages only the lines a fault
// names.
#include "SimBench.h"
#include "SimPty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
bool Logged(const SimInstrument& sim, SimEvent event, const std::string& text = {}) {
    for (const SimLogEntry& e : sim.log())
        if (e.event == event && e.bytes.find(text) != std::string::npos) return true;
    return false;
}
} // namespace

TEST(SimSleep, AfterThirtyIdleSecondsOnlyTheWakeUpIsHeard) {
    SimBench b("KORA-10");
    b.wait(20000);
    EXPECT_EQ(b.ask("W"), "KORA-10 V4.12\r\n") << "awake 20 s after start";
    b.wait(29900);
    EXPECT_FALSE(b.sim->asleep()) << "the idle time counts from the last command";
    b.wait(200);
    EXPECT_TRUE(b.sim->asleep());
    EXPECT_EQ(b.ask("W"), "");
    EXPECT_EQ(b.ask("L001d"), "");
    EXPECT_TRUE(Logged(*b.sim, SimEvent::Note, "asleep, not heard: L001d"));
    // The wake-up is answered as always; what follows it in the same write is heard too.
    EXPECT_EQ(b.ask("xxB\rW"), "OK\r\nKORA-10 V4.12\r\n");
    EXPECT_FALSE(b.sim->asleep());
    EXPECT_EQ(b.sim->commands(), (std::vector<std::string>{"W", "B", "W"}));
}

TEST(SimSleep, RunningTestsKeepItAwakeAndZeroNeverSleeps) {
    SimBench b("KORA-40");
    b.ask("i28");
    b.ask("t03");
    ASSERT_NE(b.ask("T314").find("SURE"), std::string::npos);
    b.ask("Y");
    b.waitFor("FULL CURRENT SURE?");
    b.ask("Y");
    b.wait(90000); // readings stream for a minute and a half
    EXPECT_TRUE(b.sim->running());
    EXPECT_FALSE(b.sim->asleep());
    EXPECT_NE(b.ask("S").find("TEST STOPPED"), std::string::npos);
    b.wait(30000 + 1000); // the discharge, then the idle time
    EXPECT_TRUE(b.sim->asleep());

    SimOptions never = SimBench::WithModel("DRX-20");
    never.sleepAfterSec = 0;
    SimBench n(never);
    n.wait(3600 * 1000, 60000);
    EXPECT_EQ(n.ask("W"), "DRX-20 V2.07\r\n");
}

TEST(SimLineFaults, HitOnlyTheNamedCommandsAndNeverTheEndMark) {
    SimFaults f;
    ASSERT_TRUE(ParseSimFault("long=258:d", f));
    ASSERT_TRUE(ParseSimFault("nul=Y", f));
    EXPECT_EQ(f.longLines, 258);
    EXPECT_EQ(f.longFor, "d");
    EXPECT_EQ(f.nulLines, "Y");
    for (const char* bad : {"long=10:X", "long=:d", "long=10:", "nul=", "nul=Q", "no-reply=Y"})
        EXPECT_FALSE(ParseSimFault(bad, f)) << bad;

    SimBench b("KORA-10");
    f = {};
    ASSERT_TRUE(ParseSimFault("long=258:d", f));
    ASSERT_TRUE(ParseSimFault("nul=Y", f));
    b.sim->setFaults(f);
    EXPECT_EQ(b.ask("W"), "KORA-10 V4.12\r\n");
    const std::vector<std::string> lines = SimBench::Lines(b.ask("d"));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "DONE");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].empty() || lines[i].size() == 258) << i << ": " << lines[i];

    // Status lines of a running test carry the NUL; the replies to settings do not.
    EXPECT_EQ(b.ask("i0a"), "\r\n");
    EXPECT_EQ(b.ask("t03"), "\r\n");
    b.ask("T314");
    b.ask("Y");
    const std::vector<std::string> status = b.waitFor("SURE?");
    ASSERT_FALSE(status.empty());
    for (const std::string& l : status)
        EXPECT_NE(l.find('\0'), std::string::npos) << l;
}

// Linux forces 8 data bits and no parity on every setting of a pseudo-terminal, so on the pty a
// wrong framing shows in its stop bits (7E2, 8N2); the instrument checks all three.
TEST(SimPtyFraming, OnlyEightDataBitsNoParityOneStopBitAreAnswered) {
    auto sim = std::make_shared<SimInstrument>(SimBench::WithModel("HPZ40P"));
    SimPty pty(sim);
    const std::string path = pty.start();
    ASSERT_FALSE(path.empty()) << pty.error();
    struct Case {
        const char* name;
        tcflag_t framing;
        bool answered;
    } cases[] = {
        {"7E2", CS7 | PARENB | CSTOPB, false},
        {"8N2", CS8 | CSTOPB, false},
        {"8N1", CS8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearLog();
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
        tio.c_cflag |= c.framing | CLOCAL | CREAD;
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
        ASSERT_EQ(::write(fd, "B\r", 2), 2);
        pollfd p{fd, POLLIN, 0};
        if (!c.answered) {
            // The instrument's side reads the bytes as framing errors and never answers.
            for (int i = 0; i < 400 && !Logged(*sim, SimEvent::Garbled); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(Logged(*sim, SimEvent::Garbled));
            EXPECT_TRUE(sim->commands().empty());
            EXPECT_EQ(::poll(&p, 1, 0), 0);
        } else {
            ASSERT_EQ(::poll(&p, 1, 2000), 1);
            char reply[8] = {};
            EXPECT_EQ(::read(fd, reply, sizeof reply), 4);
            EXPECT_STREQ(reply, "OK\r\n");
        }
        ::close(fd);
    }
    pty.stop();
}
