// The transfer engine against a scripted USB instrument: file names, the overwrite question,
// empty and unreadable data, save failures, header replacement and the drying-run log.
#include "KORADevice.h"
#include "KORATest.h"
#include "LinkTestSupport.h"
#include "TestTransfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {
// A KORA static image: type 1 ("V1"), one reading per value, company text at offset 22.
std::string koraImage(const std::string& company, std::initializer_list<uint32_t> r1) {
    // A 256-byte header is followed by 32 bytes for each reading, so two readings make 320 bytes.
    // The zero fill matters because whatever is not set below must read as zero.
    std::string image(256 + 32 * r1.size(), 0);
    image[4] = 1;
    // The count has a single byte here, so a list of more than 255 values would no longer match
    // its header.
    image[5] = char(r1.size());
    const uint8_t date[6] = {0x03, 0x14, 0x26, 0x10, 0x20, 0x30};
    std::memcpy(&image[16], date, 6);
    // Eight text fields of 20 bytes each run from offset 22 up to 181. They are padded with blanks
    // rather than zeros; only the first one, the company, gets text.
    for (int t = 0; t < 8; ++t)
        std::memset(&image[std::size_t(22 + 20 * t)], ' ', 20);
    // Longer names are cut at 20 bytes so that they can't run into the next field.
    std::memcpy(&image[22], company.data(), std::min<std::size_t>(20, company.size()));
    image[184] = char(0xFF);
    image[185] = char(0xFF);
    std::size_t at = 256;
    for (uint32_t v : r1) {
        // The value is stored with its high byte first at offsets 5 to 8 of its record: 1500 is
        // 0x5DC and becomes 00 00 05 DC.
        image[at + 5] = char(v >> 24);
        image[at + 6] = char(v >> 16);
        image[at + 7] = char(v >> 8);
        image[at + 8] = char(v);
        at += 32;
    }
    return image;
}

// Writes two uppercase digits per byte and breaks the line after every 32 bytes, that is after 64
// digits. A last line that is shorter gets no line break.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast to uint8_t, a byte of 0x80 or more could be negative as a plain char
        // and index outside the digits.
        out += digits[uint8_t(bytes[i]) >> 4];
        out += digits[uint8_t(bytes[i]) & 15];
        if (i % 32 == 31) out += "\r\n";
    }
    return out;
}

// Runs TestTransfer on a KORADevice whose USB backend is scripted. Each command the device sends
// reaches state.onCommand, which records it and queues an answer from bulk or replies. Tests fill
// those maps before the run, then compare the commands, questions, warnings and files that result.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/kora-xfer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        settings.USBEnabled = 1;
        settings.DeviceAutoDetect = 0;
        auto backend = std::make_unique<FakeHidBackend>();
        // The fake device carries the vendor and product numbers from the settings, so the device
        // under test recognises it. It works on the fixture's state, which is declared before
        // device and therefore outlives it.
        backend->devices.push_back(
            {{"hid-0", uint16_t(settings.UsbVendorId), uint16_t(settings.UsbProductBase)}, &state});
        device = std::make_unique<KORADevice>(settings, std::move(backend));
        replies["B"] = "OK\r\n";
        replies["W"] = "KORA-10 V2.1\r\n";
        state.onCommand = [this](const std::string& c) {
            commands.push_back(c);
            // The data requests answer with whatever test was selected last; "l" ignores the
            // selection and takes entry -1. If the map has no such entry nothing is queued, and
            // the instrument stays silent.
            if (c == "r" || c == "R" || c == "l") {
                auto it = bulk.find(c == "l" ? -1 : selected);
                if (it != bulk.end()) state.queue(it->second);
                return;
            }
            // A selection is "L" and three digits, so "L003" selects 3. The number is remembered
            // even if it isn't stored; only the reply tells the difference.
            if (c.size() == 4 && c[0] == 'L') {
                selected = std::atoi(c.c_str() + 1);
                state.queue(bulk.count(selected) ? "\r\n" : "TEST NOT FOUND\r\n");
                return;
            }
            // A command without a scripted reply is recorded but gets no answer.
            auto it = replies.find(c);
            if (it != replies.end()) state.queue(it->second);
        };
        transfer = std::make_unique<TestTransfer>(*device);
        transfer->m_pauseMs = 0; // the scripted instrument needs no breather
        // The answer is read when the question comes, so a test can change it between two runs.
        transfer->askOverwrite = [this](const std::string& q) {
            questions.push_back(q);
            return answer;
        };
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf " + folder).c_str()), 0); }

    std::string path(const std::string& name) const { return folder + "/" + name; }
    void touch(const std::string& name, const std::string& content = "old") {
        std::ofstream(path(name)) << content;
    }
    // A file that can't be opened gives an empty string, not a failure.
    std::string contents(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    KORASettings settings;
    FakeHidState state;
    std::unique_ptr<KORADevice> device;
    // Works on *device, so it is declared after it and destroyed before it.
    std::unique_ptr<TestTransfer> transfer;
    std::map<std::string, std::string> replies;
    std::map<int, std::string> bulk; // test number (-1: drying log) -> bytes sent
    std::vector<std::string> commands, questions;
    int selected = -1;
    OverwriteAnswer answer = OverwriteAnswer::Yes;
    std::string folder;
    RecordingSink sink;
};

// These eight bytes end a complete transfer. They are not part of the image, which is why sizes
// are compared without them.
const std::string kMark = "\r\nDONE\r\n";

TEST_F(TransferTest, StoredTestsAreWrittenAsPrefixNumberTest) {
    bulk[3] = koraImage("NORTH GRID", {1500, 1600}) + kMark;
    bulk[7] = koraImage("SOUTH GRID", {2500}) + kMark;
    transfer->m_prefix = "Sub";
    transfer->m_numbers = {3, 7};
    std::vector<std::string> statuses;
    transfer->onStatus = [&] { statuses.push_back(transfer->m_numberText + "|" + transfer->m_statusText); };
    ASSERT_TRUE(transfer->RunStoredTests(folder));
    EXPECT_EQ(transfer->m_written, (std::vector<std::string>{path("Sub3.test"), path("Sub7.test")}));
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(sink.warnings.empty()) << sink.warnings[0];

    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(path("Sub3.test")));
    EXPECT_EQ(back.m_company.substr(0, 10), "NORTH GRID");
    EXPECT_EQ(back.m_numReadings, 2);
    KORATest seven;
    ASSERT_TRUE(seven.LoadFromFile(path("Sub7.test")));
    EXPECT_EQ(seven.m_company.substr(0, 10), "SOUTH GRID");

    // Test 3 has two readings: 256 + 64 = 320 bytes, plus 8 for the end mark. The status has to
    // say 320.
    const std::string size3 = std::to_string(bulk[3].size() - 8);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "3|Transferred " + size3 + " bytes"),
              statuses.end());
    // Each test: selection, then the request.
    std::vector<std::string> requests;
    // Other commands, such as those used to connect, are left out so that only the order of
    // selection and request is compared.
    for (const std::string& c : commands)
        if (c[0] == 'L' || c == "r") requests.push_back(c);
    EXPECT_EQ(requests, (std::vector<std::string>{"L003", "r", "L007", "r"}));
}

// Both files exist but only the first brings up the question. "No" protects Sub3 alone; Sub7 is
// then replaced without being asked about.
TEST_F(TransferTest, OverwriteQuestionAskedOnceAndNoSkipsThatTest) {
    bulk[3] = koraImage("NEW3", {1}) + kMark;
    bulk[7] = koraImage("NEW7", {1}) + kMark;
    touch("Sub3.test");
    touch("Sub7.test");
    transfer->m_prefix = "Sub";
    transfer->m_numbers = {3, 7};
    answer = OverwriteAnswer::No;
    EXPECT_TRUE(transfer->RunStoredTests(folder)); // the last test handled succeeded
    EXPECT_EQ(questions, std::vector<std::string>{"Overwrite file Sub3.test"});
    EXPECT_EQ(contents("Sub3.test"), "old");
    EXPECT_NE(contents("Sub7.test"), "old");
    // The question comes before the selection, so a test that is refused costs no traffic.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "L003"), 0);
}

TEST_F(TransferTest, CancelStopsTheRunWithTheResultSoFar) {
    bulk[3] = koraImage("NEW3", {1}) + kMark;
    touch("T3.test");
    transfer->m_prefix = "T";
    transfer->m_numbers = {3, 4};
    answer = OverwriteAnswer::Cancel;
    EXPECT_TRUE(transfer->RunStoredTests(folder)); // nothing handled: accepted
    EXPECT_TRUE(transfer->m_written.empty());
    EXPECT_EQ(contents("T3.test"), "old");

    transfer->m_numbers = {4, 3}; // 4 is not stored; then the question comes for 3
    // The same answer now gives false, because the result so far is the failure of test 4.
    EXPECT_FALSE(transfer->RunStoredTests(folder));
    EXPECT_EQ(sink.warnings.back(), "Can't load test 4, test not found");
}

// A test that isn't stored doesn't stop the run, and the result is that of the last test handled,
// here 8.
TEST_F(TransferTest, MissingTestIsSkippedAndTheRunGoesOn) {
    bulk[8] = koraImage("EIGHT", {1}) + kMark;
    transfer->m_numbers = {5, 8};
    EXPECT_TRUE(transfer->RunStoredTests(folder));
    EXPECT_EQ(transfer->m_written, std::vector<std::string>{path("Test8.test")});
    EXPECT_FALSE(TestTransfer::PathExists(path("Test5.test")));
}

TEST_F(TransferTest, TransferWithoutEndMarkIsStillSaved) {
    bulk[2] = koraImage("CUT", {10, 20, 30}); // no end mark: the reception ends on silence
    transfer->m_numbers = {2};
    ASSERT_TRUE(transfer->RunStoredTests(folder));
    EXPECT_FALSE(transfer->m_lastReception.endMark);
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(path("Test2.test")));
    EXPECT_EQ(back.m_numReadings, 3);
}

TEST_F(TransferTest, UnreadableDataWriteNoFile) {
    bulk[1] = std::string(100, 'x') + kMark; // shorter than an image header
    transfer->m_numbers = {1};
    EXPECT_FALSE(transfer->RunStoredTests(folder));
    EXPECT_FALSE(TestTransfer::PathExists(path("Test1.test")));
    ASSERT_FALSE(sink.warnings.empty());
    // The count in the message is that of the data alone: 100 bytes, without the 8 of the end
    // mark.
    EXPECT_EQ(sink.warnings.back(), "The data received from the device are not a readable test (100 bytes)");
}

// The data are good but the folder does not exist. A test enters m_written only once its file is
// saved.
TEST_F(TransferTest, FailedSaveIsReported) {
    bulk[1] = koraImage("X", {1}) + kMark;
    transfer->m_numbers = {1};
    EXPECT_FALSE(transfer->RunStoredTests(folder + "/no/such/folder"));
    ASSERT_FALSE(sink.warnings.empty());
    EXPECT_EQ(sink.warnings.back(), "Can't write file " + folder + "/no/such/folder/Test1.test");
    EXPECT_TRUE(transfer->m_written.empty());
}

TEST_F(TransferTest, LastTestTakesTheCallersHeaderAndNoSelection) {
    bulk[-2] = "";
    // The selection is preset in the script, so a bare "r" finds test 9 without any "L" command.
    selected = 9;
    bulk[9] = koraImage("INSTRUMENT", {42}) + kMark;
    transfer->m_path = path("dyn.test");
    transfer->m_hasHeader = 1;
    transfer->m_header = {"Co", "St", "Ci", "Mf", "Mo", "SN1", "100", "Op"};
    // Connecting beforehand and clearing the list leaves only the commands that RunLastTest itself
    // sends.
    ASSERT_TRUE(device->Connect(true));
    commands.clear();
    ASSERT_TRUE(transfer->RunLastTest());
    EXPECT_EQ(commands, std::vector<std::string>{"r"}); // no wake-up, no selection
    EXPECT_EQ(transfer->m_numberText, "Dynamic");
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(path("dyn.test")));
    // The image names the company INSTRUMENT; finding "Co" in the file shows that the caller's
    // header replaced it.
    EXPECT_EQ(back.m_company.substr(0, 2), "Co");
    EXPECT_EQ(back.m_operator.substr(0, 2), "Op");
}

TEST_F(TransferTest, HpzInstrumentsAreAskedWithR) {
    // The identification has to change before the run, as the device connects during it. The
    // result of the run is not checked; only the letter of the request matters here.
    replies["W"] = "HPZ40P V1\r\n";
    bulk[4] = "TYPE=1\r\nCOMPANY=HPZ CO\r\n" + kMark;
    transfer->m_numbers = {4};
    transfer->RunStoredTests(folder);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "R"), commands.end());
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "r"), commands.end());
}

TEST_F(TransferTest, DryingRunLogIsHexText) {
    std::string image = koraImage("DRYING", {});
    image[4] = 32;
    const uint8_t entries[2][16] = {{0x03, 0x01, 0x26, 0x08, 0x00, 0x00, 0, 1, 0, 0, 0x01, 0x00, 0, 2, 0, 0},
                                    {0x03, 0x01, 0x26, 0x09, 0x00, 0x00, 0, 3, 0, 0, 0x02, 0x00, 0, 4, 0, 0}};
    // With no readings the log entries start right behind the header, at offset 256, 16 bytes
    // each. The 16 zero bytes that follow are not counted as an entry, so two are expected.
    image.append(reinterpret_cast<const char*>(entries), sizeof entries);
    image.append(16, '\0');
    bulk[-1] = hex(image) + kMark;
    ASSERT_TRUE(transfer->RunDryingRun(folder));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "l"), 1);
    EXPECT_EQ(
        std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c[0] == 'L'; }), 0);
    EXPECT_EQ(transfer->m_numberText, "0");
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(path("DryingRun.test")));
    ASSERT_EQ(back.m_dryingLog.size(), 2u);
}

// An end mark with nothing before it means an empty log, which has its own message instead of the
// one for unreadable data.
TEST_F(TransferTest, EmptyDryingRunLog) {
    bulk[-1] = kMark;
    EXPECT_FALSE(transfer->RunDryingRun(folder));
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"No drying run log found"});
    EXPECT_FALSE(TestTransfer::PathExists(path("DryingRun.test")));
}

// "No" makes the run fail while "Cancel" is accepted. Both leave the old file alone, and each run
// asks again.
TEST_F(TransferTest, ExistingDryingRunLogAndTheThreeAnswers) {
    bulk[-1] = hex(koraImage("LOG", {})) + kMark;
    touch("DryingRun.test");
    answer = OverwriteAnswer::No;
    EXPECT_FALSE(transfer->RunDryingRun(folder));
    answer = OverwriteAnswer::Cancel;
    EXPECT_TRUE(transfer->RunDryingRun(folder));
    EXPECT_EQ(commands.size(), 0u) << "nothing is sent before the question is answered yes";
    EXPECT_EQ(contents("DryingRun.test"), "old");
    EXPECT_EQ(questions,
              (std::vector<std::string>{"Overwrite file DryingRun.test", "Overwrite file DryingRun.test"}));
}
} // namespace
