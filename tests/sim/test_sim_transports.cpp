// The instrument behind its two links: the in-memory HID device and a real pseudo-terminal.
#include "SimBench.h"
#include "SimHid.h"
#include "SimPty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

struct HidBench {
    explicit HidBench(const std::string& model = "KORA-10", SimHidOptions options = {})
        : clock(std::make_shared<ManualSimClock>()) {
        SimOptions o;
        o.model = model;
        sim = std::make_shared<SimInstrument>(o, clock);
        path = backend.addDevice(sim, options);
        device = backend.open(path);
    }
    // One output report of the device's length with the payload and zero filling.
    bool write(const std::string& payload) {
        std::vector<uint8_t> r(static_cast<std::size_t>(device->outputReportLength()), 0);
        std::copy(payload.begin(), payload.end(), r.begin() + 1);
        return device->writeReport(r.data(), r.size());
    }
    // Arms a read, writes the command (as the link does with a queued one) and collects the
    // input reports of the reply until `end` has arrived.
    std::vector<std::vector<uint8_t>> exchange(const std::string& command, const std::string& end) {
        std::vector<std::vector<uint8_t>> reports;
        std::string payloads;
        EXPECT_TRUE(device->startRead());
        EXPECT_TRUE(write(command));
        for (int i = 0; i < 100000; ++i) {
            std::vector<uint8_t> r(static_cast<std::size_t>(device->inputReportLength()), 0xEE);
            const int got = device->waitRead(r.data(), r.size(), 8000);
            if (got != 1) break;
            reports.push_back(r);
            payloads.append(r.begin() + 1, r.end());
            if (payloads.find(end) != std::string::npos) break;
            EXPECT_TRUE(device->startRead());
        }
        return reports;
    }
    // Payload of an input report: up to where the zero filling begins.
    static std::string Payload(const std::vector<uint8_t>& r) {
        std::string s;
        for (std::size_t i = 1; i < r.size() && r[i] != 0; ++i)
            s += static_cast<char>(r[i]);
        return s;
    }

    std::shared_ptr<ManualSimClock> clock;
    std::shared_ptr<SimInstrument> sim;
    SimHidBackend backend;
    std::string path;
    std::unique_ptr<HidDevice> device;
};

} // namespace

TEST(SimHid, LinesComeInZeroFilledReportsWithReportNumberZero) {
    SimHidOptions small;
    small.inputReportLength = 9; // 8 payload bytes: the version line needs two reports
    HidBench h("KORA-40", small);
    const auto reports = h.exchange("W", "\r\n");
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) {
        ASSERT_EQ(r.size(), 9u);
        EXPECT_EQ(r[0], 0);
    }
    EXPECT_EQ(HidBench::Payload(reports[0]) + HidBench::Payload(reports[1]), "KORA-40 V4.12\r\n");
    EXPECT_EQ(HidBench::Payload(reports[1]).size(), 7u);
    EXPECT_EQ(reports[1][8], 0); // zero filling after the payload
}

TEST(SimHid, OutputReportsMustFollowTheReportRules) {
    HidBench h;
    std::vector<uint8_t> r(65, 0);
    r[1] = 'W';
    EXPECT_FALSE(h.device->writeReport(r.data(), 64)); // not the device's length
    r[0] = 1;
    EXPECT_FALSE(h.device->writeReport(r.data(), 65)); // report number must be 0
    r[0] = 0;
    r[5] = 'x';
    EXPECT_FALSE(h.device->writeReport(r.data(), 65)); // data after the zero filling
    EXPECT_FALSE(h.write(std::string(61, 'd')));       // more than 60 payload bytes
    EXPECT_TRUE(h.write(std::string(60, 'd')));
    EXPECT_EQ(h.sim->commands().size(), 60u);
    int refusals = 0;
    for (const SimLogEntry& e : h.sim->log())
        refusals += e.event == SimEvent::Note && e.bytes.rfind("output report refused", 0) == 0;
    EXPECT_EQ(refusals, 4);
}

TEST(SimHid, BulkDataFillWholeReportsEndingWithTheEndMark) {
    HidBench h("DRX-403");
    h.exchange("L004", "\r\n");
    const auto reports = h.exchange("r", kEndMark);
    ASSERT_FALSE(reports.empty());
    std::string all;
    for (const auto& r : reports)
        all.append(r.begin() + 1, r.end());
    const std::string expected = h.sim->transferData(4) + kEndMark;
    ASSERT_GE(all.size(), expected.size());
    EXPECT_EQ(all.substr(0, expected.size()), expected);
    EXPECT_EQ(all.size() - expected.size() < 64, true);
    EXPECT_EQ(all.find_first_not_of('\0', expected.size()),
              std::string::npos); // zero filling only at the end
    EXPECT_EQ(reports.size(), (expected.size() + 63) / 64);
}

TEST(SimHid, LogShowsTheQueuedCommandLeftAfterTheReadWasArmed) {
    HidBench h;
    h.exchange("W", "\r\n");
    // The PC's mistake: the command written before the read is armed.
    h.write("d");
    h.device->startRead();
    const auto log = h.sim->log();
    std::vector<SimEvent> order;
    for (const SimLogEntry& e : log)
        if (e.event == SimEvent::ReadArmed || e.event == SimEvent::Received) order.push_back(e.event);
    EXPECT_EQ(order, (std::vector<SimEvent>{SimEvent::ReadArmed, SimEvent::Received, SimEvent::Received,
                                            SimEvent::ReadArmed}));
    h.device->cancelRead();
    EXPECT_EQ(h.sim->log().back().event, SimEvent::ReadCancelled);
}

TEST(SimHid, WaitingReadsLetVirtualTimePassForARunningTest) {
    HidBench h("HPZ10PS2");
    h.exchange("T", "\0"); // no reply: returns after the time limit
    const int64_t before = h.clock->nowMs();
    const auto reports = h.exchange("", "RES_1=");
    std::string text;
    for (const auto& r : reports)
        text += HidBench::Payload(r);
    EXPECT_NE(text.find("XFMR CHARGE"), std::string::npos);
    EXPECT_NE(text.find("RES_1="), std::string::npos);
    EXPECT_GE(h.clock->nowMs() - before, 4000); // charging and calibration took their time
    // Take what is queued; then a read with no time to wait times out and stays armed, and the
    // next second's status lines arrive when the PC waits for them.
    std::vector<uint8_t> r(65);
    while (h.device->startRead() && h.device->waitRead(r.data(), r.size(), 0) == 1) {
    }
    EXPECT_EQ(h.device->waitRead(r.data(), r.size(), 0), 0);
    EXPECT_EQ(h.device->waitRead(r.data(), r.size(), 1000), 1);
    EXPECT_EQ(r[0], 0);
}

TEST(SimHid, BackendListsOpensAndUnplugs) {
    auto clock = std::make_shared<ManualSimClock>();
    SimOptions o;
    o.model = "DRX-20";
    auto sim = std::make_shared<SimInstrument>(o, clock);
    SimHidBackend backend;
    backend.addForeignDevice(0x046D, 0xC077, "mouse");
    SimHidOptions opt;
    opt.productId = kSimHidProductId + 3;
    const std::string path = backend.addDevice(sim, opt);
    const auto list = backend.enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "mouse");
    EXPECT_EQ(list[1].vendorId, kSimHidVendorId);
    EXPECT_EQ(list[1].productId, kSimHidProductId + 3);
    EXPECT_EQ(backend.open("nothing"), nullptr);
    {
        auto mouse = backend.open("mouse");
        ASSERT_NE(mouse, nullptr);
        std::vector<uint8_t> r(65, 0);
        r[1] = 'B';
        EXPECT_TRUE(mouse->writeReport(r.data(), r.size()));
        EXPECT_TRUE(mouse->startRead());
        EXPECT_EQ(mouse->waitRead(r.data(), r.size(), 8000), 0); // never answers
        EXPECT_EQ(backend.openCount(), 1);
    }
    EXPECT_EQ(backend.openCount(), 0);
    auto dev = backend.open(path);
    ASSERT_NE(dev, nullptr);
    backend.remove(path);
    std::vector<uint8_t> r(65, 0);
    EXPECT_FALSE(dev->startRead());
    EXPECT_EQ(dev->waitRead(r.data(), r.size(), 100), -1);
    EXPECT_FALSE(dev->writeReport(r.data(), r.size()));
    EXPECT_EQ(backend.enumerate().size(), 1u);
}

TEST(SimHid, ReopenedHandleKeepsTheReplies) {
    HidBench h("DRX-203");
    auto fresh = h.backend.open(h.path); // the link reopens before it lets the old handle go
    h.device = std::move(fresh);
    EXPECT_EQ(h.backend.openCount(), 1);
    const auto reports = h.exchange("W", "\r\n");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(HidBench::Payload(reports[0]), "DRX-203 V3.05\r\n");
}

TEST(SimHid, RealClockAnswersWithoutWaitingAndTimesOutWhenSilent) {
    SimOptions o;
    o.model = "HPZ10P";
    auto sim = std::make_shared<SimInstrument>(o); // monotonic clock
    SimHidDevice dev(sim);
    std::vector<uint8_t> r(65, 0);
    r[1] = 'W';
    ASSERT_TRUE(dev.startRead());
    ASSERT_TRUE(dev.writeReport(r.data(), r.size()));
    ASSERT_EQ(dev.waitRead(r.data(), r.size(), 8000), 1);
    EXPECT_EQ(HidBench::Payload(r), "HPZ10P V1.31\r\n");
    ASSERT_TRUE(dev.startRead());
    EXPECT_EQ(dev.waitRead(r.data(), r.size(), 20), 0);
}

TEST(SimHid, LinkDropFaultUnplugsTheDevice) {
    HidBench h("KORA-10");
    SimFaults f;
    f.dropLink = true;
    h.sim->setFaults(f);
    h.exchange("L001", "\r\n");
    h.exchange("r", kEndMark);
    auto* dev = static_cast<SimHidDevice*>(h.device.get());
    EXPECT_TRUE(dev->isUnplugged());
    std::vector<uint8_t> r(65);
    EXPECT_EQ(h.device->waitRead(r.data(), r.size(), 100), -1);
}

// ---- the pseudo-terminal

namespace {

int OpenPort(const std::string& path, speed_t speed) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Reads until `end` has arrived or the line stays silent for `silenceMs`.
std::string ReadUntil(int fd, const std::string& end, int silenceMs = 2000) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, silenceMs) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0) break;
    }
    return got;
}

bool Garbled(const SimInstrument& sim) {
    for (const SimLogEntry& e : sim.log())
        if (e.event == SimEvent::Garbled) return true;
    return false;
}

} // namespace

TEST(SimPty, AnswersOnlyAtItsBaudRate) {
    SimOptions o;
    o.model = "DRX-403";
    o.baud = 19200;
    auto sim = std::make_shared<SimInstrument>(o);
    SimPty pty(sim);
    const std::string link = ::testing::TempDir() + "kora-sim-link";
    const std::string path = pty.start(link);
    ASSERT_FALSE(path.empty()) << pty.error();
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);

    // At 115200 the instrument hears framing errors and stays silent.
    int fd = OpenPort(link, B115200);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "B\r", 2), 2);
    for (int i = 0; i < 400 && !Garbled(*sim); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Garbled(*sim));
    EXPECT_EQ(sim->commands().size(), 0u);
    EXPECT_EQ(sim->sent(), "");
    pollfd quiet{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&quiet, 1, 0), 0);
    ::close(fd);

    // At its own rate it wakes, identifies itself and sends a stored test with the end mark.
    fd = OpenPort(path, B19200);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "B\r", 2), 2);
    EXPECT_EQ(ReadUntil(fd, "\r\n"), "OK\r\n");
    ASSERT_EQ(::write(fd, "W", 1), 1);
    EXPECT_EQ(ReadUntil(fd, "\r\n"), "DRX-403 V3.05\r\n");
    ASSERT_EQ(::write(fd, "L002", 4), 4);
    EXPECT_EQ(ReadUntil(fd, "\r\n"), "TEST 002 LOADED\r\n");
    ASSERT_EQ(::write(fd, "r", 1), 1);
    EXPECT_EQ(ReadUntil(fd, kEndMark), sim->transferData(2) + kEndMark);
    EXPECT_EQ(sim->received(), "B\rWL002r");
    ::close(fd);

    pty.stop();
    EXPECT_FALSE(pty.isRunning());
    EXPECT_NE(::access(link.c_str(), F_OK), 0); // the link is gone with the pseudo-terminal
}

TEST(SimPty, LinkGoingAwayMidTransferEndsThePortsReads) {
    SimOptions o;
    o.model = "KORA-10";
    o.faults.dropLink = true;
    auto sim = std::make_shared<SimInstrument>(o);
    SimPty pty(sim);
    const std::string path = pty.start();
    ASSERT_FALSE(path.empty()) << pty.error();
    const int fd = OpenPort(path, B115200);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "L010", 4), 4);
    EXPECT_EQ(ReadUntil(fd, "\r\n"), "TEST 010 LOADED\r\n");
    ASSERT_EQ(::write(fd, "r", 1), 1);
    const std::string got = ReadUntil(fd, kEndMark);
    EXPECT_LE(got.size(), sim->transferData(10).size() / 2);
    // The master is closed: the port reports a hang-up.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
    for (int i = 0; i < 400 && pty.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(pty.isRunning());
    ::close(fd);
    pty.stop();
}
