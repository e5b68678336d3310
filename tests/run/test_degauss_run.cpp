// The demagnetisation run against kora-sim: the test types and currents, a three-phase delta run
// phase by phase with the discharge between, failure lines, refusals, an instrument that can't
// be reached, and a start that waits for a discharge and is abandoned.
#include "DegaussTestRun.h"
#include "Pump.h"
#include "RunTestSupport.h"
#include "RunTrace.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
using DegaussSim = SimRunOf<DegaussTestRun, DegaussRunParams>;

// The current is an index into the run's list, not amperes. The set-up command that follows
// carries tenths of an ampere in hex: index 0 gives "g05" (0.5 A), 1 gives "g0A" (1 A), 2 gives
// "g14" (2 A) and 4 gives "g64" (10 A).
DegaussRunParams Params(int current, int connection = 0, int tap = 0) {
    DegaussRunParams p;
    p.degaussCurrent = current;
    p.connection = connection;
    p.tapNumber = tap;
    return p;
}

// The commands from `from` on that start a phase or test a setting (no status bytes).
std::vector<std::string> Starts(const DegaussSim& s, std::size_t from) {
    std::vector<std::string> out;
    // The case matters: "t84" chooses a test and is kept, while "T314" starts one and is left out.
    for (const std::string& c : s.commandsFrom(from))
        if (c[0] == 'g' || c[0] == 't') out.push_back(c);
    return out;
}

// Returns v.size() when the text is absent, so callers compare with the size to ask whether a line
// is there.
std::size_t IndexOf(const std::vector<std::string>& v, const std::string& what, std::size_t from = 0) {
    // The clamp keeps the start iterator inside the vector when `from` lies past its end.
    const auto it = std::find(v.begin() + std::ptrdiff_t(std::min(from, v.size())), v.end(), what);
    return std::size_t(it - v.begin());
}
} // namespace

TEST(DegaussRun, SinglePhaseRunsByModel) {
    struct Case {
        const char* model;
        DegaussRunParams params;
        std::vector<std::string> starts;
    } cases[] = {
        {"DRX-20", Params(0), {"g05", "t80"}},
        {"DRX-403", Params(1, 0, 3), {"g0A", "t83"}},
        {"DRX-203", Params(4, 4, 6), {"g64", "t86"}}, // single phase auto: by its tap too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        DegaussSim s(c.model, c.params);
        ASSERT_TRUE(s.run->Open());
        EXPECT_FALSE(s.run->ThreePhase());
        EXPECT_EQ(s.run->Display().status, TestRun::kPressStart);
        // Counted after Open, so that the commands of opening don't mix with those of the start.
        const std::size_t from = s.sim->commands().size();
        ASSERT_TRUE(s.run->Start());
        EXPECT_TRUE(s.run->ListLines().empty()); // Start Test empties the list after the start
        EXPECT_TRUE(s.run->CanStop() && !s.run->CanStart());
        ASSERT_TRUE(s.passUntilIdle());
        EXPECT_EQ(Starts(s, from), c.starts);
        EXPECT_EQ(s.run->Display().status, TestRun::kComplete);
        const std::vector<std::string> list = s.run->ListLines();
        const std::size_t complete = IndexOf(list, "COMPLETE");
        // A missing "COMPLETE" gives list.size() as index, so this stops the test before the range
        // below is built from it. It also asks for at least four lines from "COMPLETE" on.
        ASSERT_LE(complete + 4, list.size());
        // Compares everything from "COMPLETE" to the end, so an extra line after the discharge
        // fails as well as a missing one.
        EXPECT_EQ(std::vector<std::string>(list.begin() + std::ptrdiff_t(complete), list.end()),
                  (std::vector<std::string>{"COMPLETE", "Discharging ...", "Discharge complete", ""}));
        EXPECT_EQ(std::count(list.begin(), list.end(), "XFMR CHARGE"), 0); // charging shows as status
        ASSERT_EQ(s.run->Results().size(), 1u);
        EXPECT_TRUE(s.run->Results()[0].completed);
        EXPECT_TRUE(s.run->CanStart());
        EXPECT_TRUE(s.sink.messages.empty() && s.sink.warnings.empty());
    }
}

TEST(DegaussRun, ThreePhaseDeltaRunsPhaseByPhaseWithTheDischargeBetween) {
    DegaussSim s("DRX-403", Params(2, 1));
    ASSERT_TRUE(s.run->Open());
    EXPECT_TRUE(s.run->ThreePhase());
    const std::size_t from = s.sim->commands().size();
    ASSERT_TRUE(s.run->Start());
    // Phase A ends after COMPLETE and 3 s of silence; the next phase is due.
    ASSERT_TRUE(s.passUntil([&] {
        // Only the worker's half of a pass runs here. Phase B starts when handlePosted() is called
        // below, which leaves room to look at the state between two phases.
        s.run->WorkerPass(); // without handling the next phase yet
        return s.listener.nextDue;
    }));
    EXPECT_EQ(s.run->Display().status, "\r TEST PHASE B");
    EXPECT_TRUE(s.run->Running()); // the run stays running meanwhile
    std::vector<std::string> list = s.run->ListLines();
    // Guards the end() - 4 below, which would be out of range on a shorter list.
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(list.end() - 4, list.end()),
              (std::vector<std::string>{"COMPLETE", "Discharging ...", "Discharge complete", ""}));
    // Taken before handlePosted(), because the pause and the start of phase B both happen inside
    // that call.
    const int64_t phaseEnd = s.clock->nowMs();
    const std::size_t beforeB = s.sim->commands().size();
    s.handlePosted();
    // 2 s later phase B starts with "t85"; the instrument still discharges, so the start waits.
    int64_t t85At = -1; // on the run's clock (the instrument's plus one second)
    // The log covers the whole run and the last match wins. If "t85" was not received, t85At stays
    // -1 and the check of the 2 s below fails.
    for (const SimLogEntry& e : s.sim->log())
        if (e.event == SimEvent::Received && e.bytes.find("t85") != std::string::npos)
            t85At = e.timeMs + 1000;
    EXPECT_GE(t85At - phaseEnd, 2000);
    list = s.run->ListLines();
    EXPECT_EQ(list.back(), "Degaussing phase B");
    EXPECT_NE(IndexOf(list, "Waiting for discharge ..."), list.size());
    EXPECT_EQ(Starts(s, beforeB), (std::vector<std::string>{"g14", "t85"}));

    ASSERT_TRUE(s.passUntilIdle());
    // The current is set again before each phase, and the delta phases A, B and C use "t84", "t85"
    // and "t86".
    EXPECT_EQ(Starts(s, from), (std::vector<std::string>{"g14", "t84", "g14", "t85", "g14", "t86"}));
    list = s.run->ListLines();
    EXPECT_EQ(list.back(), "");
    EXPECT_NE(IndexOf(list, "Degaussing phase C"), list.size());
    EXPECT_EQ(s.run->Display().status, TestRun::kComplete);
    const std::vector<DegaussPhaseResult> results = s.run->Results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].phase, 'C');
    EXPECT_TRUE(results[0].completed && results[1].completed && results[2].completed);
    EXPECT_FALSE(s.sim->running());
    // Each start of a phase waited for the discharge of the one before and never failed.
    EXPECT_TRUE(s.sink.messages.empty());
}

// Connection 2 uses "t81" to "t83" where delta uses "t84" to "t86". The fault hits each phase, yet
// the run goes on to the next one, so three failed results are expected from one start.
TEST(DegaussRun, FailureLinesEndThePhaseLikeACompletedOne) {
    SimFaults timeout;
    timeout.degaussFailure = "timeout";
    DegaussSim s("DRX-403", Params(0, 2), timeout);
    ASSERT_TRUE(s.run->Open());
    const std::size_t from = s.sim->commands().size();
    ASSERT_TRUE(s.run->Start());
    ASSERT_TRUE(s.passUntilIdle());
    EXPECT_EQ(Starts(s, from), (std::vector<std::string>{"g05", "t81", "g05", "t82", "g05", "t83"}));
    const std::vector<DegaussPhaseResult> results = s.run->Results();
    ASSERT_EQ(results.size(), 3u);
    for (const DegaussPhaseResult& r : results) {
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(r.failure, "DEGAUSS TIMED OUT");
    }
    const std::vector<std::string> list = s.run->ListLines();
    EXPECT_EQ(list.back(), "DEGAUSS TIMED OUT"); // the line itself, no discharge wait
    // The status reads complete although all three phases failed. Only the `completed` flag and
    // the failure text of the results tell the two outcomes apart.
    EXPECT_EQ(s.run->Display().status, TestRun::kComplete);

    SimFaults couldNot;
    couldNot.degaussFailure = "could-not";
    DegaussSim one("DRX-20", Params(0), couldNot);
    ASSERT_TRUE(one.run->Open());
    ASSERT_TRUE(one.run->Start());
    ASSERT_TRUE(one.passUntilIdle());
    ASSERT_EQ(one.run->Results().size(), 1u);
    EXPECT_EQ(one.run->Results()[0].failure, "COULD NOT DEGAUSS");
}

// A start sends the current ("g") first and the test type ("t") second. Refusing either gives its
// own first message, followed by the same closing one.
TEST(DegaussRun, RefusalsAndAWrongModel) {
    struct Case {
        const char* refuse;
        std::vector<std::string> messages;
    } cases[] = {
        {"g", {"Device did not recognize degauss current setting", "Unable to start test, try again"}},
        {"t", {"Device did not recognize test type", "Unable to start test, try again"}},
    };
    for (const Case& c : cases) {
        SimFaults f;
        f.refuse = c.refuse;
        DegaussSim s("DRX-20", Params(0), f);
        ASSERT_TRUE(s.run->Open());
        EXPECT_FALSE(s.run->Start());
        EXPECT_EQ(s.sink.messages, c.messages);
        // Both sides are checked: the run's own state and the simulated instrument's.
        EXPECT_FALSE(s.run->Running() || s.sim->running());
        EXPECT_TRUE(s.run->CanStart());
    }
    // A meter of the wrong family is turned away in Open, before any start, and is reported as a
    // warning and not as a message.
    DegaussSim kora("KORA-40", Params(0));
    EXPECT_FALSE(kora.run->Open());
    EXPECT_EQ(kora.sink.warnings, std::vector<std::string>{"Not a DRX Device"});
}

TEST(DegaussRun, AnUnreachableInstrumentIsTried22Times) {
    DegaussSim s("DRX-20", Params(0));
    ASSERT_TRUE(s.run->Open());
    SimFaults silent;
    silent.noReply = "*";
    // The silence begins only after Open has succeeded, so it is the start that meets it.
    s.sim->setFaults(silent);
    s.device->m_hid.m_defaultLimitMs = 200;
    const int64_t from = s.clock->nowMs();
    EXPECT_FALSE(s.run->Start());
    EXPECT_EQ(std::count(s.listener.logLines.begin(), s.listener.logLines.end(), "Pausing for device ..."),
              22);
    // 22 tries of at least 2000 ms make 44,000 ms, measured on the run's clock.
    EXPECT_GE(s.clock->nowMs() - from, 22 * 2000);
    // An instrument that doesn't answer gives a warning and no message, unlike one that answers
    // with a refusal.
    EXPECT_EQ(s.sink.warnings, std::vector<std::string>{"Unable to communicate with device, aborting test"});
    EXPECT_TRUE(s.sink.messages.empty());
    EXPECT_FALSE(s.run->Running());
}

TEST(DegaussRun, StopAbandonsAStartThatWaitsForTheDischarge) {
    SimFaults longDischarge;
    // Ten minutes of discharge, so the second start below is still waiting when Stop comes.
    longDischarge.dischargeSec = 600;
    DegaussSim s("DRX-20", Params(0), longDischarge);
    std::vector<std::string> trace;
    // The sink refers to the local `trace`, so it has to be taken out again before the test ends.
    SetRunTraceSink([&](const std::string& line) { trace.push_back(line); });
    ASSERT_TRUE(s.run->Open());
    ASSERT_TRUE(s.run->Start());
    ASSERT_TRUE(s.passUntilIdle());
    // The next start meets the discharge; the operator presses Stop while it waits.
    int stops = 0;
    // Start doesn't return while it waits, so the stop has to come from inside it, through the
    // pump callback. StopRun must therefore work while Start is still on the stack.
    SetPumpCallback([&] {
        const auto waits =
            std::count(s.listener.logLines.begin(), s.listener.logLines.end(), "Waiting for discharge ...");
        // The count can still be 3 on later calls of the callback; `stops` keeps the stop to a
        // single one.
        if (waits == 3 && stops == 0) {
            ++stops;
            s.run->StopRun();
        }
    });
    const std::size_t from = s.sim->commands().size();
    EXPECT_FALSE(s.run->Start());
    SetPumpCallback({});
    SetRunTraceSink({});
    // Shows that Start returned false after the stop was pressed and not for some other reason.
    EXPECT_EQ(stops, 1);
    const std::vector<std::string> sent = s.commandsFrom(from);
    // One "T314" for each of the three waits: the start command is tried again after a wait, and
    // the stop prevents a fourth try.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "T314"), 3);
    EXPECT_EQ(sent.back(), "S"); // the instrument got its stop
    EXPECT_FALSE(s.run->Running() || s.run->Starting());
    EXPECT_TRUE(s.run->CanStart());
    EXPECT_TRUE(s.sink.messages.empty()); // abandoned, not failed
    // The trace spells this line without the space before the dots that the list's "Waiting for
    // discharge ..." has.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Waiting for discharge...\n"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "ok 1 line: DISCHARGING\n"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "THREAD: COMPLETE\n"), trace.end());
}
