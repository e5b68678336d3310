// The dynamic run against kora-sim: start sequences and refusals, READY, Begin Capture, the
// count-down and its stop, the byte stream of each tap mode, Stop mid-capture, DONE, saving the
// recording through the transfer, and the faults the run meets.
#include "DynamicTestRun.h"
#include "Fixtures.h"
#include "KORATest.h"
#include "RunTestSupport.h"
#include "TestTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
using DynamicSim = SimRunOf<DynamicTestRun, int>;

struct Choice {
    const char* length = "15 Seconds";
    const char* current = nullptr; // the list's first entry
    int tapControl = kNoTapControl;
    int tapMode = kLatchMode;
    const char* on = "1";
    const char* off = "4";
};

void Choose(DynamicSim& s, const Choice& c) {
    s.run->SetLengthText(c.length);
    if (c.current) s.run->SetCurrentText(c.current);
    s.run->SetTapControl(c.tapControl);
    s.run->SetTapMode(c.tapMode);
    s.run->SetTapTimes(c.on, c.off);
}

// Opens, chooses, starts and waits for READY; the commands are counted from before the start.
void StartUntilReady(DynamicSim& s, const Choice& c, std::size_t* from = nullptr) {
    ASSERT_TRUE(s.run->Open());
    Choose(s, c);
    if (from) *from = s.sim->commands().size();
    ASSERT_TRUE(s.run->Start());
    ASSERT_TRUE(s.passUntil([&] { return s.run->Complete(); }, 30000));
}

// Passes until the run has stopped, noting every status text of the count-down on the way.
std::vector<std::string> CountDownUntilIdle(DynamicSim& s) {
    std::vector<std::string> seen;
    EXPECT_TRUE(s.passUntil(
        [&] {
            const std::string st = s.run->Display().status;
            if (st.rfind("\rTime Left", 0) == 0 && (seen.empty() || seen.back() != st)) seen.push_back(st);
            return !s.run->Running();
        },
        300000));
    return seen;
}

bool Has(const std::vector<std::string>& v, const std::string& what) {
    return std::find(v.begin(), v.end(), what) != v.end();
}

// The last "T=" line the run read.
std::string LastT(const DynamicSim& s) {
    for (auto it = s.listener.logLines.rbegin(); it != s.listener.logLines.rend(); ++it)
        if (it->rfind("T=", 0) == 0) return *it;
    return {};
}
} // namespace

TEST(DynamicRun, StartSequenceByModelLengthAndTapMode) {
    struct Case {
        const char* model;
        int tapNumber;
        Choice choice;
        std::vector<std::string> commands;
        int lengthSec;
    } cases[] = {
        {"KORA-10", 0, {}, {"i05", "t04", "T314", "Y"}, 15},
        {"KORA-10", 0, {"120 Seconds", "10 AMPS"}, {"i0a", "t04", "T314", "Y"}, 120},
        {"KORA-40", 0, {"240 Seconds", "40 AMPS"}, {"i28", "t05", "T314", "Y"}, 240},
        // A DRX meter records 240 s at its own current, whatever the lists say.
        {"DRX-20", 0, {"15 Seconds", "10 AMPS"}, {"t05", "T314", "Y"}, 240},
        {"DRX-403", 2, {}, {"t42", "T314", "Y"}, 240},
        // Automatic tap times: 0.5 is above 0 and is cut to 0; 20 becomes 15.
        {"KORA-10",
         0,
         {"15 Seconds", nullptr, kRaiseTap, kAutomaticMode, "0.5", "20"},
         {"i05", "t04", "P0f", "T314", "Y"},
         15},
        {"KORA-10",
         0,
         {"15 Seconds", nullptr, kLowerTap, kAutomaticMode, "-3", "7.9"},
         {"i05", "t04", "P17", "T314", "Y"},
         15},
        // Automatic mode left selected under "No Tap Control" moves nothing.
        {"KORA-10",
         0,
         {"15 Seconds", nullptr, kNoTapControl, kAutomaticMode},
         {"i05", "t04", "T314", "Y"},
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.choice.length);
        DynamicSim s(c.model, c.tapNumber);
        ASSERT_TRUE(s.run->Open());
        Choose(s, c.choice);
        const std::size_t from = s.sim->commands().size();
        EXPECT_TRUE(s.run->Start());
        EXPECT_EQ(s.commandsFrom(from), c.commands);
        EXPECT_EQ(s.run->LengthSec(), c.lengthSec);
        EXPECT_TRUE(s.run->Running() && s.sim->running());
        EXPECT_TRUE(s.sink.messages.empty());
        EXPECT_EQ(s.run->Controls().lengthCurrent, std::string(c.model).rfind("DRX", 0) != 0);
    }
    DynamicSim s("KORA-10");
    Choose(s, {"15 Seconds", nullptr, kRaiseTap, kAutomaticMode, "0.5", "20"});
    ASSERT_TRUE(s.run->Open());
    ASSERT_TRUE(s.run->Start());
    EXPECT_EQ(s.run->OnTime(), "0"); // the edits show what was sent
    EXPECT_EQ(s.run->OffTime(), "15");
    DynamicSim forty("KORA-40");
    ASSERT_TRUE(forty.run->Open());
    EXPECT_EQ(forty.run->CurrentTexts(), (std::vector<std::string>{"10 AMPS", "40 AMPS"}));
    EXPECT_EQ(forty.run->CurrentText(), "10 AMPS");
}

TEST(DynamicRun, RefusalsGiveTheirMessagesAndLeaveTheRunIdle) {
    struct Case {
        const char* refuse;
        std::vector<std::string> messages;
    } cases[] = {
        {"i", {"Device did not recognize current setting", "Unable to start test, try again"}},
        {"t", {"Device did not recognize test type", "Unable to start test, try again"}},
        {"T314", {"Device did not recognize start test command", "Unable to start test, try again"}},
    };
    for (const Case& c : cases) {
        SimFaults f;
        f.refuse = c.refuse;
        DynamicSim s("KORA-10", 0, f);
        ASSERT_TRUE(s.run->Open());
        EXPECT_FALSE(s.run->Start());
        EXPECT_EQ(s.sink.messages, c.messages);
        EXPECT_FALSE(s.run->Running() || s.sim->running());
        EXPECT_TRUE(s.run->Controls().start);
    }
    DynamicSim hpz("HPZ10P");
    EXPECT_FALSE(hpz.run->Open());
    EXPECT_EQ(hpz.sink.warnings, std::vector<std::string>{"Not a KORA device"});
}

TEST(DynamicRun, ReadyBeginCaptureCountDownAndStop) {
    DynamicSim s("KORA-10");
    std::size_t from = 0;
    // Charging: the energized text blinks, the elapsed pane counts, the current pane shows "I=".
    ASSERT_TRUE(s.run->Open());
    Choose(s, {});
    from = s.sim->commands().size();
    ASSERT_TRUE(s.run->Start());
    std::vector<std::string> charging;
    ASSERT_TRUE(s.passUntil([&] {
        const std::string st = s.run->Display().status;
        if (charging.empty() || charging.back() != st) charging.push_back(st);
        return s.run->Complete();
    }));
    EXPECT_TRUE(Has(charging, TestRun::kEnergized));
    RunDisplay d = s.run->Display();
    EXPECT_EQ(d.status, DynamicTestRun::kReadyCapture);
    EXPECT_EQ(d.current.rfind("I=", 0), 0u) << d.current;
    EXPECT_EQ(d.elapsed.substr(0, 6), "00:00:");
    DynamicControls c = s.run->Controls();
    EXPECT_TRUE(c.beginCapture && c.stop);
    EXPECT_FALSE(c.save || c.start || c.raiseLower);

    s.run->BeginCapture();
    EXPECT_TRUE(s.run->Display().elapsed.empty());
    const std::vector<std::string> countDown = CountDownUntilIdle(s);
    ASSERT_EQ(countDown.size(), 16u);
    EXPECT_EQ(countDown.front(), "\rTime Left: 15 seconds");
    EXPECT_EQ(countDown.back(), "\rTime Left: 0 seconds");
    EXPECT_EQ(s.run->Display().status, ""); // the stop empties the panes
    // The stop came with the first "T=" line 16 whole seconds after the first one ("T=0").
    EXPECT_EQ(LastT(s), "T=16");
    EXPECT_EQ(s.commandsFrom(from), (std::vector<std::string>{"i05", "t04", "T314", "Y", "G", "O", "S"}));
    EXPECT_FALSE(s.sim->running());
    c = s.run->Controls();
    EXPECT_TRUE(c.save && c.start);
    EXPECT_TRUE(s.run->ExitNeedsQuestion());
    // The instrument holds the recording of the capture.
    EXPECT_FALSE(s.sim->lastRunData().empty());
}

TEST(DynamicRun, EachTapModeSendsItsCommandsOnce) {
    struct Case {
        const char* name;
        Choice choice;
        std::vector<std::string> afterStart; // after "T314", "Y"
        int tapPosition;
    } cases[] = {
        {"latch raise", {"15 Seconds", nullptr, kRaiseTap, kLatchMode}, {"U", "O", "S"}, 1},
        {"latch lower", {"15 Seconds", nullptr, kLowerTap, kLatchMode}, {"D", "O", "S"}, -1},
        {"momentary lower", {"15 Seconds", nullptr, kLowerTap, kMomentaryMode}, {"D", "O", "O", "S"}, -1},
        {"automatic raise",
         {"15 Seconds", nullptr, kRaiseTap, kAutomaticMode, "9", "9"},
         {"G", "U", "O", "S"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicSim s("KORA-10");
        std::size_t from = 0;
        StartUntilReady(s, c.choice, &from);
        const bool momentary = c.choice.tapMode == kMomentaryMode;
        EXPECT_EQ(s.run->Display().status,
                  momentary ? DynamicTestRun::kReadyPress : DynamicTestRun::kReadyCapture);
        EXPECT_EQ(s.run->Controls().beginCapture, !momentary);
        EXPECT_EQ(s.run->Controls().raiseLower, momentary);
        if (momentary) {
            s.run->SendTapCommand(kTapPressed);
            s.pass();
            s.run->SendTapCommand(kTapReleased);
        } else {
            s.run->BeginCapture();
        }
        ASSERT_TRUE(s.passUntilIdle());
        std::vector<std::string> sent = s.commandsFrom(from);
        const auto y = std::find(sent.begin(), sent.end(), "Y");
        ASSERT_NE(y, sent.end());
        EXPECT_EQ(std::vector<std::string>(y + 1, sent.end()), c.afterStart);
        EXPECT_EQ(s.sim->tapPosition(), c.tapPosition);
    }
}

TEST(DynamicRun, StopMidCaptureThenSaveThroughTheTransfer) {
    DynamicSim s("KORA-40");
    std::size_t from = 0;
    StartUntilReady(s, {"30 Seconds", "40 AMPS", kRaiseTap, kLatchMode}, &from);
    s.run->m_header = {"Talvoric Power", "T1 138kV",  "LTC-33", "25000",
                       "North Yard",     "Northwind", "SN-7",   "J. Smith"};
    s.run->BeginCapture();
    ASSERT_TRUE(s.passUntil([&] { return s.run->Display().status == "\rTime Left: 25 seconds"; }));
    s.run->StopRun();
    EXPECT_EQ(s.commandsFrom(from), (std::vector<std::string>{"i28", "t04", "T314", "Y", "U", "O", "S"}));
    EXPECT_FALSE(s.sim->running());
    EXPECT_TRUE(s.run->Controls().save);

    fixtures::TempDir dir;
    const std::string path = dir.file("D1.tst-kora");
    // A transfer that fails saves nothing and leaves the recording in the instrument.
    SimFaults broken;
    broken.noReply = "r";
    s.sim->setFaults(broken);
    {
        TestTransfer t(*s.device);
        t.m_pauseMs = 0;
        ASSERT_TRUE(s.run->PrepareTransfer(t, path));
        EXPECT_FALSE(t.RunLastTest());
    }
    EXPECT_FALSE(s.run->Saved());
    EXPECT_FALSE(TestTransfer::PathExists(path));
    EXPECT_TRUE(s.run->ExitNeedsQuestion());

    s.sim->setFaults({});
    TestTransfer t(*s.device);
    t.m_pauseMs = 0;
    ASSERT_TRUE(s.run->PrepareTransfer(t, path));
    EXPECT_EQ(t.m_testLength, 30);
    ASSERT_TRUE(t.RunLastTest());
    s.run->MarkSaved();
    EXPECT_FALSE(s.run->ExitNeedsQuestion());
    KORATest test;
    ASSERT_TRUE(test.LoadFromFile(path));
    EXPECT_TRUE(test.IsDynamic());
    EXPECT_EQ(test.m_company.substr(0, 14), "Talvoric Power");
    EXPECT_EQ(test.m_station.substr(0, 10), "North Yard");
    EXPECT_EQ(test.m_circuit.substr(0, 8), "T1 138kV");
    EXPECT_EQ(test.m_manufacturer.substr(0, 9), "Northwind");
    EXPECT_EQ(test.m_model.substr(0, 6), "LTC-33");
    EXPECT_EQ(test.m_serialNumber.substr(0, 4), "SN-7");
    EXPECT_EQ(test.m_kva.substr(0, 5), "25000");
    EXPECT_EQ(test.m_operator.substr(0, 8), "J. Smith");
    // About five seconds were captured before the stop, with the tap changer's operation in them.
    EXPECT_GE(test.m_durationSec, 4);
    EXPECT_LE(test.m_durationSec, 7);
}

TEST(DynamicRun, DoneCompletesADrxRunOf240Seconds) {
    DynamicSim s("DRX-20");
    std::size_t from = 0;
    StartUntilReady(s, {}, &from);
    s.run->BeginCapture();
    const std::vector<std::string> countDown = CountDownUntilIdle(s);
    EXPECT_EQ(countDown.front(), "\rTime Left: 240 seconds");
    EXPECT_EQ(countDown.back(), "\rTime Left: 1 seconds");
    EXPECT_EQ(s.run->Display().status, TestRun::kComplete);
    EXPECT_FALSE(s.listener.stopDue); // the instrument ended first: no stop was needed
    EXPECT_EQ(s.commandsFrom(from), (std::vector<std::string>{"t05", "T314", "Y", "G"}));
    EXPECT_TRUE(s.run->Controls().save);
    EXPECT_TRUE(Has(s.listener.logLines, "DONE"));
}

TEST(DynamicRun, FaultsLeaveTheRunStoppableAndUnsaved) {
    // A transformer that never gets ready: Begin Capture stays off, Stop ends it.
    SimFaults noReady;
    noReady.noReady = true;
    DynamicSim s("KORA-10", 0, noReady);
    ASSERT_TRUE(s.run->Open());
    Choose(s, {});
    ASSERT_TRUE(s.run->Start());
    ASSERT_TRUE(s.passUntil([&] { return s.clock->nowMs() > 60000; }));
    EXPECT_FALSE(s.run->Complete() || s.run->Controls().beginCapture || s.run->Controls().save);
    s.run->StopRun();
    EXPECT_FALSE(s.sim->running());
    EXPECT_FALSE(s.run->Controls().save);

    // The link goes away in the capture: the worker reads nothing more, Stop still ends the run,
    // and the recording can't be fetched.
    SimFaults drop;
    drop.dropRunSec = 10;
    DynamicSim lost("KORA-10", 0, drop);
    lost.device->m_hid.m_defaultLimitMs = 1000;
    StartUntilReady(lost, {});
    lost.run->BeginCapture();
    ASSERT_TRUE(lost.passUntil([&] { return lost.clock->nowMs() > 30000; }));
    EXPECT_TRUE(lost.run->Running()); // no count-down without "T=" lines
    lost.run->StopRun();
    EXPECT_FALSE(lost.run->Running());
    fixtures::TempDir dir;
    TestTransfer t(*lost.device);
    t.m_pauseMs = 0;
    // The instrument can't be woken for the download.
    EXPECT_FALSE(lost.run->PrepareTransfer(t, dir.file("L.tst-kora")));
    EXPECT_FALSE(lost.run->Saved());
    EXPECT_TRUE(Has(lost.sink.warnings, "Device not available"));
}
