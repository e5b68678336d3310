// CSerialCom against a pseudo-terminal pair: the test plays the instrument on the master side.
#include "LinkTestSupport.h"
#include "Pump.h"
#include "SerialCom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
// The test holds the master side and the port opens the slave by its path. What send() writes
// arrives at the port's reads, and what the port writes is collected by received(). Every test
// starts with the port open at 115200.
class SerialPty : public ::testing::Test {
protected:
    void SetUp() override {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        // The slave side can be opened only after both grantpt and unlockpt.
        ASSERT_EQ(grantpt(m_master), 0);
        ASSERT_EQ(unlockpt(m_master), 0);
        port.m_device = ptsname(m_master);
        port.m_baud = 115200;
        // With true a failed open raises a warning; with false it stays silent, as a search for
        // ports needs.
        ASSERT_TRUE(port.Open(true));
    }
    void TearDown() override {
        port.Close();
        // hangUp sets the descriptor to -1, so it is not closed a second time here.
        if (m_master >= 0) close(m_master);
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Everything the program wrote, waiting up to 1 s for the first byte.
    std::string received(std::size_t expected) {
        std::string all;
        // A long write can arrive in pieces, so reading goes on until the expected count is there.
        // The one-second limit starts anew with each poll, and a short result shows up in the
        // caller's comparison.
        while (all.size() < expected) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            char buf[4096];
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, std::size_t(n));
        }
        return all;
    }
    void hangUp() {
        close(m_master);
        // Tells TearDown that the master is already closed.
        m_master = -1;
    }

    CSerialCom port;
    RecordingSink sink;
    int m_master = -1;
};

TEST_F(SerialPty, OpensRaw8N1WithoutFlowControlAtTheRate) {
    termios tio{};
    ASSERT_EQ(tcgetattr(m_master, &tio), 0); // master and slave share one termios
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B115200));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // With software flow control on, the terminal would act on the XON and XOFF bytes instead of
    // passing them on as data.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    // Canonical mode would hold input back until a line end, and echo would send the instrument's
    // own bytes back to it.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(SerialPty, ReadLineRules) {
    struct Case {
        std::string bytes;
        int size;
        bool ok;
        std::string text;
    };
    // With a size of 20, 18 characters fit along with CR and the terminator, while 19 fill the
    // buffer before a CR is seen. A failed read still delivers the text received so far.
    const Case cases[] = {
        {"OK\r\n", 260, true, "OK"},
        {"\r\n", 260, true, ""},
        {std::string("A\0B\r\n", 5), 260, true, "A B"}, // NUL reads as a space
        {"X\nY\r\n", 260, true, "X\nY"},                // a stray LF is data
        {std::string(18, 'x') + "\r\n", 20, true, std::string(18, 'x')},
        {std::string(19, 'x'), 20, false, std::string(19, 'x')}, // too long: no room for more
        {"abc", 260, false, "abc"},                              // no CR within the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        send(c.bytes);
        // The '#' filling makes a missing terminator visible, as the text compared below would
        // then run on.
        std::vector<char> buffer(std::size_t(c.size), '#');
        EXPECT_EQ(port.ReadLine(buffer.data(), c.size, 200), c.ok);
        EXPECT_EQ(std::string(buffer.data()), c.text); // terminated in every outcome
        char rest = 0;
        // A limit of 0 does not wait, so this succeeds only if a byte is already there, such as an
        // LF that was not taken along with its CR.
        EXPECT_FALSE(port.Read(&rest, 1, 0)) << "left in the queue: " << rest;
    }
}

TEST_F(SerialPty, LineAfterCRTakesOnlyTheLF) {
    // Both lines wait together, so the first read must take the LF but leave the T, and the second
    // must not begin with the LF.
    send("ONE\r\nTWO\r\n");
    char line[32];
    ASSERT_TRUE(port.ReadLine(line, sizeof line, 500));
    EXPECT_STREQ(line, "ONE");
    ASSERT_TRUE(port.ReadLine(line, sizeof line, 500));
    EXPECT_STREQ(line, "TWO");
}

TEST_F(SerialPty, WriteSendsEveryByteAfterDiscardingStaleInput) {
    send("stale");
    std::string data(300, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    // Let the stale bytes reach the port before the write purges them.
    char peek = 0;
    // Receiving one byte proves that the stale text has arrived. The rest of it is still waiting
    // when Write discards the input.
    ASSERT_TRUE(port.Read(&peek, 1, 1000));
    ASSERT_TRUE(port.Write(data.data(), unsigned(data.size())));
    EXPECT_EQ(received(300), data);
    send("R");
    char got = 0;
    ASSERT_TRUE(port.Read(&got, 1, 1000));
    // Had the old input survived, a 't' would come first.
    EXPECT_EQ(got, 'R');
}

TEST_F(SerialPty, ReadOfNothingSucceedsAtOnceAndReadsExactCount) {
    // With a count of 0 there is nothing to store, so a null buffer is allowed.
    EXPECT_TRUE(port.Read(nullptr, 0, 0));
    send("B123X");
    // The fifth byte stays 0 and ends the string for the comparison; the X must not be read into
    // it.
    char four[5] = {};
    ASSERT_TRUE(port.Read(four, 4, 1000));
    EXPECT_STREQ(four, "B123");
}

TEST_F(SerialPty, AbortStopsAWaitingReadAndStaysSet) {
    // The user interface raises the flag while the read pumps it.
    SetPumpCallback([this] { port.m_abort = 1; });
    char byte = 0;
    // The largest unsigned value as the limit, so in practice only the flag can end this read.
    EXPECT_FALSE(port.Read(&byte, 1, unsigned(-1)));
    SetPumpCallback({});
    // The read does not reset the flag, so later reads fail as well until it is cleared from
    // outside.
    EXPECT_EQ(port.m_abort.load(), 1);
    // Starts at a wrong value to show that an aborted call still sets the count to 0.
    unsigned count = 7;
    char buffer[16];
    EXPECT_FALSE(port.ReadAvailable(buffer, count));
    EXPECT_EQ(count, 0u);
}

TEST_F(SerialPty, AbortFromAnotherThread) {
    std::thread button([this] {
        // Gives the read in the main thread time to begin waiting before the flag is raised.
        usleep(50 * 1000);
        port.m_abort = 1;
    });
    char byte = 0;
    EXPECT_FALSE(port.Read(&byte, 1, 20000));
    // The thread uses the fixture's port and must end before TearDown; destroying a thread that
    // was not joined would also end the program.
    button.join();
}

TEST_F(SerialPty, ReadAvailableTakesWhatWaitsUpToTheRoom) {
    send("0123456789");
    char buffer[16] = {};
    unsigned count = 0;
    // Ten bytes are waiting but the room is 4. The bytes are not terminated, so the check below
    // gives the length itself.
    ASSERT_TRUE(port.ReadAvailable(buffer, count, 4));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST_F(SerialPty, LineThatGoesAwayFailsTheRead) {
    // Closing the master is what the port sees as a device being unplugged.
    hangUp();
    char buffer[16];
    unsigned count = 0;
    EXPECT_FALSE(port.ReadAvailable(buffer, count));
    // The old content shows that the line is emptied even if not one byte arrived.
    char line[16] = "junk";
    EXPECT_FALSE(port.ReadLine(line, sizeof line, 20000));
    EXPECT_STREQ(line, "");
}

TEST(SerialCom, FailedOpenWarnsWithThePathAndErrnoAndStaysClosed) {
    RecordingSink sink;
    CSerialCom port;
    port.m_device = "/dev/kora-no-such-port";
    port.m_baud = 19200;
    // Write and ReadLine each try to open a closed port, and each attempt adds its own warning.
    EXPECT_FALSE(port.Write("B\r", 2));
    EXPECT_FALSE(port.IsOpen());
    char line[8];
    EXPECT_FALSE(port.ReadLine(line, sizeof line, 10));
    ASSERT_EQ(sink.warnings.size(), 2u); // the next operation tries again
    // Error 2 is ENOENT: the path does not exist.
    EXPECT_EQ(sink.warnings[0], "Can't open com port for device /dev/kora-no-such-port error=2");
    EXPECT_FALSE(port.Open(false));
    EXPECT_EQ(sink.warnings.size(), 2u); // silent while searching
}

TEST(SerialCom, UnknownRateCannotInitializeThePort) {
    RecordingSink sink;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    CSerialCom port;
    port.m_device = ptsname(master);
    // Not one of the standard rates, so the path opens but the line cannot be set up. That gives
    // another message than a missing path, and the port must not stay open.
    port.m_baud = 12345;
    EXPECT_FALSE(port.Open(true));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Can't initialize com port"});
    close(master);
}

TEST(SerialCom, PortListHasRealPortsSortedThenExtraPaths) {
    std::vector<std::string> list{"left over"};
    // Blanks around a path are removed, empty entries skipped and the repeated path listed only
    // once, which leaves two. Neither path has to exist.
    ASSERT_TRUE(CSerialCom::EnumerateComPorts(list, "/tmp/kora-sim; /dev/ttyKORA ;;/tmp/kora-sim"));
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2], "/tmp/kora-sim");
    EXPECT_EQ(list.back(), "/dev/ttyKORA");
    // Everything before the last two entries comes from the system. "left over" would fail the
    // prefix check, so the old content must have been cleared.
    for (std::size_t i = 0; i + 2 < list.size(); ++i) {
        EXPECT_EQ(list[i].rfind("/dev/tty", 0), 0u) << list[i];
        EXPECT_NE(list[i], "/dev/tty") << "the controlling terminal is no serial port";
    }
    std::vector<std::string> plain;
    ASSERT_TRUE(CSerialCom::EnumerateComPorts(plain));
    // Without extra paths only the system's ports remain, two fewer than above.
    EXPECT_EQ(plain.size(), list.size() - 2);
}
} // namespace

namespace {
TEST(SerialCom, PortListComesFromDevicesWithADriverBehindThem) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kora-tty-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl, sys = root + "/sys", dev = root + "/dev";
    ASSERT_EQ(mkdir(sys.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dev.c_str(), 0700), 0);
    struct Port {
        const char* name;
        bool driver;
        const char* uartType; // nullptr: no type attribute
    };
    const Port ports[] = {
        {"ttyS0", true, "4"},        {"ttyS1", true, "0"}, // a placeholder UART
        {"ttyS10", true, "4"},       {"ttyS2", true, "4"},       {"tty5", false, nullptr}, // a console
        {"ttyUSB0", false, nullptr}, {"ttyACM1", true, nullptr},
    };
    for (const Port& p : ports) {
        const std::string dir = sys + "/" + p.name;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/device").c_str(), 0700), 0);
        if (p.driver) {
            // symlink does not need its target to exist, and none is created: only the entry named
            // driver is there to be found.
            ASSERT_EQ(symlink("../../drivers/uart", (dir + "/device/driver").c_str()), 0);
        }
        if (p.uartType) {
            FILE* f = fopen((dir + "/type").c_str(), "w");
            fputs(p.uartType, f);
            fclose(f);
        }
        // Gives each name an entry in the device directory as well, without needing real hardware.
        ASSERT_EQ(symlink("/dev/null", (dev + "/" + p.name).c_str()), 0);
    }
    std::vector<std::string> list;
    ASSERT_TRUE(CSerialCom::EnumerateComPorts(list, "/tmp/sim-link", sys, dev));
    // ttyS1 is left out for its type 0 and tty5 for having no driver, while ttyUSB0 is listed even
    // without a driver entry and ttyACM1 without a type. Numbers sort by value, so ttyS2 comes
    // before ttyS10, and the extra path is last.
    const std::vector<std::string> expected{dev + "/ttyACM1", dev + "/ttyS0",   dev + "/ttyS2",
                                            dev + "/ttyS10",  dev + "/ttyUSB0", "/tmp/sim-link"};
    EXPECT_EQ(list, expected);
    std::string cleanup = "rm -rf " + root;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}
} // namespace
