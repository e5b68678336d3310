// The session and the command set against a scripted USB instrument (no simulator needed):
// identification, directory, test selection, search, command encodings and bulk data.
#include "CommandSet.h"
#include "KORADevice.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

namespace {
// An instrument that answers each command from a table; unknown commands get no answer.
class ScriptedUsb : public ::testing::Test {
protected:
    void SetUp() override {
        // USB on and detection off make Connect go straight to the HID link; the search tests
        // change these two values.
        settings.USBEnabled = 1;
        settings.DeviceAutoDetect = 0;
        auto backend = std::make_unique<FakeHidBackend>();
        // The product id lies three above the base, so the device is found only if ids above the
        // base are accepted too.
        backend->devices.push_back(
            {{"hid-0", uint16_t(settings.UsbVendorId), uint16_t(settings.UsbProductBase + 3)}, &state});
        device = std::make_unique<KORADevice>(settings, std::move(backend));
        device->m_ttyClassDir = "/nonexistent"; // only the extra device paths are serial ports
        replies["B"] = "BOOT\r\n";
        replies["W"] = "KORA-10 V2.1\r\n";
        // The table is read when the command arrives, so a test can change a reply even after
        // connecting. A command without an entry is still recorded, and the reader then finds no
        // input.
        state.onCommand = [this](const std::string& c) {
            commands.push_back(c);
            auto it = replies.find(c);
            if (it != replies.end()) state.queue(it->second);
        };
    }

    // The device works on settings and, through the backend, on state. Both are declared before it
    // so that they outlive it.
    KORASettings settings;
    FakeHidState state;
    std::unique_ptr<KORADevice> device;
    std::map<std::string, std::string> replies;
    std::vector<std::string> commands;
    RecordingSink sink;
};

// The model flags and the highest current are derived from the version text alone. "DRX-203" sets
// the 403 flag as well as its own but is limited to 20, while "DRX-10" matches no special model
// and gets 40.
TEST_F(ScriptedUsb, VersionTextSetsTheModelFlags) {
    struct Case {
        const char* version;
        int hpz, kora, a40, drx, drx20, drx403, drx203, hpzs2, maxCurrent;
    };
    const Case cases[] = {
        {"KORA", 0, 1, 0, 0, 0, 0, 0, 0, 10},         {"KORA-10 V2.1", 0, 1, 0, 0, 0, 0, 0, 0, 10},
        {"KORA-40 V2.1", 0, 1, 1, 0, 0, 0, 0, 0, 40}, {"DRX-20 V1.0", 0, 1, 0, 1, 1, 0, 0, 0, 20},
        {"DRX-203 V1.0", 0, 1, 0, 1, 0, 1, 1, 0, 20}, {"DRX-403 V1.0", 0, 1, 0, 1, 0, 1, 0, 0, 40},
        {"DRX-10", 0, 1, 0, 1, 0, 0, 0, 0, 40},       {"HPZ10P V3", 1, 0, 0, 0, 0, 0, 0, 0, 10},
        {"HPZ40P V3", 1, 0, 0, 0, 0, 0, 0, 0, 40},    {"HPZ10PS2 V1", 1, 0, 0, 0, 0, 0, 0, 1, 10},
        {"UNKNOWN BOX", 0, 0, 0, 0, 0, 0, 0, 0, 40},
    };
    // One device object connects again for each row, so flags of the previous model have to be
    // cleared: "KORA-40" sets m_is40A, and the "DRX-20" row after it expects 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        replies["W"] = std::string(c.version) + "\r\n";
        ASSERT_TRUE(device->Connect(true)); // on USB an unknown model still connects
        EXPECT_EQ(device->m_version, c.version);
        EXPECT_EQ(device->m_isHPZ, c.hpz);
        EXPECT_EQ(device->m_isKORA, c.kora);
        EXPECT_EQ(device->m_is40A, c.a40);
        EXPECT_EQ(device->m_isDRX, c.drx);
        EXPECT_EQ(device->m_isDRX20, c.drx20);
        EXPECT_EQ(device->m_isDRX403, c.drx403);
        EXPECT_EQ(device->m_isDRX203, c.drx203);
        EXPECT_EQ(device->m_isHPZ10PS2, c.hpzs2);
        EXPECT_EQ(device->m_maxCurrent, c.maxCurrent);
    }
    EXPECT_TRUE(sink.warnings.empty());
    // The wake-up has to come before the version request.
    EXPECT_EQ(commands[0], "B");
    EXPECT_EQ(commands[1], "W");
}

TEST_F(ScriptedUsb, OverlongVersionFailsTheReadButUsbStillConnects) {
    // This version text has 24 characters, more than the version read accepts.
    replies["W"] = "DRX-403 0123456789ABCDEF\r\n";
    EXPECT_TRUE(device->Connect(true));
    EXPECT_EQ(device->m_isDRX403, 1); // the flags come from the part that fitted
    EXPECT_EQ(device->m_version, ""); // no banner for a failed read
    EXPECT_TRUE(sink.warnings.empty());
}

TEST(Banner, AddedOnceWhateverConnectsLater) {
    // A title that already carries a banner is returned unchanged, so the first instrument's name
    // stays even if another one connects.
    std::string title = KORADevice::AppendBanner("KORA", "DRX-403 V1");
    EXPECT_EQ(title, "KORA        [Connected Device: DRX-403 V1]");
    EXPECT_EQ(KORADevice::AppendBanner(title, "KORA-10"), title);
}

// The argument of Connect decides whether a failure is announced; the result is false either way.
TEST_F(ScriptedUsb, WakeUpWithoutReplyIsDeviceNotAvailable) {
    replies.erase("B");
    EXPECT_FALSE(device->Connect(true));
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Device not available"});
    // The sink keeps collecting, so the first warning must go before the silent attempt is
    // checked.
    sink.warnings.clear();
    EXPECT_FALSE(device->Connect(false));
    EXPECT_TRUE(sink.warnings.empty());
}

// Builds one directory entry as the instrument sends it: number, date, type, then name=value lines
// and a blank line. The names are in mixed case on purpose, as the parser has to recognise
// "station" as well as "COMPANY".
std::string entry(int n, const std::string& company = "ACME") {
    return "#" + std::to_string(n) + "\r\n04/12/26 10:11:12\r\nKORA STATIC\r\nCOMPANY=" + company +
           "\r\nstation=North\r\nCircuit=T" + std::to_string(n) + "\r\nMFR=X\r\n\r\n";
}

TEST_F(ScriptedUsb, DirectoryEntriesAreParsed) {
    // The reply opens with a count line that belongs to no entry and ends with a lower-case
    // "done", which must count as the end too.
    replies["d"] = "TESTS=2\r\n" + entry(3, std::string(45, 'C')) + entry(17) + "done\r\n";
    ASSERT_TRUE(device->GetDirectory());
    ASSERT_EQ(device->m_dirCount, 2);
    ASSERT_EQ(device->m_dir.size(), 2u);
    const DirEntry& a = device->m_dir[0];
    EXPECT_EQ(a.number, 3);
    EXPECT_EQ(a.date, "04/12/26 10:11:12");
    EXPECT_EQ(a.type, "KORA STATIC");
    // The 45 characters sent are cut to 39, and the fields after the company must still be read
    // correctly.
    EXPECT_EQ(a.company, std::string(39, 'C'));
    EXPECT_EQ(a.station, "North");
    EXPECT_EQ(a.circuit, "T3");
    EXPECT_EQ(device->m_dir[1].number, 17);
    EXPECT_EQ(device->m_dir[1].circuit, "T17");
}

TEST_F(ScriptedUsb, TypeLineWithSlashDoesNotReplaceTheDate) {
    // The type line contains slashes like a date does, so a slash alone must not mark a line as
    // the date.
    replies["d"] = "#1\r\n04/12/26 10:11:12\r\nV1/V2/V3 STATIC LTC\r\nDONE\r\n";
    ASSERT_TRUE(device->GetDirectory());
    EXPECT_EQ(device->m_dir[0].date, "04/12/26 10:11:12");
    EXPECT_EQ(device->m_dir[0].type, "V1/V2/V3 STATIC LTC");
}

TEST_F(ScriptedUsb, HpzDirectoryHasNoTypeLine) {
    // There is no call to Connect here, yet the model read from this reply has to be known before
    // the entries are parsed, because it decides whether the line after the date is kept as the
    // type.
    replies["W"] = "HPZ10P V3\r\n";
    replies["d"] = entry(1) + "DONE\r\n";
    ASSERT_TRUE(device->GetDirectory());
    ASSERT_EQ(device->m_dirCount, 1);
    EXPECT_EQ(device->m_dir[0].type, "");
    EXPECT_EQ(device->m_dir[0].company, "ACME");
}

// An end mark without entries is a valid directory, so the call succeeds with a count of 0.
TEST_F(ScriptedUsb, EmptyDirectory) {
    replies["d"] = "DONE\r\n";
    ASSERT_TRUE(device->GetDirectory());
    EXPECT_EQ(device->m_dirCount, 0);
    EXPECT_TRUE(device->m_dir.empty());
}

// The first 100 entries are kept and the last three are read but dropped. Stopping at the limit
// would leave their lines in the input, where the next command would take them for its reply.
TEST_F(ScriptedUsb, DirectoryOverTheLimitKeeps100AndReadsToDone) {
    std::string dir;
    for (int i = 1; i <= 103; ++i)
        dir += entry(i);
    replies["d"] = dir + "DONE\r\n";
    ASSERT_TRUE(device->GetDirectory());
    EXPECT_EQ(device->m_dirCount, 100);
    EXPECT_EQ(device->m_dir.back().number, 100);
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Directory limit of 100 exceeded"});
    // Nothing of the long directory is left to be taken for the next reply.
    std::string version;
    ASSERT_TRUE(device->GetVersion(version));
    EXPECT_EQ(version, "KORA-10 V2.1");
}

// Without the end mark the call fails, but the two entries already read stay in place. Callers
// must go by the result and not by m_dirCount.
TEST_F(ScriptedUsb, DirectoryCutShortFails) {
    replies["d"] = entry(1) + entry(2);
    EXPECT_FALSE(device->GetDirectory());
    EXPECT_EQ(device->m_dirCount, 2);
}

// The number is padded to three digits, so 7 is sent as "L007". An empty line means the test was
// loaded, and the "Not Stored" text makes the call fail with a warning.
TEST_F(ScriptedUsb, LoadTestSendsThreeDigitsAndJudgesTheReply) {
    replies["L007"] = "\r\n";
    EXPECT_TRUE(device->LoadTest(7));
    replies["L123"] = "Test 123 Not Stored\r\n";
    EXPECT_FALSE(device->LoadTest(123));
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Can't load test 123, test 123 not stored"});
    // Connecting also records commands, so the whole list is searched instead of one fixed
    // position.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "L007"), commands.end());
}

TEST_F(ScriptedUsb, SearchFindsTheUsbInstrumentAndSavesTheSettings) {
    settings.DeviceAutoDetect = 1;
    settings.USBEnabled = 0;
    settings.ExtraSerialPorts = "/dev/kora-missing-port";
    int saved = 0, searches = 0;
    device->m_saveSettings = [&] { ++saved; };
    // This hook takes the place of the search window: EnsureConnected calls it, and it has to run
    // ScanPorts itself.
    device->m_searchUi = [&](KORADevice& d) {
        ++searches;
        d.ScanPorts();
    };
    settings.ComPort = 999; // the quick first try fails on a port that is not there
    ASSERT_TRUE(device->EnsureConnected(true));
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(device->m_found, 1);
    // The search turned USB back on in the settings, and the save hook ran once so that the next
    // start can use the result.
    EXPECT_EQ(settings.USBEnabled, 1);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(device->m_portName, "USB");
    ASSERT_TRUE(device->EnsureConnected(true)); // found: straight to Connect
    EXPECT_EQ(searches, 1);
    EXPECT_TRUE(sink.warnings.empty());
}

TEST_F(ScriptedUsb, SearchThatFindsNothingWarnsAndSearchesAgainNextTime) {
    settings.DeviceAutoDetect = 1;
    settings.ExtraSerialPorts = "/dev/kora-missing-port";
    // The device is still listed and can be opened but no longer answers, not even the wake-up, so
    // it must not count as found.
    replies.clear();
    int searches = 0;
    device->m_searchUi = [&](KORADevice& d) {
        ++searches;
        d.ScanPorts();
    };
    EXPECT_FALSE(device->EnsureConnected(true));
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Unable to detect a compatible device"});
    EXPECT_EQ(settings.USBEnabled, 0);
    std::vector<std::string> ports;
    device->SerialDevicePath(&ports);
    // ComPort is an index into the list that SerialDevicePath fills, so the last port is at size
    // minus one.
    EXPECT_EQ(settings.ComPort, int(ports.size()) - 1); // the last port tried
    EXPECT_EQ(device->m_portName, "/dev/kora-missing-port");
    EXPECT_FALSE(device->EnsureConnected(true));
    // A failed search is not remembered as done, so the second call searches again.
    EXPECT_EQ(searches, 2);
}

// "Y" leaves at once as one report. The current command "i0a" is only kept as the pending command,
// so a true result from SendCommand does not mean that a report was written.
TEST_F(ScriptedUsb, UsbCommandsLeaveAsTheLinkRequires) {
    ASSERT_TRUE(device->Connect(true));
    const std::size_t before = state.written.size();
    ASSERT_TRUE(device->SendCommand("Y"));
    EXPECT_EQ(state.written.size(), before + 1);
    EXPECT_EQ(Payload(state.written.back()), "Y");
    ASSERT_TRUE(device->SendCommand("i0a"));
    EXPECT_EQ(state.written.size(), before + 1);
    EXPECT_EQ(device->m_hid.PendingCommand(), "i0a");
}

// The current is sent as two lower-case hexadecimal digits: 40 is 2 x 16 + 8 and gives "i28".
TEST(CommandEncoding, Currents) {
    EXPECT_EQ(CurrentCommand(1), "i01");
    EXPECT_EQ(CurrentCommand(5), "i05");
    EXPECT_EQ(CurrentCommand(10), "i0a");
    EXPECT_EQ(CurrentCommand(40), "i28");
    EXPECT_EQ(CurrentCommand(255), "iff");
}

// Each tap time becomes one hexadecimal digit, with fractions cut off and the value held between 1
// and 15. So 2.9 gives 2, both -3 and 0.5 give 1, and 20 gives f.
TEST(CommandEncoding, TapTimesAndDegauss) {
    EXPECT_EQ(TapTimesCommand(0, 20), "P1f");
    EXPECT_EQ(TapTimesCommand(2.9, 15), "P2f");
    EXPECT_EQ(TapTimesCommand(-3, 0.5), "P11");
    // The argument is an index, not a current. The codes are 5, 10, 20, 50 and 100 in upper-case
    // hexadecimal, and an index past the end gives an empty command.
    const char* expected[] = {"g05", "g0A", "g14", "g32", "g64"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(DegaussCommand(i), expected[i]);
    EXPECT_EQ(DegaussCommand(5), "");
}

// Index 1 selects "g0A". Any text in the reply counts as a refusal, which is reported as a message
// and not as a warning.
TEST_F(ScriptedUsb, DegaussCurrentMustBeAnsweredByAnEmptyLine) {
    ASSERT_TRUE(device->Connect(true));
    replies["g0A"] = "\r\n";
    EXPECT_TRUE(device->SetDegaussCurrent(1));
    EXPECT_EQ(commands.back(), "g0A");
    replies["g64"] = "BAD CURRENT\r\n";
    EXPECT_FALSE(device->SetDegaussCurrent(4));
    EXPECT_EQ(sink.messages, std::vector<std::string>{"Device did not recognize degauss current setting"});
}

TEST(CommandEncoding, TestTypes) {
    KORASettings settings;
    // No connection is needed, because the command depends only on the model flags, which are set
    // by hand here.
    KORADevice d(settings);
    using C = Drx403Connection;
    d.m_isKORA = d.m_isDRX = d.m_isDRX403 = 1;
    // In the single-phase cases the first digit follows the kind of test (0 static, 4 dynamic, 8
    // demagnetising) and the second is the number after the connection: dynamic with 2 gives
    // "t42". In the other cases the next number counts instead, raised by 1 for WyeNeutral and by
    // 4 for the rest, so Delta with 2 gives "t06".
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Static, C::Delta, 1, 2, 0}), "t06");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Static, C::SinglePhase, 4, 0, 0}), "t04");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Static, C::WyeNeutral, 1, 1, 0}), "t02");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Static, C::WyeNoNeutral, 1, 0, 0}), "t04");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Dynamic, C::SinglePhase, 2, 0, 0}), "t42");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Demagnetise, C::SinglePhaseAuto, 3, 0, 0}), "t83");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Demagnetise, C::WyeNeutral, 1, 2, 0}), "t83");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Demagnetise, C::WyeAuto, 1, 1, 0}), "t85");
    // Without the DRX-403 flag the kind alone is given here, and the remaining fields keep their
    // defaults.
    d.m_isDRX403 = 0;
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Static}), "t02");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Dynamic}), "t05");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Demagnetise}), "t80");
    d.m_isDRX = 0;
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Static}), "t03");
    // On a plain KORA the last number picks the dynamic code: up to 120 it is "t04", from 121 on
    // "t05".
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Dynamic, C::SinglePhase, 1, 0, 120}), "t04");
    EXPECT_EQ(TestTypeCommand(d, {TestKind::Dynamic, C::SinglePhase, 1, 0, 121}), "t05");
}

TEST(StatusLines, CurrentAndResistance) {
    double amps = 0;
    // The digits are hexadecimal: 0x989680 is 10,000,000 and reads as 1.0 ampere, so one count is
    // a ten-millionth of an ampere.
    ASSERT_TRUE(ParseCurrentStatus("I=989680", amps));
    EXPECT_DOUBLE_EQ(amps, 1.0);
    EXPECT_FALSE(ParseCurrentStatus("CAL", amps));
    int channel = 0;
    double micro = 0;
    // 0x1F4 is 500, taken over without scaling. The digit after "RES_" is the channel, and a line
    // without the equals sign is refused.
    ASSERT_TRUE(ParseResistanceStatus("RES_2=1F4", channel, micro));
    EXPECT_EQ(channel, 2);
    EXPECT_DOUBLE_EQ(micro, 500);
    EXPECT_FALSE(ParseResistanceStatus("RES_1=FFFFFFFF", channel, micro)) << "reads as negative";
    EXPECT_FALSE(ParseResistanceStatus("RES_3 1F4", channel, micro));
}

TEST(BulkData, HexTextDecodesInPlace) {
    std::string text = "0A ff\r\n10\r\nDONE\r\n7";
    // Decoding in place works because each byte written uses up two characters read, so the output
    // cannot overtake the input. "DONE" ends the data although D is itself a hexadecimal digit,
    // and the 7 after it is not counted.
    const std::size_t n = DecodeHexText(reinterpret_cast<uint8_t*>(text.data()), text.size());
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(text.substr(0, 3), std::string("\x0a\xff\x10"));
    std::string bad = "01zz02";
    // The first pair that is not hexadecimal ends the decoding, so only the 01 before it counts.
    EXPECT_EQ(DecodeHexText(reinterpret_cast<uint8_t*>(bad.data()), bad.size()), 1u);
}

TEST_F(ScriptedUsb, BulkReceptionDropsTheEndMark) {
    ASSERT_TRUE(device->Connect(true));
    // The pattern contains zeros, line ends and other control values, which must pass through as
    // data. With the 8 characters of the end mark the reply has 5008 bytes: 78 full reports of 64
    // and a last one with 16 bytes and zero filling, which must not be counted either.
    std::string data(5000, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    replies["r"] = data + "\r\nDONE\r\n";
    ASSERT_TRUE(device->SendText("r"));
    std::vector<uint8_t> buffer(1 << 16);
    BulkResult result;
    std::vector<std::size_t> seen;
    ASSERT_TRUE(ReceiveBulk(*device, buffer.data(), buffer.size(), result,
                            [&](std::size_t n) { seen.push_back(n); }));
    EXPECT_TRUE(result.endMark);
    EXPECT_FALSE(result.overflow);
    ASSERT_EQ(result.size, data.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5000), data);
    EXPECT_FALSE(seen.empty());
}

TEST_F(ScriptedUsb, BulkReceptionStopsAtTheBufferEndAndReadsTheRestAway) {
    ASSERT_TRUE(device->Connect(true));
    replies["r"] = std::string(1000, 'x') + "\r\nDONE\r\n";
    // This differs from the version read while connecting, so the last check can tell a fresh
    // reply from an old one.
    replies["W"] = "KORA-40\r\n";
    ASSERT_TRUE(device->SendText("r"));
    // Only 600 bytes are offered to ReceiveBulk. The five after them keep their 0xEE as long as
    // nothing is written past the limit.
    std::vector<uint8_t> buffer(600 + 5, 0xEE);
    BulkResult result;
    // An overflow still returns true, so callers must look at result.overflow to notice that data
    // was cut off.
    ASSERT_TRUE(ReceiveBulk(*device, buffer.data(), 600, result));
    EXPECT_EQ(result.size, 600u);
    EXPECT_TRUE(result.overflow);
    EXPECT_TRUE(result.endMark);
    EXPECT_EQ(buffer[600], 0xEE);
    std::string version;
    // The 400 bytes that did not fit and the end mark have to be read away by now, or they would
    // be taken for the version.
    ASSERT_TRUE(device->GetVersion(version));
    EXPECT_EQ(version, "KORA-40");
}
} // namespace
