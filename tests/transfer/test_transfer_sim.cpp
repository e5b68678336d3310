// Retrieve and drying-run log against kora-sim: what lands in the file is what the instrument's
// image decodes to, over the serial pty and the USB device, for each family.
#include "KORADevice.h"
#include "KORATest.h"
#include "LinkTestSupport.h"
#include "SimHid.h"
#include "SimInstrument.h"
#include "SimPty.h"
#include "TestTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {
// Runs TestTransfer from end to end against a simulated instrument and compares the saved file
// with the simulator's own data. A test calls startSerial or startUsb first, which creates sim and
// device. The expected record is decoded directly from the simulator's bytes, so a byte lost or
// added on the way shows up as a difference.
class SimTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kora-simxfer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
    }
    // The device closes its end before the pseudo terminal is stopped; the folder is removed after
    // both.
    void TearDown() override {
        device.reset();
        if (pty) pty->stop();
        EXPECT_EQ(std::system(("rm -rf " + folder).c_str()), 0);
    }
    void startSerial(SimOptions o) {
        sim = std::make_shared<SimInstrument>(o);
        pty = std::make_unique<SimPty>(sim);
        const std::string path = pty->start();
        ASSERT_FALSE(path.empty()) << pty->error();
        settings.USBEnabled = 0;
        settings.DeviceAutoDetect = 0;
        settings.ExtraSerialPorts = path;
        device = std::make_unique<KORADevice>(settings);
        device->m_ttyClassDir = "/nonexistent";
        // Both ends take the rate from the same options.
        device->m_serial.m_baud = o.baud;
    }
    void startUsb(SimOptions o) {
        sim = std::make_shared<SimInstrument>(o, std::make_shared<ManualSimClock>());
        auto backend = std::make_unique<SimHidBackend>();
        backend->addDevice(sim);
        settings.USBEnabled = 1;
        settings.DeviceAutoDetect = 0;
        device = std::make_unique<KORADevice>(settings, std::move(backend));
    }
    // The record the instrument's bytes make, decoded as the transfer must decode them.
    std::unique_ptr<KORATest> expected(std::string bytes, bool hex) {
        // The family flags decide how the bytes are read, so they are copied from the device
        // before the image is loaded. The device knows them only after it has identified the
        // instrument; call this after a connection, not before.
        auto t = std::make_unique<KORATest>();
        t->m_isTextTest = device->m_isHPZ != 0;
        t->m_isDRX = device->m_isDRX;
        t->m_isDRX403 = device->m_isDRX403 != 0;
        t->m_isHPZS2 = device->m_isHPZ10PS2 != 0;
        std::size_t n = bytes.size();
        // The text is decoded in its own buffer and the shorter binary length is returned. That is
        // why bytes is taken by value: the caller's data stay as they were.
        if (hex) n = DecodeHexText(reinterpret_cast<uint8_t*>(bytes.data()), n);
        EXPECT_TRUE(t->LoadFromImage(reinterpret_cast<const uint8_t*>(bytes.data()), n));
        return t;
    }
    void expectSame(const KORATest& a, const KORATest& b) {
        EXPECT_EQ(a.m_testType, b.m_testType);
        // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole text is erased and an empty string remains.
        auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
        EXPECT_EQ(trimmed(a.m_company), trimmed(b.m_company)); // files keep texts padded to 20
        EXPECT_EQ(a.m_testDate, b.m_testDate);
        EXPECT_EQ(a.m_numReadings, b.m_numReadings);
        // The smaller count is the limit, so that a difference already reported above doesn't lead
        // to reading past the end of the shorter list.
        for (int i = 0; i < std::min(a.m_numReadings, b.m_numReadings); ++i)
            EXPECT_DOUBLE_EQ(a.m_readings[std::size_t(i)].m_r1, b.m_readings[std::size_t(i)].m_r1);
        EXPECT_EQ(a.m_numSamples, b.m_numSamples);
        EXPECT_EQ(a.m_dryingLog.size(), b.m_dryingLog.size());
    }
    // Retrieves every stored test and checks each file against the instrument's data.
    void retrieveAll() {
        // A failed ASSERT leaves only this helper, not the test that called it, so a test should
        // not rely on anything after the call.
        ASSERT_TRUE(device->GetDirectory());
        TestTransfer t(*device);
        t.m_pauseMs = 0; // the simulator needs no breather between commands
        for (const DirEntry& e : device->m_dir)
            t.m_numbers.push_back(e.number);
        ASSERT_FALSE(t.m_numbers.empty());
        ASSERT_TRUE(t.RunStoredTests(folder));
        EXPECT_TRUE(sink.warnings.empty()) << sink.warnings.front();
        // The loop below pairs the two lists by index, which holds only if every requested test
        // was saved.
        ASSERT_EQ(t.m_written.size(), t.m_numbers.size());
        for (std::size_t i = 0; i < t.m_numbers.size(); ++i) {
            SCOPED_TRACE(t.m_written[i]);
            KORATest back;
            ASSERT_TRUE(back.LoadFromFile(t.m_written[i]));
            // Only this family sends its stored tests as hex text; the data of the others are
            // decoded as they come.
            expectSame(back, *expected(sim->transferData(t.m_numbers[i]), device->m_isHPZ10PS2 != 0));
        }
    }

    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<SimPty> pty;
    KORASettings settings;
    std::unique_ptr<KORADevice> device;
    std::string folder;
    RecordingSink sink;
};

SimOptions model(const std::string& name, int tests = 4) {
    SimOptions o;
    o.model = name;
    o.numTests = tests;
    return o;
}

// Each of the retrieval tests sets up another family or link and leaves the checks to retrieveAll,
// so a new family needs only its model name here.
TEST_F(SimTransfer, RetrieveOverSerialKora) {
    startSerial(model("KORA-40"));
    retrieveAll();
}
TEST_F(SimTransfer, RetrieveOverSerialDrx403) {
    startSerial(model("DRX-403"));
    retrieveAll();
}
TEST_F(SimTransfer, RetrieveOverSerialHpzS2) {
    startSerial(model("HPZ10PS2"));
    retrieveAll();
}
TEST_F(SimTransfer, RetrieveOverUsbDrx20) {
    startUsb(model("DRX-20", 6));
    retrieveAll();
}
TEST_F(SimTransfer, RetrieveOverUsbHpzSeries1) {
    startUsb(model("HPZ10P"));
    retrieveAll();
}
TEST_F(SimTransfer, RetrieveOverUsbKora10) {
    startUsb(model("KORA-10", 8));
    retrieveAll();
}

TEST_F(SimTransfer, DryingRunLogOverSerialAndUsb) {
    // Both links run in one test, so each pass has to clean up after itself at the end of the
    // loop.
    for (bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "usb" : "serial");
        usb ? startUsb(model("KORA-10")) : startSerial(model("KORA-10"));
        TestTransfer t(*device);
        t.m_pauseMs = 0;
        ASSERT_TRUE(t.RunDryingRun(folder));
        EXPECT_TRUE(sink.warnings.empty());
        KORATest back;
        ASSERT_TRUE(back.LoadFromFile(folder + "/DryingRun.test"));
        EXPECT_FALSE(back.m_dryingLog.empty());
        // The log is hex text even on a KORA-10, whose stored tests are binary, hence the fixed
        // true.
        expectSame(back, *expected(sim->dryingLogData(), true));
        // The next pass writes a file of the same name; if this one were left, the overwrite
        // question would come up.
        std::remove((folder + "/DryingRun.test").c_str());
        device.reset();
        // On the USB pass pty still holds the stopped terminal of the serial pass, and TearDown
        // stops it once more, so stop() has to bear being repeated.
        if (pty) pty->stop();
    }
}

// A simulator without a log must lead to the same message as an empty log, and no file may be left
// behind.
TEST_F(SimTransfer, InstrumentWithoutDryingLog) {
    SimOptions o = model("KORA-10");
    o.dryingLog = false;
    startUsb(o);
    TestTransfer t(*device);
    t.m_pauseMs = 0;
    EXPECT_FALSE(t.RunDryingRun(folder));
    ASSERT_FALSE(sink.warnings.empty());
    EXPECT_EQ(sink.warnings.back(), "No drying run log found");
    EXPECT_FALSE(TestTransfer::PathExists(folder + "/DryingRun.test"));
}

TEST_F(SimTransfer, CutTransferIsSavedAsReceived) {
    SimOptions o = model("KORA-40");
    o.faults.cutTransfer = true;
    startUsb(o);
    TestTransfer t(*device);
    t.m_pauseMs = 0;
    const int number = sim->storedTests().front().number;
    t.m_numbers = {number};
    ASSERT_TRUE(t.RunStoredTests(folder));
    EXPECT_FALSE(t.m_lastReception.endMark);
    EXPECT_GT(t.m_lastReception.size, 0u);
    // Where the cut falls is left open: something must have arrived, and not more than the full
    // data with 64 bytes to spare.
    EXPECT_LT(t.m_lastReception.size, sim->transferData(number).size() + 64);
    ASSERT_EQ(t.m_written.size(), 1u);
}

TEST_F(SimTransfer, OnlyFilesSavedWithoutTheirEndMarkAreNamed) {
    startUsb(model("KORA-40"));
    TestTransfer t(*device);
    t.m_pauseMs = 0;
    const std::vector<SimStoredTestInfo> stored = sim->storedTests();
    ASSERT_GE(stored.size(), 3u);
    t.m_numbers = {stored[0].number, stored[1].number, stored[2].number};
    // The second and third transfers are cut; the third can't be saved (a FIFO holds its name).
    const std::string third = TestTransfer::PathIn(folder, t.FileNameFor(stored[2].number));
    ASSERT_EQ(mkfifo(third.c_str(), 0600), 0);
    // The FIFO counts as an existing file, so the question comes. Any answer but Yes would skip
    // the third test before its save could fail.
    t.askOverwrite = [](const std::string&) { return OverwriteAnswer::Yes; };
    t.onStatus = [&] {
        // The status first shows the second number when the first test is finished, so the first
        // arrives whole. The fault is not taken back, so the third transfer is cut too.
        if (t.m_numberText == std::to_string(stored[1].number)) {
            SimFaults cut;
            cut.cutTransfer = true;
            sim->setFaults(cut);
        }
    };
    // The run reports the result of the last test handled, and that is the save that failed.
    EXPECT_FALSE(t.RunStoredTests(folder));
    const std::string second = TestTransfer::PathIn(folder, t.FileNameFor(stored[1].number));
    EXPECT_EQ(t.m_written, (std::vector<std::string>{
                               TestTransfer::PathIn(folder, t.FileNameFor(stored[0].number)), second}));
    // The third transfer lacked its end mark as well, but without a saved file there is nothing to
    // name.
    EXPECT_EQ(t.m_writtenWithoutEndMark, std::vector<std::string>{second});
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Can't write file " + third});
}

// A link that is lost differs from a transfer that just falls silent: silence still saves what
// arrived, a lost link discards it.
TEST_F(SimTransfer, LinkThatGoesAwayMidTransferWritesNoFile) {
    for (bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "usb" : "serial");
        SimOptions o = model("KORA-40");
        o.faults.dropLink = true;
        usb ? startUsb(o) : startSerial(o);
        TestTransfer t(*device);
        t.m_pauseMs = 0;
        t.m_numbers = {sim->storedTests().front().number};
        EXPECT_FALSE(t.RunStoredTests(folder));
        EXPECT_TRUE(t.m_written.empty());
        ASSERT_FALSE(sink.warnings.empty());
        EXPECT_EQ(sink.warnings.back(), "Error reading data from device");
        // The sink belongs to the fixture and collects over both passes, so it is emptied before
        // the second.
        sink.warnings.clear();
        device.reset();
        if (pty) pty->stop();
    }
}

TEST_F(SimTransfer, BulkRequestWithoutUsefulReplyWritesNoFile) {
    for (const char* fault : {"no-reply=r", "garbage=r"}) {
        SCOPED_TRACE(fault);
        // The options are made anew in each pass, so the faults don't add up.
        SimOptions o = model("KORA-10");
        ASSERT_TRUE(ParseSimFault(fault, o.faults));
        startUsb(o);
        TestTransfer t(*device);
        t.m_pauseMs = 0;
        t.m_numbers = {sim->storedTests().front().number};
        EXPECT_FALSE(t.RunStoredTests(folder));
        EXPECT_TRUE(t.m_written.empty());
        ASSERT_EQ(sink.warnings.size(), 1u);
        // Only the beginning is compared, because the byte count at the end of the message depends
        // on the fault. Searching backwards from position 0 can match at the start and nowhere
        // else.
        EXPECT_EQ(sink.warnings[0].rfind("The data received from the device are not a readable test", 0), 0u)
            << sink.warnings[0];
        sink.warnings.clear();
    }
}

TEST_F(SimTransfer, AbortOnSerialFailsThatTransfer) {
    SimOptions o = model("KORA-40");
    o.faults.slowByteMs = 1;
    startSerial(o);
    TestTransfer t(*device);
    t.m_pauseMs = 0;
    t.m_numbers = {sim->storedTests().front().number};
    t.onStatus = [&] {
        // Abort is called from inside the running transfer, at the first status that has text. The
        // check on m_aborted limits it to one press, since a second one would have another
        // meaning.
        if (!t.m_statusText.empty() && !t.m_aborted) t.Abort();
    };
    EXPECT_FALSE(t.RunStoredTests(folder));
    EXPECT_EQ(t.m_aborted.load(), 1);
    EXPECT_TRUE(t.m_written.empty());
    ASSERT_FALSE(sink.warnings.empty());
    EXPECT_EQ(sink.warnings.back(), "Error reading data from device");
}
TEST_F(SimTransfer, AbortWaitsForTheLineToFallSilentAndTheNextTestIsFetched) {
    SimOptions o = model("KORA-40", 5);
    o.faults.slowByteMs = 1; // the aborted test goes on arriving for a while
    startSerial(o);
    device->m_serial.m_bulkWindowMs = 300; // the silence that ends a reception (4 s on a real line)
    const std::vector<SimStoredTestInfo> stored = sim->storedTests();
    const int aborted = stored[0].number, next = stored[4].number; // two short static tests
    TestTransfer t(*device);
    t.m_pauseMs = 0;
    t.m_numbers = {aborted, next};
    std::vector<std::string> statuses;
    t.onStatus = [&] {
        statuses.push_back(t.m_statusText);
        // The number is checked so that only the first test is aborted and the second can arrive
        // undisturbed.
        if (t.m_numberText == std::to_string(aborted) && !t.m_statusText.empty() && !t.m_aborted) t.Abort();
    };
    // The aborted test leaves its warning, but the run ends with a test that was saved and so
    // counts as successful.
    EXPECT_TRUE(t.RunStoredTests(folder));
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Error reading data from device"});
    ASSERT_EQ(t.m_written, std::vector<std::string>{folder + "/Test" + std::to_string(next) + ".test"});
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(t.m_written[0]));
    // Equal records show that no late bytes of the aborted test got into the next one.
    expectSame(back, *expected(sim->transferData(next), false));
    // The wait was shown.
    EXPECT_NE(std::find_if(statuses.begin(), statuses.end(),
                           [](const std::string& s) { return s.rfind("Waiting for the device", 0) == 0; }),
              statuses.end());
}

// One Abort gives up the current test and waits for silence; a second one during that wait ends
// the run. The remaining test must then not be requested, as its answer would be mixed with what
// is still arriving.
TEST_F(SimTransfer, AbortPressedAgainWhileWaitingGivesUpAndEndsTheRun) {
    SimOptions o = model("KORA-40", 5);
    o.faults.slowByteMs = 1;
    startSerial(o);
    device->m_serial.m_bulkWindowMs = 300;
    const std::vector<SimStoredTestInfo> stored = sim->storedTests();
    TestTransfer t(*device);
    t.m_pauseMs = 0;
    t.m_numbers = {stored[0].number, stored[4].number};
    int presses = 0;
    t.onStatus = [&] {
        // Once while bytes arrive, once more while the transfer waits for the line to fall silent.
        if ((presses == 0 && !t.m_statusText.empty()) || (presses == 1 && t.m_waitingForQuiet)) {
            ++presses;
            t.Abort();
        }
    };
    EXPECT_FALSE(t.RunStoredTests(folder));
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(t.m_written.empty());
    // The second test was never asked for: the line still carries the first.
    const std::vector<std::string> commands = sim->commands();
    char select[16];
    // Selections carry three digits, so test 7 is looked for as "L007".
    std::snprintf(select, sizeof select, "L%03d", stored[4].number);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string(select)), 0);
    // Giving up the wait adds a second warning to that of the failed transfer; its wording is not
    // checked here.
    ASSERT_EQ(sink.warnings.size(), 2u);
    EXPECT_EQ(sink.warnings[0], "Error reading data from device");
}
// Interrupt differs from a single Abort in that the run does not go on to the next test. It still
// waits for the line to fall silent, so the device stays usable afterwards.
TEST_F(SimTransfer, InterruptEndsTheRunOnceTheLineIsQuiet) {
    SimOptions o = model("KORA-40", 5);
    o.faults.slowByteMs = 1;
    startSerial(o);
    device->m_serial.m_bulkWindowMs = 300;
    const std::vector<SimStoredTestInfo> stored = sim->storedTests();
    TestTransfer t(*device);
    t.m_pauseMs = 0;
    t.m_numbers = {stored[0].number, stored[4].number};
    t.onStatus = [&] {
        if (!t.m_statusText.empty() && !t.m_stopRun) t.Interrupt(); // Ctrl+C while bytes arrive
    };
    EXPECT_FALSE(t.RunStoredTests(folder));
    EXPECT_TRUE(t.m_written.empty());
    EXPECT_EQ(t.m_index, 1) << "the second test is not started";
    // The line is quiet: the instrument answers the next command at once.
    sink.warnings.clear();
    // Bytes left over from the interrupted test would spoil this reply, so a full directory of all
    // 5 tests shows that the wait was long enough.
    ASSERT_TRUE(device->GetDirectory());
    EXPECT_EQ(device->m_dirCount, 5);
    EXPECT_TRUE(sink.warnings.empty());
}
} // namespace
