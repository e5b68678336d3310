// The static run against kora-sim: start sequences and refusals, live values, captures by hand,
// timed, over tap positions and phase by phase, repeat, stop, and the tap commands' byte stream.
#include "Format.h"
#include "RunTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

namespace {

// Drives a StaticTestRun against a simulated instrument and checks three sides of it: the bytes
// the instrument received, the rows and texts the run shows, and the prompts, values and warnings
// that the listener and the sink collected. A test opens the run, starts it, lets passes go by
// until values have settled, accepts readings and stops. The passes move simulated time, so runs
// of minutes or hours need no real waiting. The last test instead runs the worker on a real
// thread, and therefore has its own listener with a lock.
StaticRunParams Plain(const std::string& type, int current = 2) {
    StaticRunParams p;
    p.typeText = type;
    p.currentChoice = current;
    return p;
}

// The tap counts from 1 and is used as tap - 1 in the table without a check, so callers must stay
// within 1 to 6; tap 2 gives "H/X2 - H/X0".
StaticRunParams Drx403(int connection, int tap = 1) {
    static const char* const kTaps[6] = {"H/X1 - H/X0", "H/X2 - H/X0", "H/X3 - H/X0",
                                         "H/X1 - H/X3", "H/X2 - H/X1", "H/X3 - H/X2"};
    StaticRunParams p;
    p.currentChoice = 2;
    p.connection = connection;
    p.tapNumber = tap;
    p.tapText = kTaps[tap - 1];
    p.typeText = p.tapText;
    return p;
}

// Starts and waits for the first settled values.
void StartAndSettle(SimRun& s, int channels = 1) {
    // A failed ASSERT returns from this helper only; the calling test continues with its next
    // line.
    ASSERT_TRUE(s.run->Start());
    ASSERT_TRUE(s.passUntilSettled(channels));
}

} // namespace

TEST(StaticRun, StartSequenceForEachFamily) {
    // The current is sent as two hexadecimal digits: choice 2 is 10 A and gives "i0a", choice 3 is
    // 40 A and gives "i28". On DRX-403 the test type follows the tap for connection 0, while
    // connection 1 starts its first phase with "t04". HPZ10P gets a single "T" with neither
    // current nor type.
    struct Case {
        const char* model;
        StaticRunParams params;
        std::vector<std::string> commands;
    } cases[] = {
        {"KORA-10", Plain("V1 ONLY", 0), {"i01", "t03", "T314", "Y"}},
        {"KORA-40", Plain("V1/V2/V3", 3), {"i28", "t03", "T314", "Y"}},
        {"DRX-20", Plain("V1/V2", 2), {"i0a", "t02", "T314", "Y"}},
        {"DRX-403", Drx403(0, 2), {"i0a", "t02", "T314", "Y"}},
        {"DRX-403", Drx403(1), {"i0a", "t04", "T314", "Y"}},
        {"DRX-403", Drx403(5), {"i0a", "t01", "T314", "Y"}},
        {"HPZ10P", Plain("V1 ONLY", 0), {"T"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.model + std::string(" ") + c.params.typeText);
        SimRun s(c.model, c.params);
        ASSERT_TRUE(s.run->Open());
        // Opening already sends commands, so the count is taken here to compare only what Start
        // adds.
        const std::size_t from = s.sim->commands().size();
        EXPECT_TRUE(s.run->Start());
        EXPECT_EQ(s.commandsFrom(from), c.commands);
        EXPECT_TRUE(s.run->Running());
        EXPECT_TRUE(s.sim->running());
        EXPECT_TRUE(s.sink.messages.empty());
    }
}

TEST(StaticRun, RefusalsGiveTheirMessagesAndLeaveTheRunIdle) {
    struct Case {
        SimFaults faults;
        std::vector<std::string> messages;
    } cases[4];
    cases[0].faults.refuse = "i";
    cases[0].messages = {"Device did not recognize current setting", "Unable to start test, try again"};
    cases[1].faults.refuse = "t";
    cases[1].messages = {"Device did not recognize test type", "Unable to start test, try again"};
    cases[2].faults.refuse = "T314";
    cases[2].messages = {"Device did not recognize start test command", "Unable to start test, try again"};
    // Silence differs from a refusal: no step reports what was not recognized, and only the
    // general message remains.
    cases[3].faults.noReply = "i";
    cases[3].messages = {"Unable to start test, try again"};
    for (const Case& c : cases) {
        SimRun s("KORA-10", Plain("V1 ONLY"), c.faults);
        ASSERT_TRUE(s.run->Open());
        // Set after Open, so the shorter limit applies to the start sequence only.
        s.device->m_hid.m_defaultLimitMs = 1000; // the silent instrument is waited for less long
        EXPECT_FALSE(s.run->Start());
        EXPECT_EQ(s.sink.messages, c.messages);
        EXPECT_FALSE(s.run->Running());
        EXPECT_FALSE(s.sim->running());
    }
}

TEST(StaticRun, OpeningChecksTheInstrument) {
    SimFaults silent;
    silent.noReply = "*";
    SimRun s("KORA-10", Plain("V1 ONLY"), silent);
    // Here the limit is shortened before Open, because Open itself is what runs into the silence.
    s.device->m_hid.m_defaultLimitMs = 500;
    EXPECT_FALSE(s.run->Open());
    // A failed opening reports through the warnings, whereas a failed start uses the messages.
    EXPECT_EQ(s.sink.warnings, std::vector<std::string>{"Device not available"});
}

TEST(StaticRun, LiveValuesBlinkAndSound) {
    SimRun s("KORA-40", Plain("V1/V2"));
    ASSERT_TRUE(s.run->Open());
    EXPECT_EQ(s.run->Display().status, "\r*** PRESS START TO BEGIN ***");
    ASSERT_TRUE(s.run->Start());
    // Charging: the energized text blinks in a two-second rhythm.
    std::vector<std::pair<int64_t, std::string>> statuses;
    ASSERT_TRUE(s.passUntil([&] {
        const std::string st = s.run->Display().status;
        // Only changes of the text are stored, each with its time, so the entry after the
        // energized text marks the moment it disappeared and the difference of the two times is
        // how long it was shown.
        if (statuses.empty() || statuses.back().second != st) statuses.push_back({s.clock->nowMs(), st});
        return !s.listener.values.empty();
    }));
    auto shown = std::find_if(statuses.begin(), statuses.end(),
                              [](auto& e) { return e.second == "\r   *** XFMR ENERGIZED ***"; });
    ASSERT_NE(shown, statuses.end());
    // The next lines read the following entry, which exists only if the text has changed at least
    // once more.
    ASSERT_NE(shown + 1, statuses.end());
    EXPECT_EQ((shown + 1)->second, "");
    EXPECT_GE((shown + 1)->first - shown->first, 2000);
    // The "FULL CURRENT SURE?" question was answered at once.
    const std::vector<std::string> cmds = s.sim->commands();
    // The first "Y" closes the start sequence after "T314"; the second is the answer to the
    // question.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "Y"), 2);

    // The first value changes from 0: indicator 0 %, the pane flashes, the sound plays.
    RunDisplay d = s.run->Display();
    EXPECT_EQ(d.values[0].substr(0, 5), "R1 = ");
    EXPECT_NE(d.values[0].find(" dt=0%"), std::string::npos) << d.values[0];
    EXPECT_TRUE(d.flashing[0]);
    EXPECT_EQ(s.listener.sounds, 1);
    EXPECT_EQ(d.status, "\r*** PRESS ACCEPT TO CAPTURE TEST DATA ***");
    EXPECT_NE(d.current.find("I = 9.996 A"), std::string::npos) << d.current;
    // Within the flash a new value shows without indicator; after 5 s the pane is steady.
    s.passUntil([&] { return s.listener.values.size() >= 3; });
    d = s.run->Display();
    EXPECT_EQ(d.values[0].find("dt="), std::string::npos) << d.values[0];
    int swaps = 0;
    bool inverted = d.inverted[0];
    const int64_t flashFrom = s.clock->nowMs();
    ASSERT_TRUE(s.passUntil([&] {
        const RunDisplay now = s.run->Display();
        // The comparison adds 1 whenever the colours differ from the pass before, so one change to
        // inverted and back already counts 2.
        swaps += now.inverted[0] != inverted;
        inverted = now.inverted[0];
        return !now.flashing[0];
    }));
    EXPECT_GE(swaps, 2); // the colours swapped while it flashed
    EXPECT_FALSE(inverted);
    // The clock was read some time after the flash had begun, so only an upper bound can be
    // checked: the 5 s of the flash plus 200 ms of margin.
    EXPECT_LE(s.clock->nowMs() - flashFrom, 5200);
    EXPECT_FALSE(s.run->Display().values[1].empty()); // R2 is on for "V1/V2"
}

TEST(StaticRun, DeltaValueTexts) {
    // The text is the change relative to the earlier value: 500 to 550 is 50/500 = 10%, and 500 to
    // 100 is 400/500 = 80%, without a sign. From 100% on it reads NA, as for 500 to 1000. An
    // earlier value of 0 gives 0%, so there is no division by it.
    struct Case {
        double now, before;
        const char* text;
    } cases[] = {
        {500, 0, " dt=0%"},    {550, 500, " dt=10%"},  {100, 500, " dt=80%"},
        {995, 500, " dt=99%"}, {1000, 500, " dt= NA"}, {-500, 500, " dt= NA"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StaticTestRun::DeltaValue(c.now, c.before), c.text) << c.now << " " << c.before;
}

namespace {
// The tap changer moves one position: Raise (or Lower) held until the instrument's position has
// changed, then released; then the winding settles.
void MoveTap(SimRun& s, bool raise) {
    const int before = s.sim->tapPosition();
    s.run->SendTapCommand(true, raise);
    ASSERT_TRUE(s.passUntil([&] { return s.sim->tapPosition() != before; }, 10000));
    // The release has to come before the wait for settling, since a command still held would be
    // resent and could move the changer further.
    s.run->SendTapCommand(false, raise);
    ASSERT_TRUE(s.passUntilSettled());
}

double LastValue(const SimRun& s, int channel) {
    // Searches from the newest value backwards, because the list mixes the channels; a channel
    // without values gives 0.
    for (auto it = s.listener.values.rbegin(); it != s.listener.values.rend(); ++it)
        if (it->channel == channel) return it->microOhms;
    return 0;
}

// Expects the fixed form HH:MM:SS and cuts it by position: "01:02:03" gives 3600 + 120 + 3 = 3723.
int Seconds(const std::string& hms) {
    return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 +
           std::stoi(hms.substr(6, 2));
}
} // namespace

TEST(StaticRun, ManualCapturesFillRowsAndKeepTheEmptyRowLast) {
    SimRun s("KORA-40", Plain("V1/V2"));
    ASSERT_TRUE(s.run->Open());
    StartAndSettle(s, 2);
    double firstR1 = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(s.run->Controls().accept);
        // The value must be remembered before Accept, as the passes that follow add newer ones to
        // the list.
        if (i == 0) firstR1 = LastValue(s, 1);
        s.run->AcceptReading();
        ASSERT_TRUE(s.passUntilSettled(2));
    }
    EXPECT_EQ(s.labels(), (std::vector<std::string>{"1", "2", "3", ""}));
    EXPECT_EQ(s.run->ReadingCount(), 3);
    // Row indexes count from 0, so 3 is the empty fourth row, where the next reading will go.
    EXPECT_EQ(s.run->Table().selected(), 3);
    EXPECT_EQ(s.cell(2, kColType), "V1/V2");
    EXPECT_EQ(s.cell(2, kColCurrent), "9.996 A");
    EXPECT_NE(s.cell(2, kColR1).find("m-Ohm"), std::string::npos);
    EXPECT_NE(s.cell(2, kColR2).find("m-Ohm"), std::string::npos);
    EXPECT_EQ(s.cell(2, kColR3), ""); // R3 is off
    // The captured value and its correction (Tm 23.9 C, Ts 75.00 C, copper).
    EXPECT_EQ(s.cell(0, kColR1), FormatResistance(firstR1, true));
    // The copper constant 234.5 is added to both temperatures: 309.5 / 258.4 is about 1.198, so a
    // winding measured as 100 is shown as about 119.8 at 75 C.
    EXPECT_EQ(s.cell(0, kColR1s), FormatResistance(firstR1 * (75 + 234.5) / (23.9 + 234.5), true));
    EXPECT_FALSE(s.run->Controls().repeat); // still running
    s.run->StopRun();
    const StaticControls c = s.run->Controls();
    EXPECT_TRUE(c.repeat && c.save && c.start);
    EXPECT_FALSE(c.accept || c.stop || c.raiseLower);
    EXPECT_EQ(s.commandsFrom(0).back(), "S");
    EXPECT_FALSE(s.sim->running());
}

TEST(StaticRun, SinglePhaseAutoStopsAfterEachReadingAndKeepsThemAll) {
    // Each reading ends the run and asks for the lead; the next Start and Accept add a row
    // below the last one instead of writing over it.
    SimRun s("DRX-403", Drx403(4));
    ASSERT_TRUE(s.run->Open());
    for (int i = 0; i < 2; ++i) {
        StartAndSettle(s);
        s.run->AcceptReading();
        // StopRun is not called in this loop; accepting the reading is what ends the run and stops
        // the instrument.
        EXPECT_FALSE(s.run->Running());
        EXPECT_FALSE(s.sim->running());
    }
    EXPECT_EQ(s.labels(), (std::vector<std::string>{"1", "2", ""}));
    EXPECT_EQ(s.run->ReadingCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(s.cell(row, kColType), "H1-X1");
        EXPECT_FALSE(s.cell(row, kColR1).empty());
    }
    // Builds a vector of two equal texts, one prompt for each of the two readings.
    EXPECT_EQ(s.listener.prompts, (std::vector<std::string>(2, "Connect H/X-0 lead to X1 Bushing")));
}

TEST(StaticRun, TimedCaptureCountsAndTimes) {
    // Interval choices 0, 1 and 2 stand for 60, 30 and 15 seconds. The reading taken by Accept
    // counts too: 1 minute at 15 s gives 60 / 15 + 1 = 5, and 2 minutes at 30 s also give 5. The
    // 60 s row expects 2 readings within 2 minutes.
    struct Case {
        int minutes, interval, readings, seconds;
    } cases[] = {{2, 1, 5, 30}, {2, 0, 2, 60}, {1, 2, 5, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " min every " + std::to_string(c.seconds) + " s");
        StaticRunParams p = Plain("V1 ONLY");
        p.durationMin = c.minutes;
        p.intervalChoice = c.interval;
        SimRun s("KORA-10", p);
        ASSERT_TRUE(s.run->Open());
        StartAndSettle(s);
        EXPECT_EQ(s.run->Display().status, "\r*** PRESS ACCEPT TO BEGIN AUTOMATIC CAPTURE ***");
        EXPECT_TRUE(s.run->Controls().accept);
        s.run->AcceptReading();
        EXPECT_FALSE(s.run->Controls().accept); // the rest is captured automatically
        EXPECT_EQ(s.run->Display().status, "\r*** DATA WILL BE CAPTURED AUTOMATICALLY ***");
        // Ten minutes of simulated time is only a ceiling, well beyond the longest case of 2
        // minutes.
        ASSERT_TRUE(s.passUntil([&] { return !s.run->Running(); }, 10 * 60 * 1000));
        EXPECT_EQ(s.run->ReadingCount(), c.readings);
        // The Time column counts from the first reading, not from the moments of capture.
        const int first = Seconds(s.cell(0, kColTime));
        // Row 3 at 30 s must lie exactly 90 s after row 0. The modulo covers a run across
        // midnight: 23:59:50 plus 30 s is 86420, which becomes 20, or 00:00:20.
        for (int i = 1; i < s.run->ReadingCount(); ++i)
            EXPECT_EQ(Seconds(s.cell(i, kColTime)), (first + i * c.seconds) % 86400) << i;
        EXPECT_TRUE(s.run->Display().elapsed.empty());
        EXPECT_FALSE(s.sim->running());
    }
}

TEST(StaticRun, TapCommandsAreResentEveryHalfSecondUntilStop) {
    SimRun s("KORA-10", Plain("V1 ONLY"));
    ASSERT_TRUE(s.run->Open());
    StartAndSettle(s);
    s.sim->clearLog();
    s.run->SendTapCommand(true, true);
    // The condition is never met, so this call simply lets 1700 ms pass with the command held.
    s.passUntil([] { return false; }, 1700);
    s.run->SendTapCommand(false, true);
    s.passUntil([] { return false; }, 1200);
    s.run->StopRun();
    std::string stream;
    std::vector<int64_t> workerU;
    for (const SimLogEntry& e : s.sim->log()) {
        if (e.event != SimEvent::Received) continue;
        // Other bytes sent by the worker are dropped, leaving just the order of raise, lower,
        // release and stop.
        for (char ch : e.bytes)
            if (ch == 'U' || ch == 'D' || ch == 'O' || ch == 'S') stream += ch;
        if (e.bytes == "U") workerU.push_back(e.timeMs);
    }
    // Pressed: "U" at once and from the worker; released: "O", also repeated; then the stop.
    ASSERT_GE(stream.size(), 7u);
    EXPECT_EQ(stream.substr(0, 2), "UU");
    const std::size_t firstO = stream.find('O');
    // The first byte that is not "U" is the first "O", so nothing else comes between the presses
    // and the release.
    EXPECT_EQ(stream.find_first_not_of('U'), firstO);
    // With resends about 600 ms apart, the worker sends at 0, 600 and 1200 ms within the 1700 ms;
    // the direct one makes four.
    EXPECT_EQ(std::count(stream.begin(), stream.end(), 'U'), 4);
    EXPECT_GE(std::count(stream.begin(), stream.end(), 'O'), 3);
    EXPECT_EQ(stream.back(), 'S');
    // Starts at 2 because entry 0 is the direct send and entry 1 the worker's first; the gap
    // between them is no resend interval.
    for (std::size_t i = 2; i < workerU.size(); ++i) {
        EXPECT_GT(workerU[i] - workerU[i - 1], 500);
        EXPECT_LE(workerU[i] - workerU[i - 1], 700);
    }
    // Lower sends "D".
    ASSERT_TRUE(s.run->Start());
    s.sim->clearLog();
    s.run->SendTapCommand(true, false);
    // No pass has run since the command, so the worker has had no turn and only the direct send is
    // seen.
    EXPECT_EQ(s.sim->received(), "D");
}

TEST(StaticRun, LtcSweepListsThePositionsAndEndsAfterTheLastRow) {
    StaticRunParams p = Plain("V1 STATIC LTC");
    p.ltcMode = true;
    p.lowerCount = 2;
    p.neutralCount = 3;
    p.raiseCount = 2;
    SimRun s("KORA-40", p);
    ASSERT_TRUE(s.run->Open());
    EXPECT_EQ(s.labels(), (std::vector<std::string>{"2L", "1L", "NL", "N ", "NR", "1R", "2R"}));
    // 2 lower, 3 neutral and 2 raise positions make 7 rows, listed before anything is measured.
    EXPECT_EQ(s.run->TotalRows(), 7);
    EXPECT_EQ(s.cell(3, kColType), "V1 STATIC LTC");
    StartAndSettle(s);
    const int start = s.sim->tapPosition();
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(s.run->Table().selected(), row);
        s.run->AcceptReading();
        // The last Accept ends the run, so there is no further position to move to.
        if (row < 6) {
            EXPECT_TRUE(s.run->Running());
            MoveTap(s, true);
        }
    }
    EXPECT_FALSE(s.run->Running());
    // The index now points one past the last row, which is how a finished sweep looks.
    EXPECT_EQ(s.run->TapIndex(), 7);
    EXPECT_EQ(s.run->ReadingCount(), 7);
    // Seven rows need only six moves between them.
    EXPECT_EQ(s.sim->tapPosition(), start + 6);
    for (int row = 1; row < 7; ++row) // each raise step adds to the winding
        EXPECT_GT(ParseResistance(s.cell(row, kColR1)), ParseResistance(s.cell(row - 1, kColR1))) << row;
    EXPECT_EQ(s.cell(6, kColType), "V1 STATIC LTC"); // the listed type stays
}

TEST(StaticRun, ThreePhaseLtcSweepsBUpAndDownAndAsksBetweenPhases) {
    StaticRunParams p = Drx403(1); // delta
    p.ltcMode = true;
    p.lowerCount = 1;
    p.neutralCount = 1;
    p.raiseCount = 1;
    SimRun s("DRX-403", p);
    ASSERT_TRUE(s.run->Open());
    EXPECT_EQ(s.labels(), (std::vector<std::string>{"1L A", "1L B", "1L C", "N A", "N B", "N C", "1R A",
                                                    "1R B", "1R C"}));
    EXPECT_EQ(s.cell(4, kColType), "H/X2 - H/X1");
    EXPECT_EQ(s.run->TotalRows(), 9);
    const std::size_t from = s.sim->commands().size();
    StartAndSettle(s);
    std::vector<int> positions, rows;
    for (int capture = 0; capture < 9; ++capture) {
        rows.push_back(s.run->Table().selected());
        positions.push_back(s.sim->tapPosition());
        // Has to be read before Accept, which may already switch to the next phase.
        const int phase = s.run->Phase();
        s.run->AcceptReading();
        if (!s.run->Running()) break;
        // An unchanged phase means the next position is due, so the changer moves. After a phase
        // change it stays where it is, and the new phase begins at the position where the last one
        // ended.
        if (s.run->Phase() == phase)
            MoveTap(s, phase != 1); // phase B runs downwards
        else
            ASSERT_TRUE(s.passUntilSettled());
    }
    EXPECT_FALSE(s.run->Running());
    // A row is position * 3 + phase: A climbs through 0, 3, 6, B comes back down through 7, 4, 1
    // and C climbs again through 2, 5, 8. Going down for B saves driving the changer back between
    // phases.
    EXPECT_EQ(rows, (std::vector<int>{0, 3, 6, 7, 4, 1, 2, 5, 8}));
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 2, 1, 0, 0, 1, 2}));
    EXPECT_EQ(s.listener.questions,
              (std::vector<std::string>{"Press Ok to test phase 'B' or cancel to end test.",
                                        "Press Ok to test phase 'C' or cancel to end test."}));
    std::vector<std::string> types;
    // The lower case "t" selects the test type commands and leaves out "T314".
    for (const std::string& c : s.commandsFrom(from))
        if (c[0] == 't') types.push_back(c);
    EXPECT_EQ(types, (std::vector<std::string>{"t04", "t05", "t06"}));
    // Every tap has its three windings.
    for (int row = 0; row < 9; ++row)
        EXPECT_NE(s.cell(row, kColR2).find("m-Ohm"), std::string::npos) << row;
}

TEST(StaticRun, DeltaTapTakesThreePhasesThenComputesTheWindings) {
    SimRun s("DRX-403", Drx403(1));
    ASSERT_TRUE(s.run->Open());
    EXPECT_TRUE(s.run->ThreePhase());
    const std::size_t from = s.sim->commands().size();
    for (int tap = 0; tap < 2; ++tap) {
        StartAndSettle(s);
        for (int phase = 0; phase < 3; ++phase) {
            EXPECT_EQ(s.run->Display().status, std::string("\r*** PRESS ACCEPT TO CAPTURE PHASE ") +
                                                   char('A' + phase) + " TEST DATA ***");
            s.run->AcceptReading();
            // After phase C the run is over and no more values would settle, so the wait is for A
            // and B only.
            if (phase < 2) {
                EXPECT_TRUE(s.run->Running());
                ASSERT_TRUE(s.passUntilSettled());
            }
        }
        EXPECT_FALSE(s.run->Running()); // each tap ends after phase C
    }
    EXPECT_EQ(s.labels(), (std::vector<std::string>{"1 A", "1 B", "1 C", "2 A", "2 B", "2 C", ""}));
    EXPECT_EQ(s.cell(4, kColType), "H/X2 - H/X1");
    std::vector<std::string> types;
    for (const std::string& c : s.commandsFrom(from))
        if (c[0] == 't') types.push_back(c);
    EXPECT_EQ(types, (std::vector<std::string>{"t04", "t05", "t06", "t04", "t05", "t06"}));
    // The winding column holds the delta windings of the three measured values.
    const double a = ParseResistance(s.cell(3, kColR1)), b = ParseResistance(s.cell(4, kColR1)),
                 c = ParseResistance(s.cell(5, kColR1));
    const WindingValues w = ComputeWindingValues(1, a, b, c);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(s.cell(3 + p, kColR2), FormatResistance(w.value[std::size_t(p)], false));
        EXPECT_EQ(s.cell(3 + p, kColR2s), s.run->CorrectedText(w.value[std::size_t(p)]));
    }
}

TEST(StaticRun, WyeAutoCoversPhaseATapsInBAndC) {
    SimRun s("DRX-403", Drx403(5));
    // Five answers serve six readings: two taps in each of three phases, and after the very last
    // reading nothing is asked.
    s.listener.nextPhaseAnswers = {NextPhaseChoice::NextTest, NextPhaseChoice::NextPhase,
                                   NextPhaseChoice::NextTest, NextPhaseChoice::NextPhase,
                                   NextPhaseChoice::NextTest};
    ASSERT_TRUE(s.run->Open());
    const std::size_t from = s.sim->commands().size();
    StartAndSettle(s);
    int captures = 0;
    // The bound of 10 keeps the loop finite if the run should fail to end after the sixth reading.
    while (s.run->Running() && captures < 10) {
        s.run->AcceptReading();
        ++captures;
        if (s.run->Running()) {
            ASSERT_TRUE(s.passUntilSettled());
        }
    }
    EXPECT_EQ(captures, 6);
    EXPECT_EQ(s.labels(), (std::vector<std::string>{"1 A", "1 B", "1 C", "2 A", "2 B", "2 C", ""}));
    for (int row = 0; row < 6; ++row)
        EXPECT_FALSE(s.cell(row, kColR1).empty()) << row;
    EXPECT_EQ(s.cell(4, kColType), "H2-X2");
    // Each pair offers another test and the next phase. Phase A leaves both open. B must repeat
    // the two taps of A, so after its first tap only another test is offered and after its second
    // only the next phase. C has no phase after it, so its first tap offers just another test.
    EXPECT_EQ(s.listener.nextPhaseOffers,
              (std::vector<std::pair<bool, bool>>{
                  {true, true}, {true, true}, {true, false}, {false, true}, {true, false}}));
    ASSERT_EQ(s.listener.prompts.size(), 3u); // before the first start of each phase
    EXPECT_NE(s.listener.prompts[1].find("Phase B Test\rConnect H/X-0 clip to Transformer X2 Bushing"),
              std::string::npos);
    std::vector<std::string> types;
    for (const std::string& c : s.commandsFrom(from))
        if (c[0] == 't') types.push_back(c);
    // Each reading has its own start, so the type of a phase is sent once for each of its two
    // taps.
    EXPECT_EQ(types, (std::vector<std::string>{"t01", "t01", "t02", "t02", "t03", "t03"}));
    // Y auto: the windings are the measured values.
    EXPECT_EQ(s.cell(4, kColR2), s.cell(4, kColR1));
}

TEST(StaticRun, RepeatMeasuresTheSelectedRowAgainAndStops) {
    SimRun s("KORA-10", Plain("V1 ONLY"));
    ASSERT_TRUE(s.run->Open());
    StartAndSettle(s);
    s.run->AcceptReading();
    ASSERT_TRUE(s.passUntilSettled());
    s.run->AcceptReading();
    s.run->StopRun();
    // An index of -1 means no selection, which makes the repeat warn and start nothing.
    s.run->SelectRow(-1);
    s.run->RepeatTest();
    EXPECT_EQ(s.sink.warnings, std::vector<std::string>{"Please select a test to repeat first"});
    const std::string before = s.cell(0, kColTime);
    s.run->SelectRow(0);
    s.run->RepeatTest();
    EXPECT_TRUE(s.run->Running());
    // The old value is cleared as soon as the repeat starts, while the label stays so that the row
    // keeps its place.
    EXPECT_EQ(s.cell(0, kColR1), "");
    EXPECT_EQ(s.cell(0, kColLabel), "1");
    ASSERT_TRUE(s.passUntilSettled());
    EXPECT_TRUE(s.run->Controls().accept);
    s.run->AcceptReading();
    EXPECT_FALSE(s.run->Running());
    EXPECT_NE(s.cell(0, kColR1), "");
    EXPECT_NE(s.cell(0, kColTime), before);
    EXPECT_EQ(s.labels(), (std::vector<std::string>{"1", "2", ""}));
    // The repeat leaves the index at 2, so a later new reading would go below row 2 of the list
    // and not over it.
    EXPECT_EQ(s.run->TapIndex(), 2);
    EXPECT_EQ(s.run->RepeatRow(), -1);
}

TEST(StaticRun, TheHundredAndTwentyFirstTapIsRefused) {
    SimRun s("KORA-10", Plain("V1 ONLY"));
    ASSERT_TRUE(s.run->Open());
    StartAndSettle(s);
    // No pass runs between these calls, so the same settled values are captured 120 times, which
    // is enough to fill the table.
    for (int i = 0; i < 120; ++i)
        s.run->AcceptReading();
    EXPECT_TRUE(s.sink.warnings.empty());
    EXPECT_EQ(s.run->ReadingCount(), 120);
    s.run->AcceptReading();
    EXPECT_EQ(s.sink.warnings, std::vector<std::string>{"Test limit reached"});
    // The refused reading changes nothing: the count stays, and the last label is still the 120th.
    EXPECT_EQ(s.run->ReadingCount(), 120);
    EXPECT_EQ(s.labels()[119], "120");
}

TEST(StaticRun, StopReachesTheInstrument) {
    struct Case {
        const char* model;
        std::string stop; // what the instrument receives
    } cases[] = {{"KORA-10", "S"}, {"DRX-403", "S"}, {"HPZ10P", "\x1b"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SimRun s(c.model, std::string(c.model) == "DRX-403" ? Drx403(0) : Plain("V1 ONLY"));
        ASSERT_TRUE(s.run->Open());
        StartAndSettle(s);
        s.sim->clearLog();
        s.run->StopRun();
        EXPECT_EQ(s.sim->received(), c.stop);
        EXPECT_FALSE(s.sim->running());
        EXPECT_FALSE(s.run->Running());
        const RunDisplay d = s.run->Display();
        EXPECT_TRUE(d.status.empty() && d.values[0].empty() && d.current.empty());
        // An idle worker reads nothing.
        s.sim->clearLog();
        // One pass with the log just cleared would show any traffic the worker still caused.
        s.pass();
        EXPECT_TRUE(s.sim->log().empty());
    }
}

TEST(StaticRun, AWorkerOnALostLinkWaitsOutItsReads) {
    // The link goes away mid-run: every read fails at once. The worker must still let each
    // read's time pass (a bounded number of passes covers 20 s), and Stop ends the run.
    SimFaults drop;
    drop.dropRunSec = 5;
    SimRun s("KORA-10", Plain("V1 ONLY"), drop);
    ASSERT_TRUE(s.run->Open());
    EXPECT_EQ(s.run->MsSinceLastLine(), 0); // not started
    ASSERT_TRUE(s.run->Start());
    // At 3 s the link is still up, since it drops 5 s into the run, so lines must have come in
    // recently.
    ASSERT_TRUE(s.passUntil([&] { return s.simClock->nowMs() > 3000; }));
    EXPECT_LT(s.run->MsSinceLastLine(), 2000); // the charging lines come in
    // If failed reads took no time, the clock would stand still and the loop would give up after
    // 1000 passes. Covering the remaining 17 s within them needs about 17 ms a pass on average.
    for (int i = 0; i < 1000 && s.simClock->nowMs() < 20000; ++i)
        s.pass();
    EXPECT_GE(s.simClock->nowMs(), 20000);
    // A lost link does not end the run by itself; the time since the last line is the sign of it.
    EXPECT_TRUE(s.run->Running());
    // The owner can tell: nothing has come since the link went away 5 s into the run.
    EXPECT_GE(s.run->MsSinceLastLine(), 14000);
    s.run->StopRun();
    EXPECT_FALSE(s.run->Running());
}

TEST(StaticRun, DoneEndsASinglePhaseRunButNotAThreePhaseOne) {
    for (const bool threePhase : {false, true}) {
        SCOPED_TRACE(threePhase ? "delta" : "single phase");
        SimRun s("DRX-403", Drx403(threePhase ? 1 : 0));
        ASSERT_TRUE(s.run->Open());
        StartAndSettle(s);
        // For the delta connection this finishes phase A only, so two phases are still open when
        // the instrument ends its test.
        s.run->AcceptReading();
        // The instrument ends a static test by itself after two hours.
        ASSERT_TRUE(s.passUntil([&] { return !s.sim->running(); }, 3 * 3600 * 1000));
        EXPECT_NE(s.sim->sent().rfind("DONE\r\n"), std::string::npos);
        // The instrument has already stopped; these 3 s give the worker time to read the DONE line
        // and act on it.
        s.passUntil([] { return false; }, 3000);
        EXPECT_EQ(s.run->Running(), threePhase);
        EXPECT_EQ(s.run->Complete(), !threePhase);
        if (!threePhase) {
            EXPECT_EQ(s.run->Display().status, "\r TEST COMPLETE");
            s.passUntil([] { return false; }, 5000); // steady: no blinking once complete
            EXPECT_EQ(s.run->Display().status, "\r TEST COMPLETE");
        }
    }
}

namespace {
// The owner's side for a run whose worker is a real thread: values are counted under a lock.
class ThreadListener final : public RunListener {
public:
    void runRefresh() override {}
    void runStopDue() override {}
    void runCaptureDue() override {}
    void runValue(int, double) override {
        // The worker calls this from its own thread while the test waits, so the counter is
        // touched only under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_values;
        m_changed.notify_all();
    }
    void runPrompt(const std::string&) override {}
    bool runAskOkCancel(const std::string&) override { return true; }
    NextPhaseChoice runAskNextPhase(bool, bool) override { return NextPhaseChoice::Cancel; }
    bool waitForValues(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before the first wait, so values that came earlier are not
        // missed. The 30 s are real time, and the result is false if they run out.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_values >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_values = 0;
};
} // namespace

TEST(StaticRun, ClosingMidRunEndsTheWorkerThenStopsTheInstrument) {
    RecordingSink sink;
    SimOptions options;
    auto simClock = std::make_shared<ManualSimClock>();
    // The simulator is shared, so the test can still look at it after the backend has moved into
    // the device.
    auto sim = std::make_shared<SimInstrument>(options, simClock);
    auto backend = std::make_unique<SimHidBackend>();
    backend->addDevice(sim);
    KORASettings settings;
    settings.DeviceAutoDetect = 0;
    KORADevice device(settings, std::move(backend));
    SimRunClock clock(simClock);
    ThreadListener listener;
    // Declared last and so destroyed first, while the device, clock and listener it was given
    // still exist.
    StaticTestRun run(device, clock, listener, Plain("V1 ONLY"));
    ASSERT_TRUE(run.Open());
    // Started before the worker: an idle worker would run the virtual clock ahead while Start
    // waits for the instrument's replies.
    ASSERT_TRUE(run.Start());
    run.StartWorker();
    ASSERT_TRUE(listener.waitForValues(2)); // the worker reads the instrument's values
    EXPECT_TRUE(sim->running());
    // The worker is ended before the log is cleared and the stop is sent, so no command of its own
    // can mix in and the instrument receives exactly one "S".
    run.StopWorker();
    EXPECT_TRUE(run.WorkerDone());
    sim->clearLog();
    run.StopRun();
    EXPECT_EQ(sim->received(), "S");
    EXPECT_FALSE(sim->running());
}
