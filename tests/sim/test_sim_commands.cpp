// The instrument's replies to each command, its running tests and their status lines.
#include "SimBench.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool Contains(const std::vector<std::string>& lines, const std::string& word) {
    for (const std::string& l : lines)
        if (l.find(word) != std::string::npos) return true;
    return false;
}

long Hex(const std::string& line) {
    return std::strtol(line.c_str() + line.find('=') + 1, nullptr, 16);
}

} // namespace

TEST(SimCommands, EveryModelWakesAndIdentifiesItself) {
    for (const std::string& model : SimModels()) {
        SCOPED_TRACE(model);
        SimBench b(model);
        EXPECT_EQ(b.ask("B\r"), "OK\r\n"); // exactly the four bytes the serial wake-up reads
        const std::string reply = b.ask("W");
        ASSERT_GE(reply.size(), 2u);
        EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
        const std::string version = reply.substr(0, reply.size() - 2);
        EXPECT_LE(version.size(), 18u);
        EXPECT_NE(version.find(model), std::string::npos);
        EXPECT_EQ(b.sim->commands(), (std::vector<std::string>{"B", "W"}));
    }
}

TEST(SimCommands, SettingsAreAcknowledgedByAnEmptyLineAndRefusedByText) {
    struct Case {
        const char* model;
        const char* command;
        bool accepted;
    };
    const Case cases[] = {
        {"KORA-10", "i0a", true},  {"KORA-10", "i28", false}, {"KORA-40", "i28", true},
        {"KORA-10", "i00", false}, {"KORA-10", "t03", true},  {"KORA-10", "t04", true},
        {"KORA-10", "t80", false}, {"DRX-20", "t02", true},   {"DRX-20", "t80", true},
        {"DRX-403", "t06", true},  {"DRX-403", "t42", true},  {"DRX-403", "t86", true},
        {"DRX-403", "t07", false}, {"DRX-203", "i14", true},  {"DRX-203", "i15", false},
        {"KORA-10", "P1f", true},  {"KORA-10", "P00", false}, {"DRX-20", "g0A", true},
        {"DRX-20", "g0a", true},   {"DRX-20", "g64", true},   {"DRX-20", "g07", false},
        {"KORA-40", "g05", false}, {"HPZ10P", "i0a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.command);
        SimBench b(c.model);
        const std::string reply = b.ask(c.command);
        if (c.accepted)
            EXPECT_EQ(reply, "\r\n");
        else
            EXPECT_TRUE(reply.size() > 2 && reply.substr(reply.size() - 2) == "\r\n") << reply;
    }
}

TEST(SimCommands, StartNeedsTypeAndCurrentThenAsksSure) {
    SimBench b("KORA-40");
    EXPECT_EQ(b.ask("T314").find("SURE"), std::string::npos); // nothing prepared
    b.ask("t03");
    EXPECT_EQ(b.ask("T314").find("SURE"), std::string::npos); // no current yet
    b.ask("i28");
    EXPECT_NE(b.ask("T314").find("SURE"), std::string::npos);
    EXPECT_FALSE(b.sim->running());
    EXPECT_EQ(b.ask("Y"), "");
    EXPECT_TRUE(b.sim->running());
    EXPECT_EQ(b.sim->received(), "T314t03T314i28T314Y");
}

TEST(SimCommands, StaticTestStreamsSettlingReadingsUntilStopped) {
    SimBench b("KORA-10");
    b.ask("i0a");
    b.ask("t03");
    b.ask("T314");
    b.ask("Y");
    const auto start = b.waitFor("SURE?");
    EXPECT_TRUE(Contains(start, "XFMR CHARGE"));
    EXPECT_TRUE(Contains(start, "CALIBRATING"));
    ASSERT_TRUE(Contains(start, "SURE?"));
    b.ask("Y");
    b.wait(10000);
    const auto lines = SimBench::Lines(b.take());
    std::vector<long> r1;
    int channels[4] = {};
    for (const std::string& l : lines) {
        if (l.rfind("I=", 0) == 0) {
            EXPECT_NEAR(Hex(l) / 1e7, 10.0, 0.01);
        }
        for (int ch = 1; ch <= 3; ++ch)
            if (l.rfind("RES_" + std::to_string(ch) + "=", 0) == 0) ++channels[ch];
        if (l.rfind("RES_1=", 0) == 0) r1.push_back(Hex(l));
    }
    EXPECT_TRUE(Contains(lines, "T=00:00:0"));
    ASSERT_GE(r1.size(), 8u);
    EXPECT_EQ(channels[2], channels[1]); // t03 measures V1, V2 and V3
    EXPECT_EQ(channels[3], channels[1]);
    // Readings settle from above towards the winding's resistance.
    EXPECT_GT(r1.front(), r1.back());
    EXPECT_LT(std::abs(r1[r1.size() - 1] - r1[r1.size() - 2]), std::abs(r1[1] - r1[0]));

    const std::string stop = b.ask("S");
    EXPECT_NE(stop.find("TEST STOPPED"), std::string::npos);
    EXPECT_FALSE(b.sim->running());
    b.wait(3000);
    EXPECT_EQ(b.take(), ""); // nothing more after the stop: the PC's drain ends on silence
}

TEST(SimCommands, UnansweredConfirmationAbortsTheTest) {
    SimBench b("DRX-20");
    b.ask("i0a");
    b.ask("t02");
    b.ask("T314");
    b.ask("Y");
    const auto lines = b.waitFor("DONE");
    EXPECT_TRUE(Contains(lines, "SURE?"));
    EXPECT_TRUE(Contains(lines, "TEST ABORTED"));
    EXPECT_FALSE(Contains(lines, "RES_1"));
    EXPECT_FALSE(b.sim->running());
}

TEST(SimCommands, TapCommandsMoveTheTapChangerAndTheReadings) {
    SimBench b("KORA-10");
    b.ask("i0a");
    b.ask("t03");
    b.ask("T314");
    b.ask("Y");
    b.waitFor("SURE?");
    b.ask("Y");
    b.wait(20000);
    b.take();
    const int before = b.sim->tapPosition();
    b.ask("U");
    b.wait(1000);
    b.ask("U"); // a held button resends; the drive is still busy
    EXPECT_EQ(b.sim->tapPosition(), before);
    b.wait(4000);
    EXPECT_EQ(b.sim->tapPosition(), before + 1);
    b.ask("U"); // still held once the drive is done: a step-by-step drive makes no second step
    b.wait(5000);
    EXPECT_EQ(b.sim->tapPosition(), before + 1);
    b.ask("O");
    b.wait(20000);
    b.take();
    b.wait(1000);
    long raised = 0;
    for (const std::string& l : SimBench::Lines(b.take()))
        if (l.rfind("RES_1=", 0) == 0) raised = Hex(l);
    b.ask("D");
    b.wait(5000);
    EXPECT_EQ(b.sim->tapPosition(), before);
    b.wait(20000);
    b.take();
    b.wait(1000);
    long lowered = 0;
    for (const std::string& l : SimBench::Lines(b.take()))
        if (l.rfind("RES_1=", 0) == 0) lowered = Hex(l);
    EXPECT_GT(raised, lowered); // one step more of the regulating winding
}

TEST(SimCommands, HpzStartsWithTAndStopsWithEscape) {
    SimBench b("HPZ40P");
    b.ask("T");
    EXPECT_TRUE(b.sim->running());
    const auto lines = b.waitFor("RES_1");
    EXPECT_FALSE(Contains(lines, "SURE?"));
    EXPECT_EQ(b.ask("S"), ""); // not an HPZ command
    EXPECT_TRUE(b.sim->running());
    // The PC reads nothing after the escape byte: a reply would be left over for its next command.
    b.take();
    EXPECT_EQ(b.ask("\x1b"), "");
    EXPECT_FALSE(b.sim->running());
    b.wait(3000);
    EXPECT_EQ(b.take(), "");
}

TEST(SimCommands, DemagnetisationCompletesThenDischargesInSilence) {
    SimBench b("DRX-403");
    b.ask("g0A");
    b.ask("t81");
    b.ask("T314");
    b.ask("Y");
    const auto lines = b.waitFor("COMPLETE");
    EXPECT_TRUE(Contains(lines, "CHARGE"));
    EXPECT_TRUE(Contains(lines, "DEGAUSS STEP 1 + 1.00 A"));
    EXPECT_FALSE(Contains(lines, "CAL"));
    EXPECT_FALSE(b.sim->running());
    b.wait(3000);
    EXPECT_EQ(b.take(), ""); // the discharge is silent
    // The next phase's start is refused while the core still discharges.
    b.ask("t82");
    EXPECT_EQ(b.ask("T314").find("SURE"), std::string::npos);
    b.wait(3000);
    EXPECT_NE(b.ask("T314").find("SURE"), std::string::npos);
}

TEST(SimCommands, DynamicTestWaitsForCaptureRecordsAndHoldsTheRun) {
    SimBench b("KORA-10");
    b.ask("i0a");
    b.ask("t04");
    b.ask("P14");
    b.ask("T314");
    b.ask("Y");
    const auto start = b.waitFor("READY");
    ASSERT_TRUE(Contains(start, "READY"));
    EXPECT_TRUE(Contains(start, "I="));
    b.wait(5000);
    EXPECT_FALSE(Contains(SimBench::Lines(b.take()), "T=")); // no capture before Begin Capture
    b.ask("G");
    b.ask("U"); // automatic tap control: the PC's first raise at the first "T="
    b.wait(12000);
    EXPECT_TRUE(Contains(SimBench::Lines(b.take()), "T=11"));
    EXPECT_NE(b.ask("S").find("TEST STOPPED"), std::string::npos);
    EXPECT_FALSE(b.sim->lastRunData().empty());
    std::string data = b.ask("r");
    ASSERT_TRUE(StripEndMark(data));
    EXPECT_EQ(data, b.sim->lastRunData());
    EXPECT_EQ(data.size(), 256u + 6u * 2000u * 12u); // 12 s at 2000 samples a second
    EXPECT_EQ(static_cast<uint8_t>(data[4]), 4u);
    EXPECT_EQ(b.sim->tapPosition(), 2); // operations at 0 s and 5.1 s (on 1 s + off 4 s)

    // The next test is started without "P" (latch mode): its Begin Capture "U" is one operation,
    // not automatic control left over from the last test.
    b.wait(3000); // the operation begun at 10.2 s ends
    const int before = b.sim->tapPosition();
    b.ask("t04");
    b.ask("T314");
    b.ask("Y");
    b.waitFor("READY");
    b.ask("U");
    b.wait(12000);
    EXPECT_EQ(b.sim->tapPosition(), before + 1);
}

TEST(SimCommands, DynamicCaptureEndsWithDoneAtTheRecordLength) {
    SimBench b("DRX-20");
    b.ask("t05"); // a DRX dynamic test needs no current command
    b.ask("T314");
    b.ask("Y");
    b.waitFor("READY");
    b.ask("G");
    const auto lines = b.waitFor("DONE", 300000);
    EXPECT_TRUE(Contains(lines, "T=239"));
    EXPECT_TRUE(Contains(lines, "DONE"));
    EXPECT_FALSE(b.sim->running());
}

TEST(SimCommands, DirectoryListsEveryStoredTest) {
    for (const char* model : {"KORA-10", "DRX-403", "HPZ10P", "HPZ10PS2"}) {
        SCOPED_TRACE(model);
        SimOptions o;
        o.model = model;
        o.numTests = 130; // more than the PC keeps
        SimBench b(o);
        const auto lines = SimBench::Lines(b.ask("d"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "DONE");
        const bool hpz = std::string(model).rfind("HPZ", 0) == 0;
        int entries = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].empty() || lines[i][0] != '#') continue;
            ++entries;
            EXPECT_EQ(std::atoi(lines[i].c_str() + 1), entries);
            ASSERT_LT(i + 3, lines.size());
            EXPECT_EQ(lines[i + 1][2], '/'); // the date line
            if (!hpz) {
                EXPECT_EQ(lines[i + 2], b.sim->storedTests()[entries - 1].typeText);
            }
            EXPECT_EQ(lines[i + (hpz ? 2 : 3)].rfind("COMPANY=", 0), 0u);
        }
        EXPECT_EQ(entries, 130);
    }
}

TEST(SimCommands, SelectionAndBulkTransfer) {
    SimBench b("KORA-10");
    EXPECT_EQ(b.ask("L007"), "TEST 007 LOADED\r\n");
    std::string data = b.ask("r");
    ASSERT_TRUE(StripEndMark(data));
    EXPECT_EQ(data, b.sim->transferData(7));
    // The selection is used up; with no test run, "r" sends only the end mark.
    EXPECT_EQ(b.ask("r"), kEndMark);
    std::string missing = b.ask("L999");
    for (char& c : missing)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(missing.find("not"), std::string::npos);
    EXPECT_EQ(b.ask("R"), ""); // the HPZ request means nothing to a KORA
}

TEST(SimCommands, CommandsSplitAcrossWritesAreJoinedAndStaleOnesForgotten) {
    SimBench b("DRX-403");
    EXPECT_EQ(b.ask("L0"), "");
    EXPECT_EQ(b.ask("03"), "TEST 003 LOADED\r\n");
    EXPECT_EQ(b.ask("i0"), "");
    b.wait(1500); // a command cut short is forgotten
    EXPECT_EQ(b.ask("a"), "");
    EXPECT_EQ(b.ask("Wd").substr(0, 7), "DRX-403");
    EXPECT_EQ(b.sim->commands(), (std::vector<std::string>{"L003", "W", "d"}));
}
