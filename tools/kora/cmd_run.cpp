// kora run static|ltc: a static resistance run on the instrument from the command line, with the
// run logic of the desktop program's run dialog. The command plays the operator: it captures a
// reading once the winding has settled, moves the tap changer between the positions of an LTC
// sweep, answers the phase questions, and at the end saves, reads back and exports the test.
#include "Commands.h"
#include "LinkSession.h"
#include "RunCli.h"

#include "CodePage.h"
#include "Export.h"
#include "ExportPaths.h"
#include "Format.h"
#include "RunSetup.h"
#include "StaticSave.h"
#include "StaticTestRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// The ranges and defaults in this text are repeated by hand from RunOptions, ParseRunArgs and
// Choose, so a limit changed there has to be changed here as well.
const char* const kRunHelp =
    "run options (kora run static|ltc --port DEV|--usb --out FILE ...):\n"
    "  --current 1|5|10|40|N   test current in A (N: a custom current, DRX meters); default 1\n"
    "  --channels 1|2|3        V1 only, V1 & V2, V1, V2, V3 (KORA); default 1\n"
    "  --readings N            readings (taps on a three-phase DRX-403) to capture; default 1\n"
    "  --timed MINUTES         timed capture for MINUTES (1 to 90), one reading per interval\n"
    "  --interval 60|30|15     seconds between timed readings; default 60\n"
    "  --connection single|delta|y|y-no-neutral|single-auto|y-auto   DRX-403 test type\n"
    "  --tap 1-6               DRX-403 single-phase winding (H/X1-H/X0 ... H/X3-H/X2); default 1\n"
    "  --raise N --lower N --neutral 1|3|5   ltc: the tap positions, swept from the lowest up\n"
    "  --tm C, --ts C          measured and reference temperature in degrees Celsius\n"
    "  --aluminium             aluminium windings (Tk 225 C; copper 234.5 C otherwise)\n"
    "  --no-correction         no equivalent (temperature-corrected) resistance\n"
    "  --header KEY=VALUE      Company, Circuit, Model, KVA, Station, Mfr, SN or Operator\n"
    "  --tap-wait SECONDS      ltc: longest wait for the tap changer's step; default 10\n"
    "  --yes                   overwrite FILE;  --excel  also export an Excel workbook\n"
    "  --install-dir DIR       the report tool's folder; default the program's own\n"
    "  Exit status 0 only when the test was saved.\n";

namespace {

const char* const kUsage =
    "usage: kora run static --port DEV|--usb --out FILE [OPTIONS]\n"
    "       kora run ltc --port DEV|--usb --out FILE --raise N --lower N --neutral 1|3|5 "
    "[OPTIONS]\n"
    "       kora run dynamic --port DEV|--usb --out FILE [OPTIONS]\n"
    "       kora run degauss --port DEV|--usb [OPTIONS]\n";

// The caller picks the stream: help that was asked for goes to stdout, and the same text after a
// wrong command goes to stderr.
void PrintUsage(FILE* out) {
    std::fputs(kUsage, out);
    std::fputs(kRunHelp, out);
    std::fputs(kRunDynamicHelp, out);
}

constexpr int kTapPressMs = 300;        // a raise or lower press is held this long
constexpr double kSettledRatio = 0.001; // two values within 0.1 %: the winding has settled
// A tap step changes the winding by about 1 %; a winding still settling drifts by up to 0.1 %
// between two values, and twice that between the captured value and the next but one.
constexpr double kStepRatio = 0.003;
constexpr int64_t kSilentLimitMs = 20000; // a running instrument that says nothing this long is lost

// The handler does nothing but set this flag, because printing or locking is not allowed in a
// signal handler. Operator::run looks at it after each wait, which lasts at most 200 ms.
volatile std::sig_atomic_t g_interrupted = 0;
void onInterrupt(int) {
    g_interrupted = 1;
}

// The whole text must be a finite number: "20.5C" leaves characters over, and "inf" or "nan" are
// read by strtod but turned down by isfinite. The value is written even when the result is false,
// so callers must test the result first.
bool ParseNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == 0 && std::isfinite(value);
}

// readlink adds no terminating zero and returns the length, so the buffer is cut to that length.
// The result keeps its last slash: "/opt/kora/kora" gives "/opt/kora/". If the link cannot be
// read, the current folder stands in.
std::string ProgramFolder() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "./";
    buffer.resize(std::size_t(n));
    return buffer.substr(0, buffer.rfind('/') + 1);
}

// Holds what was typed, before the instrument is known. The optional fields tell "not given" from
// "given with the default value", which Choose needs to refuse an option that does not suit the
// instrument. For raise and lower, -1 means not given, since 0 is a valid number of steps; for
// neutral, 0 does the same.
struct RunOptions {
    LinkOptions link;
    bool ltc = false;
    std::string out;
    std::optional<std::string> current;
    int channels = 1;
    std::optional<int> readings;
    int timedMinutes = 0;
    int interval = 60;
    std::optional<std::string> connection;
    std::optional<int> tap;
    std::optional<std::string> tm, ts;
    bool aluminium = false, noCorrection = false;
    std::vector<std::pair<int, std::string>> header;
    int raise = -1, lower = -1, neutral = 0;
    double tapWaitSec = 10;
    bool excel = false;
    std::string installDir;
};

int Fail(const char* text) {
    std::fprintf(stderr, "kora run: %s\n", text);
    return 2;
}

// Syntax of the arguments; 0 when they stand, else the exit code after saying why.
int ParseRunArgs(const Args& args, RunOptions& o) {
    // The -1 is not an exit code: it is nonzero so that CmdRun stops, and CmdRun turns a negative
    // result into status 0.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        PrintUsage(stdout);
        return -1;
    }
    if (args.empty() || (args[0] != "static" && args[0] != "ltc")) {
        PrintUsage(stderr);
        return 2;
    }
    o.ltc = args[0] == "ltc";
    Args rest(args.begin() + 1, args.end());
    // The two lambdas below leave their message here and return false; the caller then passes it
    // to Fail. Longer messages are cut to the buffer's size.
    char why[256];
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        bool ok = true;
        // Link options are tried first. A true result with ok false means the option was
        // recognised but is wrong, and the command ends without a further message from here.
        if (ParseLinkOption("run", rest, i, o.link, ok)) {
            if (!ok) return 2;
            continue;
        }
        // Moves the index past the value, so the loop does not take it for an option. The next
        // argument is accepted whatever it looks like, which lets "--tm -5" work. The reference a
        // stays on the option itself, so messages still name it after the index has moved.
        auto value = [&](std::string& out) {
            if (i + 1 >= rest.size()) {
                std::snprintf(why, sizeof why, "%s needs a value", a.c_str());
                return false;
            }
            out = rest[++i];
            return true;
        };
        auto integer = [&](int& out, int low, int high) {
            std::string v;
            if (!value(v)) return false;
            if (!parseInt(v, out) || out < low || out > high) {
                std::snprintf(why, sizeof why, "%s takes a number from %d to %d", a.c_str(), low, high);
                return false;
            }
            return true;
        };
        std::string v;
        int n = 0;
        if (a == "--out") {
            if (!value(o.out)) return Fail(why);
        } else if (a == "--current") {
            if (!value(v)) return Fail(why);
            o.current = v;
        } else if (a == "--channels") {
            if (!integer(o.channels, 1, 3)) return Fail(why);
        } else if (a == "--readings") {
            if (!integer(n, 1, StaticTestRun::kMaxTaps)) return Fail(why);
            o.readings = n;
        } else if (a == "--timed") {
            // The wide range lets numbers such as 0 or 200 through to the next check, which
            // answers with its own sentence; text that is not a number is caught here.
            if (!integer(o.timedMinutes, 0, 100000)) return Fail(why);
            if (o.timedMinutes < 1 || o.timedMinutes > 90)
                return Fail("Please enter a range from 1 to 90 minutes");
        } else if (a == "--interval") {
            // The range alone would accept 45, so the three permitted values are compared as well.
            if (!integer(o.interval, 15, 60) || (o.interval != 60 && o.interval != 30 && o.interval != 15))
                return Fail("--interval takes 60, 30 or 15 seconds");
        } else if (a == "--connection") {
            if (!value(v)) return Fail(why);
            o.connection = v;
        } else if (a == "--tap") {
            if (!integer(n, 1, 6)) return Fail(why);
            o.tap = n;
        } else if (a == "--tm" || a == "--ts") {
            double t = 0;
            if (!value(v)) return Fail(why);
            // The number is parsed just to check it; the text is what gets stored, because
            // SetTemperature is later given text.
            if (!ParseNumber(v, t)) return Fail("--tm and --ts take a temperature in degrees Celsius");
            (a == "--tm" ? o.tm : o.ts) = v;
        } else if (a == "--aluminium" || a == "--aluminum") {
            o.aluminium = true;
        } else if (a == "--no-correction") {
            o.noCorrection = true;
        } else if (a == "--header") {
            if (!value(v)) return Fail(why);
            std::string text;
            const int key = HeaderOption(v, text);
            if (key < 0) return Fail(kHeaderOptionProblem);
            // The entries are kept in the order typed and applied in that order by CmdRun, so when
            // a key is repeated the last one wins.
            o.header.push_back({key, text});
        } else if (a == "--tap-wait") {
            double t = 0;
            if (!value(v)) return Fail(why);
            if (!ParseNumber(v, t) || t < 0 || t > 600) return Fail("--tap-wait takes 0 to 600 seconds");
            o.tapWaitSec = t;
        } else if (a == "--yes") {
            o.link.yes = true;
        } else if (a == "--excel") {
            o.excel = true;
        } else if (a == "--install-dir") {
            if (!value(o.installDir)) return Fail(why);
        } else if (o.ltc && (a == "--raise" || a == "--lower")) {
            // These options are recognised for ltc alone; in a static run they fall through to the
            // unknown-argument message.
            if (!integer(a == "--raise" ? o.raise : o.lower, 0, StaticTestRun::kMaxTaps)) return Fail(why);
        } else if (o.ltc && a == "--neutral") {
            if (!integer(o.neutral, 1, 5) || (o.neutral != 1 && o.neutral != 3 && o.neutral != 5))
                return Fail("--neutral takes 1, 3 or 5");
        } else {
            std::snprintf(why, sizeof why, "unknown argument '%s'", a.c_str());
            return Fail(why);
        }
    }
    // Checks that involve several options wait until all arguments are read, so the order in which
    // they were typed does not matter.
    if (!CheckLinkOptions("run", o.link)) return 2;
    if (o.out.empty()) return Fail("name the test file: --out FILE");
    if (o.ltc) {
        if (o.raise < 0 || o.lower < 0 || o.neutral == 0)
            return Fail("an LTC run needs --raise N --lower N --neutral 1|3|5");
        // The neutral positions count towards the total: 60 lower, 57 raise and 3 neutral make 120
        // and stand, while one more raise makes 121 and is refused.
        if (o.raise + o.lower + o.neutral > StaticTestRun::kMaxTaps)
            return Fail("an LTC run has at most 120 positions");
        if (o.timedMinutes) return Fail("an LTC run captures by position, not timed");
        if (o.readings) return Fail("an LTC run captures one reading per listed position: no --readings");
    }
    if (o.timedMinutes && o.readings) return Fail("a timed run captures by time: no --readings");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The owner's side of the run: what the worker posts is queued for the main thread.
class CliListener final : public RunListener {
public:
    // These four kinds are queued and handled later by Operator::handle. Prompts and questions
    // bypass the queue: they are dealt with inside the call, since a question has to return its
    // answer to the caller.
    enum class Kind { Refresh, Stop, Capture, Value };
    // Channel and value are filled for Kind::Value alone. The channel counts from 1, so handle
    // subtracts 1 before using it as an index.
    struct Event {
        Kind kind;
        int channel = 0;
        double value = 0;
    };

    // A refresh carries no data. The status is read from Display() when the event is handled, so
    // what is printed is the state at that moment, not at the time of posting.
    void runRefresh() override { m_queue.pushRefresh({Kind::Refresh}); }
    void runStopDue() override { m_queue.push({Kind::Stop}); }
    void runCaptureDue() override { m_queue.push({Kind::Capture}); }
    void runValue(int channel, double microOhms) override { m_queue.push({Kind::Value, channel, microOhms}); }
    void runPrompt(const std::string& text) override {
        std::printf("prompt: %s\n", OneLine(text).c_str());
        std::fflush(stdout);
    }
    // Nobody is there to be asked, so each question is answered with OK at once; question and
    // answer are printed to leave a trace in the output.
    bool runAskOkCancel(const std::string& question) override {
        std::printf("question: %s OK\n", question.c_str());
        std::fflush(stdout);
        return true;
    }
    NextPhaseChoice runAskNextPhase(bool nextTest, bool nextPhase) override {
        NextPhaseChoice c =
            nextPhaseChoice ? nextPhaseChoice(nextTest, nextPhase) : NextPhaseChoice::NextPhase;
        std::printf("question: Next Test or Next Phase? %s\n",
                    c == NextPhaseChoice::NextTest ? "Next Test" : "Next Phase");
        std::fflush(stdout);
        return c;
    }

    // Waits up to ms for events; returns those queued.
    std::deque<Event> wait(int ms) { return m_queue.wait(ms); }

    // Set by the Operator constructor with a lambda that holds the Operator's address, so the run
    // must put no question after that object is gone. While it is empty, runAskNextPhase chooses
    // the next phase.
    std::function<NextPhaseChoice(bool, bool)> nextPhaseChoice;

private:
    RunEventQueue<Event> m_queue;
};

// ---------------------------------------------------------------------------------------------
// The operator: when to capture, when to move the tap, when the test is done.
class Operator {
public:
    // Keeps references to the run, the listener and the options, so all three must outlive this
    // object.
    Operator(StaticTestRun& run, CliListener& listener, const RunOptions& o, int channels)
        : m_run(run), m_listener(listener), m_o(o), m_channels(channels),
          m_tapControl(run.Device().m_isKORA || run.Device().m_isDRX) {
        // TapIndex() counts from 0, so adding 1 gives the number of taps including the present
        // one. With --readings 3, indexes 0 and 1 answer Next Test and index 2 answers Next Phase.
        listener.nextPhaseChoice = [this](bool nextTest, bool nextPhase) {
            // Phase A of a Y auto run: as many taps as asked; later phases offer one choice.
            if (nextTest && nextPhase)
                return m_run.TapIndex() + 1 < m_o.readings.value_or(1) ? NextPhaseChoice::NextTest
                                                                       : NextPhaseChoice::NextPhase;
            return nextTest ? NextPhaseChoice::NextTest : NextPhaseChoice::NextPhase;
        };
    }

    // Runs until the test is done or interrupted; false when it could not start at all.
    bool run() {
        if (!m_run.Start()) return false;
        resetValues();
        // Each pass first handles the queued events, since they may stop the run or capture, and
        // then looks at the interrupt, the tap release, the silence limit and the capture, in that
        // order. A run that is no longer running goes to nextStart, which restarts it or ends the
        // loop.
        for (;;) {
            int waitMs = 200;
            // While a tap press is held, the wait is shortened so the release comes on time: with
            // 120 ms left it waits at most 120 ms, and with the time already past it does not
            // wait.
            if (m_holding) waitMs = int(std::clamp<int64_t>(m_releaseAt - Tick(), 0, 200));
            for (const CliListener::Event& e : m_listener.wait(waitMs))
                handle(e);
            if (g_interrupted) {
                // The result is true although the run was cut short, because false means it never
                // started; CmdRun then goes on to save what was captured.
                std::printf("interrupted: stopping the instrument\n");
                m_run.StopRun();
                return true;
            }
            const auto now = Tick();
            if (m_holding && now >= m_releaseAt) {
                // The release needs the direction of the press, which m_raise still holds.
                m_run.SendTapCommand(false, m_raise);
                m_holding = false;
            }
            if (m_run.Running() && m_run.MsSinceLastLine() > kSilentLimitMs) {
                // The link went away (or the instrument): stop, and keep what was captured.
                std::fprintf(stderr, "kora run: the instrument has sent nothing for %d s; stopping it\n",
                             int(kSilentLimitMs / 1000));
                m_run.StopRun();
                return true;
            }
            if (m_run.Running()) {
                if (readyToCapture(now)) capture();
                continue;
            }
            if (!nextStart()) return true;
        }
    }

private:
    static int64_t Tick() {
        using namespace std::chrono;
        // The steady clock does not jump when the system time is set, which matters because these
        // values serve solely for measuring intervals.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    void handle(const CliListener::Event& e) {
        switch (e.kind) {
        case CliListener::Kind::Refresh: {
            // The instrument's progress ("T=00:01:05") goes with the values; other status texts
            // are printed once each time they change (the blinking's empty pane is not).
            const std::string status = OneLine(m_run.Display().status);
            if (status.rfind("T=", 0) == 0)
                m_progress = status;
            else if (!status.empty() && status != m_lastStatus) {
                std::printf("status: %s\n", status.c_str());
                m_lastStatus = status;
            }
            break;
        }
        case CliListener::Kind::Value: {
            const RunDisplay d = m_run.Display();
            std::printf("%-10s  %-28s  %s\n", m_progress.c_str(),
                        d.values[std::size_t(e.channel - 1)].c_str(), d.current.c_str());
            // A value from a channel that is not in use is printed but not stored, so m_values
            // holds nothing but what readyToCapture has to judge.
            if (e.channel >= 1 && e.channel <= m_channels)
                m_values[std::size_t(e.channel - 1)].push_back(e.value);
            break;
        }
        case CliListener::Kind::Capture:
            // A capture that the run itself asks for is taken at once, without the settling test
            // in readyToCapture.
            capture();
            break;
        case CliListener::Kind::Stop:
            m_run.StopRun();
            break;
        }
        // When stdout is a pipe or a file it is buffered in blocks; flushing after each event lets
        // a reader follow the run as it happens.
        std::fflush(stdout);
    }

    // Called after each start and each capture, so that two values from before and after such a
    // point are not compared as if they belonged together.
    void resetValues() {
        for (auto& v : m_values)
            v.clear();
    }

    // Every channel in use sent values since the last capture, and its last two differ by less
    // than 0.1 %; after a tap press, the step must have shown (or the wait for it passed).
    bool readyToCapture(int64_t now) {
        if (!m_run.Controls().accept) return false;
        if (m_tapPending) {
            // The step shows as a jump between two values in a row; a winding that is still
            // settling changes by much less than that.
            const std::vector<double>& r1 = m_values[0];
            // Holds the position of the jump plus one, so 0 can mean that none was found. The
            // comparison begins with the R1 captured before the press, so a step that shows in the
            // very first new value is noticed too.
            std::size_t jump = 0;
            double previous = m_beforePress;
            for (std::size_t k = 0; k < r1.size() && !jump; ++k) {
                // With 1000 captured before the press and then 1001, 1010 and 1011, the first
                // change is 0.1 % and is passed over, while the second is about 0.9 % and sets
                // jump to 2. One value is then dropped, and 1010 and 1011 are left; they differ by
                // just under 0.1 %, so the winding counts as settled.
                if (previous > 0 && std::fabs(r1[k] - previous) / previous >= kStepRatio) jump = k + 1;
                previous = r1[k];
            }
            // Until a step shows, steady values prove nothing, as they may still belong to the old
            // position. After the wait has passed the capture is allowed all the same, so a step
            // too small to see does not hang the run.
            if (!jump && now - m_tapPressedAt < int64_t(m_o.tapWaitSec * 1000)) return false;
            if (!jump) std::printf("no step seen on R1; capturing after %.0f s\n", m_o.tapWaitSec);
            m_tapPending = false;
            if (jump) { // only the values at the new position count
                // The jump is found on R1, but the same number of leading values is dropped from
                // each channel. The std::min covers a channel that has sent fewer.
                for (auto& v : m_values)
                    v.erase(v.begin(), v.begin() + std::ptrdiff_t(std::min(v.size(), jump - 1)));
            }
        }
        // The step can show before the press has ended, so the capture waits for the release as
        // well.
        if (m_holding) return false;
        for (int ch = 0; ch < m_channels; ++ch) {
            const std::vector<double>& v = m_values[std::size_t(ch)];
            // A change from 1000 to 1000.5 passes, while 1000 to 1001 reaches the limit and does
            // not. Refusing a value of zero or less also keeps the division valid.
            if (v.size() < 2) return false;
            const double a = v[v.size() - 2], b = v.back();
            if (a <= 0 || std::fabs(b - a) / a >= kSettledRatio) return false;
        }
        return true;
    }

    void capture() {
        // Phase, row and tap are noted before AcceptReading, because that call can move the run on
        // to the next position, and the line printed below must describe the reading just taken.
        const int phase = m_run.Phase();
        const int before = m_run.Table().selected();
        const int tapBefore = m_run.TapIndex();
        // Kept because resetValues clears the list further down, while the next tap step is judged
        // against this value. With no value it is 0, and the search for the step then skips its
        // first comparison.
        m_capturedR1 = m_values[0].empty() ? 0 : m_values[0].back();
        m_run.AcceptReading();
        ++m_captures;
        // The row just filled: the one selected before (plain runs insert it there).
        int row = before;
        // A three-phase table has three rows per tap: tap index 1 and phase index 1 give row 4.
        if (m_run.ThreePhase() && !m_o.ltc) row = tapBefore * 3 + phase;
        if (row >= 0 && row < m_run.Table().rowCount()) {
            const TableRow& r = m_run.Table().row(row);
            std::printf("captured %s: %s  R1 %s%s%s  I %s\n", r[kColLabel].c_str(), r[kColTime].c_str(),
                        r[kColR1].c_str(), r[kColR2].empty() ? "" : ("  R2 " + r[kColR2]).c_str(),
                        r[kColR3].empty() ? "" : ("  R3 " + r[kColR3]).c_str(), r[kColCurrent].c_str());
        }
        resetValues();
        // Accepting may have ended the run; in that case there is no tap to move, and run()
        // decides what follows.
        if (!m_run.Running()) return;
        // For a plain run this command does the counting itself and stops after --readings
        // captures, or after one by default. Timed, three-phase and LTC runs are not stopped here.
        const bool plain = !m_o.ltc && !m_run.ThreePhase() && m_run.Params().durationMin == 0;
        if (plain && m_captures >= m_o.readings.value_or(1)) {
            m_run.StopRun();
            return;
        }
        // A changed phase means the sweep just finished. No press is sent then, because the next
        // sweep runs the other way and begins at the position where this one ended.
        if (m_o.ltc && m_run.Phase() == phase) {
            m_raise = !(m_run.ThreePhase() && phase == 1); // phase B of a three-phase sweep runs down
            // AcceptReading has already moved the selection on, so the selected row names the
            // position to go to.
            const std::string next = m_run.Table().cell(m_run.Table().selected(), kColLabel);
            m_beforePress = m_capturedR1;
            m_tapPending = true;
            m_tapPressedAt = Tick();
            // Without tap control someone moves the tap changer by hand. m_tapPending is already
            // set, so readyToCapture watches for the step in the same way.
            if (!m_tapControl) {
                std::printf("tap: move the tap changer to %s (this instrument has no tap control)\n",
                            next.c_str());
                return;
            }
            std::printf("tap: %s to %s\n", m_raise ? "raise" : "lower", next.c_str());
            // Starts the press and returns at once; run() sends the release after kTapPressMs, so
            // events are still handled in the meantime.
            m_run.SendTapCommand(true, m_raise);
            m_holding = true;
            m_releaseAt = Tick() + kTapPressMs;
        }
    }

    // After the run stopped by itself: a three-phase tap or a single-phase auto reading ends the
    // run each time; start it again while readings are still to come.
    bool nextStart() {
        // A run that stopped with no data is not started again, as that could repeat without end.
        if (m_o.ltc || m_run.Params().durationMin > 0 || m_run.Complete() || !m_run.HaveData()) return false;
        const int wanted = m_o.readings.value_or(1);
        // The numbers follow the order of kNames in Choose: 4 is single-auto and 5 is y-auto,
        // which goes through its taps within one run by way of the phase question.
        const int c = m_run.Params().connection;
        int done = 0;
        // One three-phase tap takes three captures, and the division drops a tap that is
        // incomplete. With --readings 3, six captures count as 2 and start another run, while nine
        // count as 3 and end the test.
        if (m_run.ThreePhase() && c != 5)
            done = m_captures / 3;
        else if (c == 4)
            done = m_captures;
        else
            return false;
        if (done >= wanted) return false;
        std::printf("starting the next reading\n");
        // A failed restart ends the loop like a finished test, so the readings already captured
        // are still saved.
        if (!m_run.Start()) return false;
        resetValues();
        return true;
    }

    StaticTestRun& m_run;
    CliListener& m_listener;
    const RunOptions& m_o;
    int m_channels;
    // The values since the last capture or start, one list per channel, with R1 at index 0.
    std::array<std::vector<double>, 3> m_values;
    std::string m_lastStatus, m_progress;
    // Counts over the whole test: nextStart relies on it not being cleared by a restart.
    int m_captures = 0;
    bool m_holding = false, m_raise = true, m_tapPending = false;
    int64_t m_releaseAt = 0, m_tapPressedAt = 0;
    double m_capturedR1 = 0, m_beforePress = 0;
    bool m_tapControl;
};

// Returns the index of the choice, or -1 with c left unchanged when the text is not a whole number
// of at least 1. "10" gives index 2, while "25" gives 4 with customAmps set to 25.
int CurrentChoice(const std::string& text, TestCurrentChoice& c) {
    int amps = 0;
    if (!parseInt(text, amps) || amps < 1) return -1;
    static const int kFixed[4] = {1, 5, 10, 40};
    for (int i = 0; i < 4; ++i)
        if (amps == kFixed[i]) {
            c.current = i;
            return i;
        }
    c.current = 4;
    c.customAmps = amps;
    return 4;
}

// The set-up choices for the identified instrument, checked by the set-up dialogs' rules; 0 when
// they stand.
int Choose(const KORADevice& d, const RunOptions& o, TestSelectChoice& select, TestCurrentChoice& current,
           Drx403Choice& drx403) {
    // The set-up rules work with dialog positions, not plain numbers: channels 1 to 3 become 0 to
    // 2, and neutral 1, 3 or 5 becomes 0, 1 or 2. A separate lower count is switched on when it
    // differs from the raise count.
    select.testKind = o.ltc ? kRegulatorResistance : kStaticResistance;
    select.channels = o.channels - 1;
    if (o.ltc) {
        select.steps = o.raise;
        select.customLower = o.lower != o.raise;
        select.lowerSteps = o.lower;
        select.neutralChoice = o.neutral == 3 ? 1 : o.neutral == 5 ? 2 : 0;
    }
    const TestSelectRules sr = TestSelectEnables(d, select, {});
    if ((o.channels == 3 && !sr.v1v2v3) || (o.channels == 2 && !sr.v1v2))
        return Fail("this instrument does not offer that many channels");
    // For such a run the whole current block is skipped, so current keeps its initial values and
    // no current is checked.
    const bool hpzLtc = !d.m_isKORA && o.ltc;
    if (hpzLtc && o.current) return Fail("HPZ meters set the current themselves in LTC runs: no --current");
    if (!hpzLtc) {
        if (o.current && CurrentChoice(*o.current, current) < 0) return Fail("--current takes amperes");
        current.timed = o.timedMinutes > 0;
        current.minutes = o.timedMinutes;
        current.interval = o.interval == 30 ? 1 : o.interval == 15 ? 2 : 0;
        const TestCurrentRules cr = TestCurrentEnables(d, current, o.ltc);
        // The order must match the indexes that CurrentChoice gives out, because current.current
        // picks the entry.
        const bool offered[5] = {cr.amps1, cr.amps5, cr.amps10, cr.amps40, cr.custom};
        // The dialog starts on "1 AMP"; an instrument that offers no current keeps it (HPZ meters
        // choose their own).
        if (o.current && !offered[current.current]) {
            std::fprintf(stderr, "kora run: %s A is not offered by this instrument\n", o.current->c_str());
            return 2;
        }
        const std::string problem = CheckTestCurrent(d, current);
        if (!problem.empty()) return Fail(problem.c_str());
    }
    if (!d.m_isDRX403) {
        if (o.connection || o.tap) return Fail("--connection and --tap are for DRX-403 class instruments");
        return 0;
    }
    static const char* const kNames[6] = {"single", "delta", "y", "y-no-neutral", "single-auto", "y-auto"};
    if (o.connection) {
        // The position of the name in kNames becomes the connection number, so reordering that
        // list would change which test is run.
        const auto* at = std::find(std::begin(kNames), std::end(kNames), *o.connection);
        if (at == std::end(kNames))
            return Fail("--connection takes single, delta, y, y-no-neutral, single-auto or y-auto");
        drx403.connection = int(at - std::begin(kNames));
    }
    if (o.tap && drx403.connection != 0) return Fail("--tap chooses the winding of a single-phase test");
    drx403.tapPosition = o.tap.value_or(1) - 1;
    // This check comes last because the offer depends on the choices above, both on whether the
    // run is timed and on whether it is an LTC sweep.
    const Drx403Rules rules = Drx403Enables(drx403, Drx403SingleOnly(current), Drx403AllowAuto(select));
    if (!rules.connection[std::size_t(drx403.connection)])
        return Fail(
            "that connection is not offered for this run (timed runs: single phase; LTC runs: no auto)");
    return 0;
}

std::string WithExtension(const std::string& path, const std::string& extension) {
    // A dot counts as the start of an extension just when it comes after the last slash:
    // "run.d/test" gets the extension added, while "run.d/test.x" is returned unchanged.
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path;
    return path + extension;
}

} // namespace

int CmdRun(const Args& args) {
    // These two have argument parsers of their own, so they branch off before ParseRunArgs, which
    // accepts static and ltc alone.
    if (!args.empty() && args[0] == "dynamic") return CmdRunDynamic(Args(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "degauss") return CmdRunDegauss(Args(args.begin() + 1, args.end()));
    RunOptions o;
    if (const int rc = ParseRunArgs(args, o)) return rc < 0 ? 0 : rc;

    Session s(o.link, false);
    // Installed before connecting. The flag is not cleared later, so a Ctrl-C during the
    // connection is acted on in the first pass of Operator::run.
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sa.sa_flags = SA_RESETHAND; // a second Ctrl-C ends the program
    sigaction(SIGINT, &sa, nullptr);

    if (!ConnectForRun(s)) return 1;
    KORADevice& d = *s.device;
    TestSelectChoice select;
    TestCurrentChoice current;
    Drx403Choice drx403;
    // What is offered depends on the identified instrument, so these options can be judged only
    // after the connection is made.
    if (const int rc = Choose(d, o, select, current, drx403)) return rc;
    // The extension is added before the checks, so they look at the name that will really be
    // written. Both checks come before the measurement, so a long run is not spent on a test that
    // has nowhere to go.
    const std::string path = WithExtension(o.out, StaticTestExtension(d));
    struct stat st {};
    if (!o.link.yes && stat(path.c_str(), &st) == 0) {
        std::fprintf(stderr, "kora run: %s exists (use --yes to overwrite)\n", path.c_str());
        return 1;
    }
    if (const std::string problem = TestFileProblem(path); !problem.empty()) {
        std::fprintf(stderr, "kora run: can't save the test: %s\n", problem.c_str());
        return 1;
    }

    // The clock and the listener are declared before the run, which is given both, so they are
    // destroyed after it.
    SteadyRunClock clock;
    CliListener listener;
    StaticTestRun run(d, clock, listener, MakeStaticParams(d, select, current, drx403));
    // The command line is taken as UTF-8, while the test keeps its header text in the code page.
    for (const auto& [key, value] : o.header)
        run.m_header[std::size_t(key)] = Utf8ToCodePage(value);
    if (!run.Open()) return 1;
    run.SetCorrection(!o.noCorrection);
    run.SetAluminium(o.aluminium);
    if (o.tm) run.SetTemperature(StaticTestRun::kTmCelsius, *o.tm);
    if (o.ts) run.SetTemperature(StaticTestRun::kTsCelsius, *o.ts);
    std::printf("test: %s\n", OneLine(run.Description()).c_str());
    std::fflush(stdout);

    // The worker starts a quarter second after the run opened, as in the run dialog.
    clock.sleepMs(250);
    run.StartWorker();
    // For these instruments one list of values is awaited, whatever else is switched on. Otherwise
    // R1 counts as one, and R2 and R3 add one each when on. Too high a count would leave
    // readyToCapture waiting for values that do not come.
    const bool measured = d.m_isHPZ || d.m_isDRX403; // one measured channel
    const int channels = measured ? 1 : 1 + int(run.R2On()) + int(run.R3On());
    Operator op(run, listener, o, channels);
    const bool started = op.run();
    // The worker is ended before the instrument is stopped, so the two do not work on the run at
    // once. Both calls are made even when the start failed or the loop has already stopped the
    // run.
    run.StopWorker();
    run.StopRun();
    if (!started) return 1;
    // Runs that were interrupted or fell silent arrive here as well, and are saved if they hold at
    // least one reading.
    if (!run.HaveData()) {
        std::fprintf(stderr, "kora run: no readings were captured; nothing saved\n");
        return 1;
    }

    if (!SaveStaticTest(run, path)) return 1;
    std::printf("saved %d reading%s\n", run.ReadingCount(), run.ReadingCount() == 1 ? "" : "s");

    KORASettings settings;
    settings.InstallDir = o.installDir.empty() ? ProgramFolder() : JoinPath(o.installDir, "");
    // The folder is passed on with a closing slash, the same form that ProgramFolder gives.
    if (settings.InstallDir.back() != '/') settings.InstallDir += '/';
    settings.AutoExportExcel = o.excel ? 1 : 0;
    ExportResult result;
    // The export works from the file read back from disk, not from the run in memory. From here on
    // the test is saved, so problems are reported on stderr but the exit status stays 0.
    if (!ReloadAndExport(path, ExportEnvironmentFrom(settings), &result)) {
        std::fprintf(stderr, "kora run: the saved test could not be read back; not exported\n");
    } else {
        if (result.xmlWritten) std::printf("XML:   %s\n", result.xmlPath.c_str());
        if (o.excel && result.excelWritten) std::printf("Excel: %s\n", result.excelPath.c_str());
        if (result.reportMade)
            std::printf("PDF:   %s\n", result.pdfPath.c_str());
        else
            std::fprintf(stderr, "kora run: no PDF report (see the messages above)\n");
    }
    // The path stands alone on the last line of stdout, where a script can pick it up.
    std::printf("%s\n", path.c_str());
    return 0;
}
