// The session against kora-sim: a real pseudo-terminal for the serial link (real time) and the
// in-memory HID device for USB (virtual time: a waiting read moves the instrument's clock).
#include "CommandSet.h"
#include "KORADevice.h"
#include "LinkTestSupport.h"
#include "SimHid.h"
#include "SimInstrument.h"
#include "SimPty.h"

#include <gtest/gtest.h>

namespace {
// Runs a KORADevice over a real pseudo-terminal whose other end is served by the simulator.
// Members are built in the order of their declaration, and each needs the one before: pty takes
// sim, path comes from starting pty, and device works on settings, which it also changes during a
// search.
struct SerialRig {
    // Pass a ManualSimClock to let the test move the instrument's time, as the sleep test does.
    explicit SerialRig(SimOptions options, std::shared_ptr<SimClock> clock = nullptr)
        : sim(std::make_shared<SimInstrument>(options, std::move(clock))), pty(sim), path(pty.start()) {
        settings.USBEnabled = 0;
        settings.DeviceAutoDetect = 0;
        settings.ExtraSerialPorts = path;
        device = std::make_unique<KORADevice>(settings);
        device->m_ttyClassDir = "/nonexistent"; // the instrument's pty is the only serial port
        // No rate is known yet, so Connect has to find it. A test that wants to skip the search
        // sets a rate afterwards.
        device->m_serial.m_baud = 0;
        // The simulator answers within milliseconds: a short default limit makes the waits for
        // replies that never come (a wake-up at the wrong rate, a missing version) brief.
        device->m_serial.m_defaultLimitMs = 500;
    }
    std::shared_ptr<SimInstrument> sim;
    SimPty pty;
    std::string path;
    KORASettings settings;
    std::unique_ptr<KORADevice> device;
};

// Runs a KORADevice over the in-memory HID device. The manual clock lets long waits pass without
// costing real time.
struct UsbRig {
    explicit UsbRig(SimOptions options, SimHidOptions hid = {})
        : sim(std::make_shared<SimInstrument>(options, std::make_shared<ManualSimClock>())) {
        // The instrument has to be added while the rig still holds the backend, since the device
        // takes ownership of it below.
        auto backend = std::make_unique<SimHidBackend>();
        backend->addDevice(sim, hid);
        settings.USBEnabled = 1;
        settings.DeviceAutoDetect = 0;
        device = std::make_unique<KORADevice>(settings, std::move(backend));
        device->m_ttyClassDir = "/nonexistent";
    }
    std::shared_ptr<SimInstrument> sim;
    KORASettings settings;
    std::unique_ptr<KORADevice> device;
};

// 115200 is the rate tried first, so a serial rig with the default is found without a garbled
// wake-up.
SimOptions model(const std::string& name, int baud = 115200) {
    SimOptions o;
    o.model = name;
    o.baud = baud;
    return o;
}

// Looks through the whole log, so a test that asks about one step calls clearLog just before it.
bool hasEvent(const SimInstrument& sim, SimEvent event) {
    for (const SimLogEntry& e : sim.log())
        if (e.event == event) return true;
    return false;
}

TEST(SimSerial, RateIsDetectedTrying115200First) {
    // The sink is not passed to the rig, yet it collects the warnings raised while the test runs.
    RecordingSink sink;
    SerialRig rig(model("DRX-403", 19200));
    // An empty path means the pseudo-terminal did not start; its error text is then shown.
    ASSERT_FALSE(rig.path.empty()) << rig.pty.error();
    ASSERT_TRUE(rig.device->Connect(true));
    EXPECT_EQ(rig.device->m_serial.m_baud, 19200);
    EXPECT_TRUE(hasEvent(*rig.sim, SimEvent::Garbled)) << "the wake-up at 115200 is not understood";
    EXPECT_EQ(rig.device->m_version, rig.sim->versionText());
    EXPECT_EQ(rig.device->m_isDRX403, 1);
    EXPECT_TRUE(sink.warnings.empty());
    // The rate is kept: the next connection wakes at once at 19200.
    rig.sim->clearLog();
    ASSERT_TRUE(rig.device->Connect(true));
    // A search from the beginning would send a wake-up at 115200 again and leave a Garbled entry.
    EXPECT_FALSE(hasEvent(*rig.sim, SimEvent::Garbled));
}

TEST(SimSerial, SettingCommandsLeaveWithTheirExactByteCount) {
    SerialRig rig(model("KORA-10"));
    ASSERT_TRUE(rig.device->Connect(true));
    // Forgets the bytes of the connection, so that received() below holds only the setting.
    rig.sim->clearLog();
    // The value goes out as two hexadecimal digits: 10 becomes "0a" and the command is three bytes
    // with no line end.
    ASSERT_TRUE(rig.device->SendCommand(CurrentCommand(10)));
    char reply[128];
    ASSERT_TRUE(rig.device->ReadLine(reply, sizeof reply, -1));
    // An accepted setting is answered by an empty line; RefusedSettingIsText shows the other
    // outcome.
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(rig.sim->received(), "i0a");
}

TEST(SimSerial, SearchFindsTheInstrumentAmongThePorts) {
    RecordingSink sink;
    SerialRig rig(model("HPZ40P"));
    // The device works on this same settings object, so changes made after its construction still
    // count, and the search writes its findings back here.
    rig.settings.DeviceAutoDetect = 1;
    rig.settings.USBEnabled = 1; // no USB instrument: the search moves on to the serial ports
    // The port that cannot be opened stands at index 0 and the instrument at index 1, which is the
    // ComPort expected below.
    rig.settings.ExtraSerialPorts = "/dev/kora-missing-port;" + rig.path;
    int saved = 0;
    rig.device->m_saveSettings = [&] { ++saved; };
    ASSERT_TRUE(rig.device->EnsureConnected(true));
    EXPECT_EQ(rig.device->m_found, 1);
    EXPECT_EQ(rig.settings.USBEnabled, 0);
    EXPECT_EQ(rig.settings.ComPort, 1);
    EXPECT_EQ(rig.device->m_portName, rig.path);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(rig.device->m_isHPZ, 1);
    // Trying the missing port must stay silent: during a search a failed open is no news for the
    // user.
    EXPECT_TRUE(sink.warnings.empty());
}

TEST(SimSerial, FaultsEndInTheSessionsMessages) {
    struct Case {
        const char* fault;
        const char* warning;
    };
    // A silent instrument and one that answers with noise look the same to the user: one message,
    // and a closed port.
    const Case cases[] = {
        {"no-reply=W", "Device not available"},
        {"garbage=W", "Device not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A new sink for each case, so that the warnings of one do not count in the next.
        RecordingSink sink;
        SimOptions o = model("KORA-40");
        // The simulator receives its options when the rig is built, so the fault has to be in them
        // before that.
        ASSERT_TRUE(ParseSimFault(c.fault, o.faults));
        SerialRig rig(o);
        // With the rate already set, the case tests the version request and not the search for a
        // rate.
        rig.device->m_serial.m_baud = 115200;
        EXPECT_FALSE(rig.device->Connect(true));
        EXPECT_EQ(sink.warnings, std::vector<std::string>{c.warning});
        EXPECT_FALSE(rig.device->m_serial.IsOpen());
    }
}

TEST(SimSerial, OverlongRepliesAreCutAndFailTheirRead) {
    RecordingSink sink;
    SimOptions o = model("KORA-40");
    SerialRig rig(o);
    // The first connection is made without faults, so the rate is known when the long lines begin.
    ASSERT_TRUE(rig.device->Connect(true));
    SimFaults f;
    f.longLines = 300;
    rig.sim->setFaults(f);
    // The version line fills its 20-byte buffer; the model is still read from what fitted.
    ASSERT_TRUE(rig.device->Connect(true));
    EXPECT_EQ(rig.device->m_is40A, 1);
    // Directory lines of 300 characters do not fit 260 bytes: the directory fails.
    EXPECT_FALSE(rig.device->GetDirectory());
    // A directory that fails raises no warning; DirectoryFailuresSayWhatWentWrong finds the reason
    // in m_dirFailure.
    EXPECT_TRUE(sink.warnings.empty());
}

TEST(SimSerial, NulBytesInRepliesReadAsSpaces) {
    SimOptions o = model("DRX-20");
    // Set before the rig is built, so the version line read during Connect already carries the
    // NULs.
    o.faults.nulLines = "*";
    SerialRig rig(o);
    ASSERT_TRUE(rig.device->Connect(true));
    EXPECT_EQ(rig.device->m_version.find('\0'), std::string::npos);
    EXPECT_EQ(rig.device->m_isDRX20, 1);
}

TEST(SimUsb, EveryModelIdentifies) {
    for (const std::string& name : SimModels()) {
        SCOPED_TRACE(name);
        RecordingSink sink;
        UsbRig rig(model(name));
        ASSERT_TRUE(rig.device->EnsureConnected(true));
        EXPECT_EQ(rig.device->m_version, rig.sim->versionText());
        // 18 characters are the most a 20-byte line buffer accepts, as CR and the terminator need
        // a place too.
        EXPECT_LE(rig.device->m_version.size(), 18u);
        // rfind with position 0 can match only at the start, so it tests for a prefix.
        const bool drx = name.rfind("DRX", 0) == 0, hpz = name.rfind("HPZ", 0) == 0;
        EXPECT_EQ(rig.device->m_isDRX, drx ? 1 : 0);
        // The DRX models count as KORA as well; only the HPZ models do not.
        EXPECT_EQ(rig.device->m_isKORA, hpz ? 0 : 1);
        EXPECT_EQ(rig.device->m_isHPZ, hpz ? 1 : 0);
        EXPECT_EQ(rig.device->m_isHPZ10PS2, name == "HPZ10PS2" ? 1 : 0);
        // DRX-203 shares this flag with DRX-403.
        EXPECT_EQ(rig.device->m_isDRX403, name == "DRX-403" || name == "DRX-203" ? 1 : 0);
        EXPECT_TRUE(sink.warnings.empty());
        // One wake-up and one version request are enough over USB, where no rate has to be found.
        EXPECT_EQ(rig.sim->commands(), (std::vector<std::string>{"B", "W"}));
    }
}

TEST(SimUsb, HeldCommandLeavesAfterItsReadWasArmed) {
    UsbRig rig(model("KORA-10"));
    ASSERT_TRUE(rig.device->Connect(true));
    rig.sim->clearLog();
    std::string version;
    ASSERT_TRUE(rig.device->GetVersion(version));
    // One copy serves both searches, so the two positions can be compared.
    const std::vector<SimLogEntry> log = rig.sim->log();
    auto armed = std::find_if(log.begin(), log.end(),
                              [](const SimLogEntry& e) { return e.event == SimEvent::ReadArmed; });
    auto sent = std::find_if(log.begin(), log.end(),
                             [](const SimLogEntry& e) { return e.event == SimEvent::Received; });
    ASSERT_NE(armed, log.end());
    ASSERT_NE(sent, log.end());
    EXPECT_LT(armed - log.begin(), sent - log.begin());
    EXPECT_EQ(sent->bytes, "W");
}

TEST(SimUsb, DirectoryListsTheStoredTests) {
    UsbRig rig(model("DRX-403"));
    // GetDirectory is called without Connect: it sets up the connection by itself.
    ASSERT_TRUE(rig.device->GetDirectory());
    const std::vector<SimStoredTestInfo> stored = rig.sim->storedTests();
    // Has to hold before the loop, which uses the stored tests' indices on m_dir.
    ASSERT_EQ(rig.device->m_dirCount, int(stored.size()));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(rig.device->m_dir[i].number, stored[i].number);
        // The type text is cut to 39 characters in the directory entry.
        EXPECT_EQ(rig.device->m_dir[i].type, stored[i].typeText.substr(0, 39));
        EXPECT_FALSE(rig.device->m_dir[i].date.empty());
    }
}

TEST(SimUsb, LongDirectoryKeeps100AndLeavesNothingBehind) {
    RecordingSink sink;
    SimOptions o = model("KORA-40");
    o.numTests = 130;
    UsbRig rig(o);
    ASSERT_TRUE(rig.device->GetDirectory());
    EXPECT_EQ(rig.device->m_dirCount, 100);
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Directory limit of 100 exceeded"});
    std::string version;
    // The 30 lines beyond the limit must have been read and dropped. If one were left waiting, it
    // would be taken for the version.
    ASSERT_TRUE(rig.device->GetVersion(version));
    EXPECT_EQ(version, rig.sim->versionText());
}

TEST(SimUsb, SelectionFaults) {
    for (const char* fault : {"not-loaded", "no-reply=L"}) {
        SCOPED_TRACE(fault);
        RecordingSink sink;
        UsbRig rig(model("KORA-10"));
        // Connecting first keeps the faults away from the wake-up and the version request, so only
        // LoadTest meets them.
        ASSERT_TRUE(rig.device->Connect(true));
        SimFaults f;
        ASSERT_TRUE(ParseSimFault(fault, f));
        rig.sim->setFaults(f);
        const int number = rig.sim->storedTests().front().number;
        EXPECT_FALSE(rig.device->LoadTest(number));
        char expected[80];
        // The number appears twice in different forms: test 7 would give "Can't load test 7, test
        // 007 not loaded".
        if (std::string(fault) == "not-loaded")
            std::snprintf(expected, sizeof expected, "Can't load test %d, test %03d not loaded", number,
                          number);
        else
            std::snprintf(expected, sizeof expected, "Can't read data from device (loadtest)");
        EXPECT_EQ(sink.warnings, std::vector<std::string>{expected});
    }
}

TEST(SimUsb, RefusedSettingIsText) {
    UsbRig rig(model("KORA-10"));
    ASSERT_TRUE(rig.device->Connect(true));
    SimFaults f;
    f.refuse = "i";
    rig.sim->setFaults(f);
    // SendCommand reports only that the bytes went out. Whether the instrument accepted them shows
    // in the reply line.
    ASSERT_TRUE(rig.device->SendCommand(CurrentCommand(5)));
    char reply[128];
    ASSERT_TRUE(rig.device->ReadLine(reply, sizeof reply, -1));
    EXPECT_STRNE(reply, "");
}

TEST(SimUsb, LinesLongerThanTheBuffersFailTheSession) {
    UsbRig rig(model("KORA-10"));
    ASSERT_TRUE(rig.device->Connect(true));
    SimFaults f;
    // The 260-byte limit for directory lines has to hold over USB as it does on the serial link.
    f.longLines = 300;
    rig.sim->setFaults(f);
    EXPECT_FALSE(rig.device->GetDirectory());
}

TEST(SimSleep, SessionWakesASleepingInstrumentBeforeEachOperation) {
    // USB: the instrument's clock is virtual; serial: a real pseudo-terminal with a clock the test
    // moves. Either way the instrument has slept for a minute when the session comes.
    RecordingSink sink;
    UsbRig usb(model("DRX-403"));
    auto clock = std::make_shared<ManualSimClock>();
    SerialRig serial(model("KORA-40"), clock);
    ASSERT_TRUE(serial.device->Connect(true)); // the rate is found and kept
    // Both devices go through the same steps, each with the simulator and the clock that belong to
    // it.
    for (KORADevice* device : {usb.device.get(), serial.device.get()}) {
        SimInstrument& sim = device == usb.device.get() ? *usb.sim : *serial.sim;
        SCOPED_TRACE(device == usb.device.get() ? "usb" : "serial");
        // One minute in milliseconds, enough for the instrument to fall asleep.
        sim.clock()->advance(60000);
        ASSERT_TRUE(sim.asleep());
        // Unwoken, the instrument does not answer.
        ASSERT_TRUE(device->SendText("d"));
        char line[260];
        EXPECT_FALSE(device->ReadLine(line, sizeof line, 300));
        // Another idle minute, so that GetDirectory too comes after a long silence.
        sim.clock()->advance(60000);
        ASSERT_TRUE(device->GetDirectory());
        EXPECT_EQ(device->m_dirCount, int(sim.storedTests().size()));
        sim.clock()->advance(60000);
        ASSERT_TRUE(sim.asleep());
        EXPECT_TRUE(device->LoadTest(sim.storedTests().front().number));
    }
    // The message is evaluated only if the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(sink.warnings.empty()) << sink.warnings.front();
}

TEST(SimUsb, DirectoryFailuresSayWhatWentWrong) {
    struct Case {
        const char* fault;
        bool read;
        // A part of the expected message, not all of it, as the check below uses find. Unprintable
        // bytes appear in it as \xNN and printable ones as they are.
        std::string failure;
    } cases[] = {
        {"long=258:d", true, ""}, // the longest line the 260-byte buffer takes
        {"nul=d", true, ""},
        {"long=259:d", false, "a directory line was longer than 258 characters: '#1*****"},
        {"no-reply=d", false, "the instrument did not answer the directory request"},
        {"refuse=d", false,
         "the directory stopped after 1 line without its end mark DONE; the last line was 'ERR 07 COMMAND "
         "NOT "
         "ACCEPTED'"},
        {"garbage=d", false, "the last line was '\\xFF\\xFE\\x80\\x9F\\x01\\xC3\\x7F\\xAAU\\xF0\\x8D\\x02'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        RecordingSink sink;
        SimOptions o = model("KORA-10");
        ASSERT_TRUE(ParseSimFault(c.fault, o.faults));
        // The rig is not connected beforehand. The faults name only the directory command d, so
        // the connection made by GetDirectory itself succeeds.
        UsbRig rig(o);
        EXPECT_EQ(rig.device->GetDirectory(), c.read);
        if (c.read) {
            EXPECT_EQ(rig.device->m_dirCount, int(rig.sim->storedTests().size()));
            // The reason must be empty after a success, so that the text can be relied on to
            // belong to a failure.
            EXPECT_EQ(rig.device->m_dirFailure, "");
        } else {
            EXPECT_NE(rig.device->m_dirFailure.find(c.failure), std::string::npos)
                << rig.device->m_dirFailure;
        }
    }
}
} // namespace
