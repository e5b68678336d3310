// CHidLink against a scripted in-memory HID device: report framing, the held command, the line
// rules, bulk blocks with their end mark, refusal of oversized reports.
#include "HidLink.h"
#include "LinkTestSupport.h"
#include "Pump.h"

#include <gtest/gtest.h>

namespace {
// In DeviceIsFoundByVendorAndProductRange the link takes product kBase + 14 (0xB71E) and passes
// over kBase + 15 (0xB71F).
constexpr int kVendor = 0x1209;
constexpr int kBase = 0xB710;

// Each test scripts a FakeHidState with input reports and failures, drives the link through
// link(), then inspects what the state recorded. SetUp plugs one matching device, so a test that
// needs another set of devices clears backend->devices first.
class HidLinkTest : public ::testing::Test {
protected:
    void SetUp() override { plug(state, kBase, "hid-0"); }
    // The list keeps the address of s and not a copy, so everything the link writes shows up in
    // the caller's own object.
    void plug(FakeHidState& s, int product, const std::string& path, int vendor = kVendor) {
        backend->devices.push_back({{path, uint16_t(vendor), uint16_t(product)}, &s});
    }
    // Builds the link on the first call only. The move leaves m_backendOwned empty, so building a
    // second time would hand over a null backend. The test still reaches the device list through
    // the raw pointer backend.
    CHidLink& link() {
        if (!m_link) {
            m_link = std::make_unique<CHidLink>(std::move(m_backendOwned));
            m_link->SetIdentity(kVendor, kBase);
        }
        return *m_link;
    }

    // Declared first and so destroyed last: the link reaches this object through the backend and
    // must be gone before it.
    FakeHidState state;
    std::unique_ptr<FakeHidBackend> m_backendOwned = std::make_unique<FakeHidBackend>();
    // Its initializer reads m_backendOwned, so it has to be declared after that member.
    FakeHidBackend* backend = m_backendOwned.get();
    std::unique_ptr<CHidLink> m_link;
};

// Write opens the link by itself here, as no test line calls Open first.
TEST_F(HidLinkTest, LongWriteGoesOutInFullLengthReportsOf60PayloadBytes) {
    std::string data(130, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char('A' + i % 26);
    ASSERT_TRUE(link().Write(data.data(), data.size()));
    ASSERT_EQ(state.written.size(), 3u);
    std::string joined;
    // 130 bytes split into 60 + 60 + 10. Each report is still 65 bytes long: the report number 0,
    // the payload, then zeros (4 after a full payload, 54 after the last one).
    const std::size_t sizes[] = {60, 60, 10};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t>& r = state.written[i];
        ASSERT_EQ(r.size(), 65u);
        EXPECT_EQ(r[0], 0);
        // The data holds only letters, so any nonzero byte here would be payload running beyond
        // its 60 bytes.
        EXPECT_TRUE(
            std::all_of(r.begin() + 1 + std::ptrdiff_t(sizes[i]), r.end(), [](uint8_t b) { return b == 0; }));
        joined.append(r.begin() + 1, r.begin() + 1 + std::ptrdiff_t(sizes[i]));
    }
    EXPECT_EQ(joined, data);
}

TEST_F(HidLinkTest, HeldCommandLeavesOnlyOnceTheReadIsArmedAndTheLastOneWins) {
    // The reply is queued only when a command is written. Had "B" gone out, its "?" would be the
    // first line read and the comparison below would fail.
    state.onCommand = [this](const std::string& c) { state.queue(c == "W" ? "KORA-10 V2.1\r\n" : "?\r\n"); };
    ASSERT_TRUE(link().Open());
    link().SetCommand("B");
    link().SetCommand("W");
    // SetCommand only stores the command, and a second call replaces the first.
    EXPECT_TRUE(state.written.empty());
    char line[20];
    // A limit of -1 selects the link's default of 8000 ms, which
    // ReadGivesUpAfterItsLimitInHundredMillisecondSteps counts out.
    ASSERT_TRUE(link().ReadLine(line, sizeof line, -1));
    EXPECT_STREQ(line, "KORA-10 V2.1");
    ASSERT_EQ(state.written.size(), 1u);
    EXPECT_EQ(Payload(state.written[0]), "W");
    // Arming the read before the write means a fast reply finds a read already waiting for it.
    EXPECT_TRUE(state.writtenWhileArmed[0]);
    EXPECT_TRUE(link().PendingCommand().empty());
}

TEST_F(HidLinkTest, PayloadEndsWhereTheZeroFillingBegins) {
    ASSERT_TRUE(link().Open());
    state.queue("OK");
    uint8_t b = 0;
    ASSERT_TRUE(link().ReadByte(b, 500));
    EXPECT_EQ(b, 'O');
    // Served from the report that is already in the buffer, which held both letters.
    ASSERT_TRUE(link().ReadByte(b, 500));
    EXPECT_EQ(b, 'K');
    // The next byte needs a new report: none comes within the limit.
    EXPECT_FALSE(link().ReadByte(b, 300));
}

TEST_F(HidLinkTest, LinesFollowTheSerialRules) {
    ASSERT_TRUE(link().Open());
    // The explicit length 5 is needed: built from the literal alone, the string would stop at the
    // NUL.
    state.queue(std::string("A\0B\r\n", 5)); // a NUL inside a line reads as a space
    state.queue("DONE\r\n");
    char line[20];
    ASSERT_TRUE(link().ReadLine(line, sizeof line, -1));
    EXPECT_STREQ(line, "A B");
    ASSERT_TRUE(link().ReadLine(line, sizeof line, -1));
    EXPECT_STREQ(line, "DONE");
    // 19 characters and the terminator fill the 20-byte buffer before any CR arrives. The read
    // fails, yet the text that fitted stays in the buffer.
    state.queue(std::string(19, 'z'));
    EXPECT_FALSE(link().ReadLine(line, sizeof line, -1));
    EXPECT_EQ(std::string(line), std::string(19, 'z'));
}

TEST_F(HidLinkTest, EmptyReportFailsTheRead) {
    ASSERT_TRUE(link().Open());
    // A report number and 64 zeros: a report that arrives but carries no payload.
    state.input.emplace_back(65, 0);
    // The old content shows that a failed ReadLine still leaves an empty, terminated string.
    char line[20] = "junk";
    EXPECT_FALSE(link().ReadLine(line, sizeof line, -1));
    EXPECT_STREQ(line, "");
}

TEST_F(HidLinkTest, ReadGivesUpAfterItsLimitInHundredMillisecondSteps) {
    ASSERT_TRUE(link().Open());
    uint8_t b = 0;
    EXPECT_FALSE(link().ReadByte(b, 300));
    // 300 ms in steps of 100 ms make three waits, after which the pending read is cancelled once.
    EXPECT_EQ(state.waits, 3);
    EXPECT_EQ(state.cancels, 1);
    // The counter runs on across reads, so it is reset before the second one is measured.
    state.waits = 0;
    EXPECT_FALSE(link().ReadByte(b, -1));
    EXPECT_EQ(state.waits, 80); // 8000 ms
}

TEST_F(HidLinkTest, AbortRaisedWhileWaitingFailsTheReadWithinOneStep) {
    ASSERT_TRUE(link().Open());
    int pumps = 0;
    // The callback runs while the read waits, as the user interface would. With the limit of -1
    // the read could take 80 steps; one pump shows that the flag is looked at after the first.
    SetPumpCallback([&] {
        ++pumps;
        link().m_abort = 1;
    });
    uint8_t b = 0;
    EXPECT_FALSE(link().ReadByte(b, -1));
    // The callback holds a reference to the local pumps, so it must be removed before the test
    // returns.
    SetPumpCallback({});
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(state.cancels, 1);
}

TEST_F(HidLinkTest, DeviceIsFoundByVendorAndProductRange) {
    FakeHidState foreign, last, outside;
    // Removes the device from SetUp, which would match and be found first.
    backend->devices.clear();
    plug(foreign, kBase, "other-vendor", 0x1234);
    plug(outside, kBase + 15, "outside-range");
    // The only acceptable device is listed last, so the search has to pass over the other two to
    // reach it.
    plug(last, kBase + 14, "last-in-range");
    ASSERT_TRUE(link().Open());
    ASSERT_TRUE(link().Write("x", 1));
    EXPECT_EQ(last.written.size(), 1u);
    EXPECT_TRUE(foreign.written.empty());
    EXPECT_TRUE(outside.written.empty());
}

TEST_F(HidLinkTest, DevicesWithReportsLongerThanTheBuffersAreRefused) {
    FakeHidState longInput, longOutput, good;
    // Each device breaks only one of the two limits, so both lengths have to be checked.
    longInput.inputLength = 8193;
    longOutput.outputLength = 257;
    backend->devices.clear();
    plug(longInput, kBase, "long-in");
    plug(longOutput, kBase + 1, "long-out");
    EXPECT_FALSE(link().Open());
    EXPECT_FALSE(link().IsOpen());
    // The device list is read again by each Open, so a device plugged in after a failed attempt is
    // found by the next.
    plug(good, kBase + 2, "good");
    EXPECT_TRUE(link().Open());
    EXPECT_TRUE(link().Write("x", 1));
    EXPECT_EQ(good.written.size(), 1u);
}

TEST_F(HidLinkTest, NoInstrumentPluggedIn) {
    backend->devices.clear();
    EXPECT_FALSE(link().Open());
    EXPECT_FALSE(link().Write("B", 1));
    CHidLink none; // no USB at all
    EXPECT_FALSE(none.Open());
}

TEST_F(HidLinkTest, FailedWritesAreRetriedThreeTimesThenTheLinkCloses) {
    ASSERT_TRUE(link().Open());
    // Counts the writes still to fail. With 2, the third attempt succeeds; with 3, all attempts
    // are used up and the link closes.
    state.failWrites = 2;
    EXPECT_TRUE(link().Write("B", 1));
    // Failed attempts are not recorded, so just the successful one is counted.
    EXPECT_EQ(state.written.size(), 1u);
    state.failWrites = 3;
    EXPECT_FALSE(link().Write("B", 1));
    EXPECT_FALSE(link().IsOpen());
}

// Collects blocks until one of four things happens: the read fails, a block is empty, the end mark
// has arrived or the buffer is full. ReadBlock itself advances total, and the bytes gathered
// before a failure are returned too.
std::string readAll(CHidLink& link, std::size_t capacity = 1 << 20) {
    std::string out(capacity, 0);
    std::size_t total = 0;
    for (;;) {
        std::size_t count = 0;
        if (!link.ReadBlock(reinterpret_cast<uint8_t*>(out.data()) + total, count, total, capacity - total))
            break;
        if (count == 0) break;
        // Compares the last 8 bytes with the 8-byte mark. The min keeps the unsigned subtraction
        // from wrapping while fewer than 8 bytes are there; compare would then throw.
        if (out.compare(total - std::min<std::size_t>(total, 8), 8, "\r\nDONE\r\n") == 0) break;
        if (total == capacity) break;
    }
    out.resize(total);
    return out;
}

TEST_F(HidLinkTest, BlockEndsRightAfterTheEndMarkDespiteZeroFilling) {
    ASSERT_TRUE(link().Open());
    std::string data(300, 0);
    // The pattern takes on every byte value. At i = 73 it is 512, which is stored as 0, so a zero
    // within the data must not be taken for filling.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 1);
    state.queue(data + "\r\nDONE\r\n");
    const std::string got = readAll(link());
    // 308 bytes take five reports of 64, the last holding 52 bytes and 12 zeros. Those zeros must
    // not appear after the mark.
    EXPECT_EQ(got, data + "\r\nDONE\r\n");
    EXPECT_TRUE(link().IsOpen());
    // The zero filling after the mark is no reply to the next command.
    state.queue("OK\r\n");
    char line[20];
    ASSERT_TRUE(link().ReadLine(line, sizeof line, -1));
    EXPECT_STREQ(line, "OK");
}

TEST_F(HidLinkTest, EndMarkSplitAcrossReportsAndBlocksOf8192) {
    ASSERT_TRUE(link().Open());
    // 64 payload bytes per report: the mark straddles two reports.
    std::string data(20000 - 4, 'q');
    state.queue(data + "\r\nDONE\r\n");
    std::string out(1 << 16, 0);
    std::size_t total = 0, count = 0;
    // Without a room argument one call delivers at most 8192 bytes, here 128 full reports.
    ASSERT_TRUE(link().ReadBlock(reinterpret_cast<uint8_t*>(out.data()), count, total));
    EXPECT_EQ(count, 8192u);
    // readAll starts with a total of its own at 0, so it returns the remaining 20004 - 8192 =
    // 11812 bytes.
    const std::string got = readAll(link());
    EXPECT_EQ(8192 + got.size(), data.size() + 8);
}

TEST_F(HidLinkTest, SilenceEndsTheBlockClosesTheLinkAndKeepsTheBytes) {
    ASSERT_TRUE(link().Open());
    // Without an end mark nothing tells filling from data, so the 28 zeros of the second report
    // are kept.
    state.queue(std::string(100, 'd'));
    const std::string got = readAll(link());
    EXPECT_EQ(got.size(), 128u); // whole reports: 2 x 64 payload bytes
    EXPECT_EQ(got.substr(0, 100), std::string(100, 'd'));
    EXPECT_FALSE(link().IsOpen());
}

TEST_F(HidLinkTest, CommandHeldWhileClosedLeavesWithTheReadThatReopens) {
    // The silence at the end of a transfer closes the link; the next request is held before the
    // read that opens it again and must still reach the instrument.
    ASSERT_TRUE(link().Open());
    // One byte without an end mark lets the read run into silence, which closes the link.
    state.queue("x");
    readAll(link());
    ASSERT_FALSE(link().IsOpen());
    state.onCommand = [this](const std::string& c) { state.queue(c == "r" ? "DATA\r\nDONE\r\n" : ""); };
    link().SetCommand("r");
    EXPECT_EQ(readAll(link()), "DATA\r\nDONE\r\n");
    ASSERT_EQ(state.written.size(), 1u);
    EXPECT_EQ(Payload(state.written[0]), "r");
    EXPECT_TRUE(state.writtenWhileArmed[0]);
}

TEST_F(HidLinkTest, DeviceThatGoesAwayFailsTheBlock) {
    ASSERT_TRUE(link().Open());
    state.queue(std::string(100, 'd'));
    state.onCommand = nullptr;
    std::string out(4096, 0);
    std::size_t total = 0, count = 0;
    // Drops the second report, so the device has just 64 bytes to give before it disappears.
    state.input.resize(1);
    ASSERT_TRUE(link().ReadBlock(reinterpret_cast<uint8_t*>(out.data()), count, total, 64));
    EXPECT_EQ(count, 64u);
    state.gone = true;
    EXPECT_FALSE(link().ReadBlock(reinterpret_cast<uint8_t*>(out.data()) + total, count, total));
}

TEST_F(HidLinkTest, BlockNeverWritesPastTheRoomGiven) {
    ASSERT_TRUE(link().Open());
    state.queue(std::string(200, 'r'));
    // The guard text lies directly behind the 50 bytes of room. A report brings 64, so the link
    // has to cut within a report.
    std::string out(50, '#');
    out += "GUARD";
    std::size_t total = 0, count = 0;
    ASSERT_TRUE(link().ReadBlock(reinterpret_cast<uint8_t*>(out.data()), count, total, 50));
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(out.substr(50), "GUARD");
}
} // namespace

#include "HidapiBackend.h"

namespace {
TEST(HidReportDescriptor, LengthsIncludeTheReportNumberByte) {
    // A vendor-defined device with 64-byte input and output reports, no report IDs.
    const std::vector<uint8_t> vendor64{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                                        0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01,
                                        0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
    const HidReportLengths a = ParseReportDescriptor(vendor64);
    EXPECT_EQ(a.input, 65);
    EXPECT_EQ(a.output, 65);
    // Two input reports by ID: the longer one counts; 12 bits round up to 2 bytes.
    const std::vector<uint8_t> twoIds{0x85, 0x01, 0x75, 0x08, 0x95, 0x10, 0x81, 0x02, 0x85,
                                      0x02, 0x75, 0x04, 0x95, 0x03, 0x81, 0x02, 0xC0};
    const HidReportLengths b = ParseReportDescriptor(twoIds);
    // The longer report has 16 bytes, plus 1 for the report number; the other has only 2 + 1.
    EXPECT_EQ(b.input, 17);
    // A direction without reports has length 0, not 1 for a lone number byte.
    EXPECT_EQ(b.output, 0);
    EXPECT_EQ(ParseReportDescriptor({0x95}).input, 0); // cut short: nothing read past the end
}
} // namespace
