// kora run dynamic|degauss: the dynamic resistance run and the demagnetisation run from the
// command line, with the run logic of the desktop program's dialogs. The command plays the
// operator: it begins the capture once the instrument is ready (or presses and releases the tap
// button), lets the count-down stop the instrument and downloads the recording; a demagnetisation
// goes on phase by phase. Status texts and the instrument's lines are printed as they come.
#include "Commands.h"
#include "LinkSession.h"
#include "RunCli.h"

#include "CodePage.h"
#include "DegaussTestRun.h"
#include "DynamicTestRun.h"
#include "Pump.h"
#include "RunTrace.h"
#include "TestTransfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// One text serves both runs: ParseDynamic and ParseDegauss print it for --help, and the program's
// general usage ends with it. The defaults named here are set elsewhere, in the option structs and
// the value_or calls of the two commands, so a default has to be changed in both places.
const char* const kRunDynamicHelp =
    "dynamic options (kora run dynamic --port DEV|--usb --out FILE ...):\n"
    "  --length 15|30|60|120|240   test length in seconds; default 15 (DRX meters: always 240)\n"
    "  --current 5|10|40           test current in A: 5 or 10 (10 or 40 on a 40 A KORA); default the\n"
    "                              lower (DRX meters set their own)\n"
    "  --tap none|raise|lower      tap control; default none\n"
    "  --tap-mode latch|momentary|auto   how the tap changer is driven; default latch\n"
    "  --on S, --off S             auto: seconds on and off (1 to 15); default 1 and 4\n"
    "  --winding 1-6               DRX-403 class: the winding (H/X1-H/X0 ... H/X3-H/X2); default 1\n"
    "  --header KEY=VALUE          Company, Circuit, Model, KVA, Station, Mfr, SN or Operator\n"
    "  --ready-wait SECONDS        longest wait for the instrument's READY; default 300\n"
    "  --yes                       overwrite FILE\n"
    "  Waits for READY, begins the capture (momentary: presses and releases the tap button), follows\n"
    "  the count-down, then downloads the recording and saves it. Ctrl+C stops the instrument; a\n"
    "  capture under way is still saved. Exit status 0 only when the recording was saved.\n"
    "degauss options (kora run degauss --port DEV|--usb ...):\n"
    "  --current 0.5|1|2|5|10      demagnetising current in A; default 0.5\n"
    "  --connection single|delta|y|y-no-neutral   DRX-403 class: the connection; default single\n"
    "  --tap 1-6                   DRX-403 class, single phase: the winding; default 1\n"
    "  --trace                     the run's trace lines on stderr\n"
    "  Exit status 0 when every phase completed. Ctrl+C stops the instrument.\n";

namespace {

constexpr int kTapPressMs = 300;          // the momentary tap button is held this long
// Only lines from the instrument count as a sign of life; a refreshed status does not restart this
// time.
constexpr int64_t kSilentLimitMs = 20000; // a running instrument that says nothing this long is lost

// Counted in the signal handler and polled by the run loops, hence atomic. It is never reset, so
// presses during the run and during the download add up.
std::atomic<int> g_interrupts{0};
// Set only while CmdRunDynamic downloads. While it is null a Ctrl+C is just counted, and the run
// loop acts on it.
std::atomic<TestTransfer*> g_download{nullptr};

// First Ctrl+C: the run stops (a download in progress ends after this test); second: the download
// is aborted; third: the program ends.
void onInterrupt(int) {
    const int count = ++g_interrupts;
    if (TestTransfer* t = g_download.load()) {
        // The count covers the whole command: if one press already stopped the run, the next press
        // during the download is number 2 and aborts it.
        if (count == 1)
            t->Interrupt();
        else
            t->Abort();
    }
    // With the default action restored, the next SIGINT ends the process even if the main thread
    // no longer gets round to looking at the count.
    if (count >= 2) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigaction(SIGINT, &sa, nullptr);
    }
}

void catchInterrupts() {
    // The zeroed flags leave SA_RESTART off, so a blocking system call may come back early with
    // EINTR when Ctrl+C arrives.
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
}

// Milliseconds of the steady clock, good only for differences: setting the system time during a
// run can't trip or stretch the time limits.
int64_t Tick() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Returns the exit status for wrong arguments, so a parser can report and leave in one statement.
// Failures of the run itself give 1 instead.
int Fail(const char* command, const std::string& text) {
    std::fprintf(stderr, "kora run %s: %s\n", command, text.c_str());
    return 2;
}

// The whole text must be a finite number: "12x" fails because strtod stops at the x, and "inf",
// "nan" or an overflowing "1e999" fail the isfinite test. The value is written even when the
// answer is false.
bool ParseNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == 0 && std::isfinite(value);
}

// Only a dot after the last slash counts as an extension: "runs.d/t1" has its dot in the folder
// name and becomes "runs.d/t1.tst-kora", while "runs/t1.dat" stays as it is.
std::string WithExtension(const std::string& path, const std::string& extension) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path;
    return path + extension;
}

// What the worker posts, queued for the main thread.
class RunEvents final : public RunListener {
public:
    enum class Kind { Refresh, Stop, Next, Line };
    // The text is filled for Line events only. A Refresh carries none because the main thread
    // reads the current status from the run when it handles the event.
    struct Event {
        Kind kind;
        std::string text;
    };

    void runRefresh() override { m_queue.pushRefresh({Kind::Refresh, {}}); }
    void runStopDue() override { m_queue.push({Kind::Stop, {}}); }
    void runNextPhaseDue() override { m_queue.push({Kind::Next, {}}); }
    void runLogLine(const std::string& line) override { m_queue.push({Kind::Line, line}); }
    // Nothing is queued here: the main loop of the dynamic run sees from Complete() that the
    // capture can begin and does it itself.
    void runCaptureDue() override {}
    void runPrompt(const std::string& text) override { std::printf("prompt: %s\n", OneLine(text).c_str()); }
    // Nobody sits at a dialog, so a question is answered at once with the refusing choice rather
    // than holding up the caller.
    bool runAskOkCancel(const std::string&) override { return false; }
    NextPhaseChoice runAskNextPhase(bool, bool) override { return NextPhaseChoice::Cancel; }

    std::deque<Event> wait(int ms) { return m_queue.wait(ms); }

private:
    RunEventQueue<Event> m_queue;
};

// Prints a status text once each time it changes (the blinking's empty pane is not).
class StatusPrinter {
public:
    // An empty status leaves m_last alone, so a text that blinks (A, empty, A) is printed once,
    // while A, B, A gives three lines.
    void show(const std::string& status) {
        const std::string line = OneLine(status);
        if (line.empty() || line == m_last) return;
        std::printf("status: %s\n", line.c_str());
        m_last = line;
    }

private:
    std::string m_last;
};

// ---------------------------------------------------------------------------------------------
// dynamic

struct DynamicOptions {
    LinkOptions link;
    std::string out;
    // Optional, so that an option given with its default value still differs from one left out:
    // CheckDynamic refuses "--length 15" on a DRX meter but accepts no --length at all.
    std::optional<int> length, current, winding;
    // The position of the word in the --tap list, which is also the index into kTapNames; the
    // order of both has to agree with constants such as kNoTapControl and kRaiseTap.
    int tap = kNoTapControl;
    std::optional<int> tapMode;
    // Kept as typed, because SetTapTimes takes texts.
    std::optional<std::string> on, off;
    // Each key is the index of the field in the run's m_header.
    std::vector<std::pair<int, std::string>> header;
    int readyWaitSec = 300;
};

// 0 when the arguments stand, -1 after --help, else the exit code after saying why.
int ParseDynamic(const Args& args, DynamicOptions& o) {
    const char* const cmd = "dynamic";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kRunDynamicHelp, stdout);
            return -1;
        }
        bool ok = true;
        // A true return means the word was a link option and is dealt with; ok then tells whether
        // it was acceptable.
        if (ParseLinkOption("run dynamic", args, i, o.link, ok)) {
            if (!ok) return 2;
            continue;
        }
        std::string v;
        // Takes the next word and moves i past it, so the loop doesn't read a value as an option.
        // It returns false when the command line ends here.
        auto value = [&]() {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        // Stores the position of v in the list, so for "lower" in none, raise, lower it stores 2.
        // Without a match the target keeps its value.
        auto oneOf = [&](std::initializer_list<const char*> names, int& out) {
            int k = 0;
            for (const char* n : names) {
                if (v == n) {
                    out = k;
                    return true;
                }
                ++k;
            }
            return false;
        };
        int n = 0;
        double x = 0;
        if (a == "--yes") {
            o.link.yes = true;
            continue;
        }
        // Options without a value have to be handled above this line, since from here on the
        // following word is consumed.
        if (!value()) return Fail(cmd, a + " needs a value");
        if (a == "--out") {
            o.out = v;
        } else if (a == "--length") {
            if (!parseInt(v, n) || (n != 15 && n != 30 && n != 60 && n != 120 && n != 240))
                return Fail(cmd, "--length takes 15, 30, 60, 120 or 240 seconds");
            o.length = n;
        } else if (a == "--current") {
            if (!parseInt(v, n) || (n != 5 && n != 10 && n != 40))
                return Fail(cmd, "--current takes 5, 10 or 40");
            o.current = n;
        } else if (a == "--tap") {
            if (!oneOf({"none", "raise", "lower"}, o.tap))
                return Fail(cmd, "--tap takes none, raise or lower");
        } else if (a == "--tap-mode") {
            if (!oneOf({"latch", "momentary", "auto"}, n))
                return Fail(cmd, "--tap-mode takes latch, momentary or auto");
            o.tapMode = n;
        } else if (a == "--on" || a == "--off") {
            // The number in x serves the check only; the text is what is stored.
            if (!ParseNumber(v, x)) return Fail(cmd, a + " takes seconds");
            (a == "--on" ? o.on : o.off) = v;
        } else if (a == "--winding") {
            if (!parseInt(v, n) || n < 1 || n > 6) return Fail(cmd, "--winding takes 1 to 6");
            o.winding = n;
        } else if (a == "--header") {
            std::string text;
            const int key = HeaderOption(v, text);
            if (key < 0) return Fail(cmd, kHeaderOptionProblem);
            o.header.push_back({key, text});
        } else if (a == "--ready-wait") {
            if (!parseInt(v, n) || n < 1 || n > 86400)
                return Fail(cmd, "--ready-wait takes 1 to 86400 seconds");
            o.readyWaitSec = n;
        } else {
            return Fail(cmd, "unknown argument '" + a + "'");
        }
    }
    // Checks that involve several options wait until all words are read, so the order on the
    // command line doesn't matter.
    if (!CheckLinkOptions("run dynamic", o.link)) return 2;
    if (o.out.empty()) return Fail(cmd, "name the test file: --out FILE");
    if (o.tapMode && o.tap == kNoTapControl) return Fail(cmd, "--tap-mode needs --tap raise or lower");
    // An empty optional is unequal to any mode, so --on or --off without --tap-mode is refused
    // here too. Through the check before, automatic mode in turn needs a tap direction.
    if ((o.on || o.off) && o.tapMode != kAutomaticMode)
        return Fail(cmd, "--on and --off are for --tap-mode auto");
    return 0;
}

// The choices the instrument offers; 0 when they stand.
int CheckDynamic(const KORADevice& d, const DynamicOptions& o, const DynamicTestRun& run) {
    // These checks need the connected instrument's model, so they can't be made in ParseDynamic.
    // They still return 2, as for other wrong arguments.
    const char* const cmd = "dynamic";
    if (d.m_isDRX && (o.length || o.current))
        return Fail(cmd, "a DRX meter records 240 s at its own current: no --length or --current");
    if (o.winding && !d.m_isDRX403) return Fail(cmd, "--winding is for DRX-403 class instruments");
    if (o.current) {
        const std::vector<std::string> offered = run.CurrentTexts();
        // Must be spelled exactly like the run's own choices, for example "10 AMPS"; CmdRunDynamic
        // builds the same text for SetCurrentText.
        const std::string text = std::to_string(*o.current) + " AMPS";
        // The message reads the first two entries, so CurrentTexts() has to offer at least two.
        if (std::find(offered.begin(), offered.end(), text) == offered.end())
            return Fail(cmd, std::to_string(*o.current) + " A is not offered by this instrument (" +
                                 offered[0] + " or " + offered[1] + ")");
    }
    return 0;
}

const char* const kTapNames[3] = {"no tap control", "raise tap", "lower tap"};
// Indexed by the tap mode, in the order of the --tap-mode list.
const char* const kModeNames[3] = {"latch", "momentary", "automatic"};

} // namespace

int CmdRunDynamic(const Args& args) {
    DynamicOptions o;
    // After --help ParseDynamic returns -1, which becomes exit status 0; a 2 is passed on, and 0
    // lets the command continue.
    if (const int rc = ParseDynamic(args, o)) return rc < 0 ? 0 : rc;
    Session s(o.link, false);
    // Installed before connecting, so a Ctrl+C from here on is counted and no longer kills the
    // program outright.
    catchInterrupts();
    if (!ConnectForRun(s)) return 1;
    KORADevice& d = *s.device;

    SteadyRunClock clock;
    RunEvents events;
    // The winding is 0 for instruments outside the DRX-403 class, which have no such choice.
    DynamicTestRun run(d, clock, events, d.m_isDRX403 ? o.winding.value_or(1) : 0);
    if (!run.Open()) return 1;
    if (const int rc = CheckDynamic(d, o, run)) return rc;
    const std::string path = WithExtension(o.out, ".tst-kora");
    // The target file is checked before the run starts, so a file that may not be replaced or
    // written is reported before the transformer is energised and minutes are spent recording.
    if (!o.link.yes && TestTransfer::PathExists(path)) {
        std::fprintf(stderr, "kora run dynamic: %s exists (use --yes to overwrite)\n", path.c_str());
        return 1;
    }
    if (const std::string problem = TestFileProblem(path); !problem.empty()) {
        std::fprintf(stderr, "kora run dynamic: can't save the recording: %s\n", problem.c_str());
        return 1;
    }
    for (const auto& [key, value] : o.header)
        run.m_header[std::size_t(key)] = Utf8ToCodePage(value);
    run.SetLengthText(std::to_string(o.length.value_or(15)) + " Seconds");
    if (o.current) run.SetCurrentText(std::to_string(*o.current) + " AMPS");
    run.SetTapControl(o.tap);
    run.SetTapMode(o.tapMode.value_or(kLatchMode));
    run.SetTapTimes(o.on.value_or("1"), o.off.value_or("4"));
    // Needs both settings; in every other case the capture starts through BeginCapture() instead
    // of the tap button.
    const bool momentary = o.tap != kNoTapControl && o.tapMode == kMomentaryMode;
    std::string test = "test: dynamic, ";
    test += d.m_isDRX ? "240 s" : std::to_string(o.length.value_or(15)) + " s, " + run.CurrentText();
    test += std::string(", ") + kTapNames[o.tap];
    if (o.tap != kNoTapControl) test += std::string(" (") + kModeNames[o.tapMode.value_or(kLatchMode)] + ")";
    std::printf("%s\n", test.c_str());
    std::fflush(stdout);

    // The worker starts a quarter second after the run opened, as in the run dialog.
    clock.sleepMs(250);
    run.StartWorker();
    // The worker is already running at this point, so it has to be stopped on the way out when the
    // start fails.
    if (!run.Start()) {
        run.StopWorker();
        return 1;
    }
    StatusPrinter status;
    const int64_t startedAt = Tick();
    // Starts now, not at the first line, so an instrument that never says anything is given up
    // after 20 s even if --ready-wait allows 300.
    int64_t lastLine = Tick();
    bool begun = false, lost = false;
    // Runs on the main thread. The worker only posts that a stop is due; the call to StopRun() is
    // made here.
    auto handle = [&](const std::deque<RunEvents::Event>& batch) {
        for (const RunEvents::Event& e : batch) {
            switch (e.kind) {
            case RunEvents::Kind::Line:
                std::printf("  %s\n", e.text.c_str());
                lastLine = Tick();
                break;
            case RunEvents::Kind::Refresh:
                status.show(run.Display().status);
                break;
            case RunEvents::Kind::Stop:
                run.StopRun();
                break;
            case RunEvents::Kind::Next:
                break;
            }
        }
        std::fflush(stdout);
    };
    for (;;) {
        // Waiting at most 200 ms keeps the checks below going about five times a second even when
        // no events come.
        handle(events.wait(200));
        // Doesn't mark the run as lost: if the capture had begun, the code after the loop still
        // downloads it.
        if (g_interrupts) {
            std::printf("interrupted: stopping the instrument\n");
            run.StopRun();
            break;
        }
        if (!run.Running()) break;
        // The flag begun makes this happen once, although Complete() may stay true on later turns.
        if (run.Complete() && !begun) {
            begun = true;
            // What came with READY is shown before the capture begins and the status moves on.
            handle(events.wait(0));
            status.show(run.Display().status);
            if (momentary) {
                std::printf("tap: %s pressed\n", o.tap == kRaiseTap ? "raise" : "lower");
                run.SendTapCommand(kTapPressed);
                std::this_thread::sleep_for(std::chrono::milliseconds(kTapPressMs));
                // A Ctrl+C during the press is looked at only on the next turn of the loop, after
                // this release has been sent, so the button isn't left held down.
                run.SendTapCommand(kTapReleased);
                std::printf("tap: released\n");
            } else {
                std::printf("begin capture\n");
                run.BeginCapture();
            }
        }
        const int64_t now = Tick();
        // Applies only until READY. The cast makes the product 64 bits wide: 300 s becomes 300000
        // ms.
        if (!run.Complete() && now - startedAt > int64_t(o.readyWaitSec) * 1000) {
            std::fprintf(stderr,
                         "kora run dynamic: the instrument did not report READY within %d s; stopping it\n",
                         o.readyWaitSec);
            run.StopRun();
            lost = true;
            break;
        }
        if (now - lastLine > kSilentLimitMs) {
            std::fprintf(stderr, "kora run dynamic: the instrument has sent nothing for %d s; stopping it\n",
                         int(kSilentLimitMs / 1000));
            run.StopRun();
            lost = true;
            break;
        }
    }
    // The transfer below uses the same device, so the worker must have finished with it first.
    run.StopWorker();
    status.show(run.Display().status);
    if (lost) return 1;
    // Reached also when the run was interrupted before the capture; downloading then would fetch
    // no recording of this run.
    if (!run.CaptureStarted()) {
        std::fprintf(stderr, "kora run dynamic: nothing was recorded; nothing saved\n");
        return 1;
    }

    std::printf("downloading the recording\n");
    std::fflush(stdout);
    TestTransfer t(d);
    t.onStatus = [&] { s.sink.progress(t.m_statusText); };
    if (!run.PrepareTransfer(t, path)) return 1;
    // Published only once the transfer is prepared; from here Ctrl+C reaches the download
    // directly.
    g_download = &t;
    // One earlier Ctrl+C, which stopped the run, still lets the download go ahead; with two or
    // more it isn't started.
    const bool saved = !(g_interrupts > 1) && t.RunLastTest();
    // Cleared before t goes out of scope, or a later Ctrl+C would call into a destroyed object.
    g_download = nullptr;
    s.sink.endProgress();
    if (!saved) {
        std::fprintf(stderr, "kora run dynamic: the recording was not saved (it stays in the instrument)\n");
        return 1;
    }
    run.MarkSaved();
    std::printf("saved %s (%d bytes)\n", path.c_str(), int(t.m_lastReception.size));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// degauss

namespace {
struct DegaussOptions {
    LinkOptions link;
    // An index into kCurrentTexts, not amperes: 0 means 0.5 A and 4 means 10 A. The same index
    // goes to the run as degaussCurrent.
    int current = 0;
    std::optional<int> connection, tap;
    bool trace = false;
};

const char* const kCurrentTexts[5] = {"0.5", "1", "2", "5", "10"};
const char* const kConnectionNames[4] = {"single", "delta", "y", "y-no-neutral"};

// Returns the same codes as ParseDynamic: 0 to go on, -1 after --help, 2 for wrong arguments.
int ParseDegauss(const Args& args, DegaussOptions& o) {
    const char* const cmd = "degauss";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kRunDynamicHelp, stdout);
            return -1;
        }
        bool ok = true;
        if (ParseLinkOption("run degauss", args, i, o.link, ok)) {
            if (!ok) return 2;
            continue;
        }
        if (a == "--trace") {
            o.trace = true;
            continue;
        }
        if (i + 1 >= args.size()) return Fail(cmd, a + " needs a value");
        const std::string v = args[++i];
        int n = 0;
        if (a == "--current") {
            // The spelling ".5" is taken as well: it matches the one entry that starts with 0,
            // "0.5".
            const auto* at =
                std::find_if(std::begin(kCurrentTexts), std::end(kCurrentTexts),
                             [&](const char* t) { return v == t || (v == ".5" && t[0] == '0'); });
            if (at == std::end(kCurrentTexts)) return Fail(cmd, "--current takes 0.5, 1, 2, 5 or 10");
            o.current = int(at - std::begin(kCurrentTexts));
        } else if (a == "--connection") {
            const auto* at = std::find(std::begin(kConnectionNames), std::end(kConnectionNames), v);
            if (at == std::end(kConnectionNames))
                return Fail(cmd, "--connection takes single, delta, y or y-no-neutral");
            o.connection = int(at - std::begin(kConnectionNames));
        } else if (a == "--tap") {
            if (!parseInt(v, n) || n < 1 || n > 6) return Fail(cmd, "--tap takes 1 to 6");
            o.tap = n;
        } else {
            return Fail(cmd, "unknown argument '" + a + "'");
        }
    }
    if (!CheckLinkOptions("run degauss", o.link)) return 2;
    // Connection 0 is single, also the default, so --tap alone stands while "--connection delta
    // --tap 2" is refused.
    if (o.tap && o.connection.value_or(0) != 0)
        return Fail(cmd, "--tap chooses the winding of a single-phase run");
    return 0;
}
} // namespace

int CmdRunDegauss(const Args& args) {
    DegaussOptions o;
    if (const int rc = ParseDegauss(args, o)) return rc < 0 ? 0 : rc;
    Session s(o.link, false);
    catchInterrupts();
    if (!ConnectForRun(s)) return 1;
    KORADevice& d = *s.device;
    if ((o.connection || o.tap) && !d.m_isDRX403)
        return Fail("degauss", "--connection and --tap are for DRX-403 class instruments");

    DegaussRunParams p;
    p.degaussCurrent = o.current;
    if (d.m_isDRX403) {
        p.connection = o.connection.value_or(0);
        p.tapNumber = o.tap.value_or(1);
    }
    SteadyRunClock clock;
    RunEvents events;
    DegaussTestRun run(d, clock, events, p);
    if (!run.Open()) return 1;
    if (o.trace)
        SetRunTraceSink([](const std::string& line) { std::fprintf(stderr, "trace: %s", line.c_str()); });
    // The temporary string behind c_str() lives until the end of this full expression, which is
    // long enough for printf to read it.
    std::printf("test: demagnetise at %s A%s\n", kCurrentTexts[o.current],
                run.ThreePhase() ? ", phases A, B and C"
                : d.m_isDRX403
                    ? (std::string(", single phase, winding ") + std::to_string(p.tapNumber)).c_str()
                    : "");
    std::fflush(stdout);

    // The start's waits let Ctrl+C through: it abandons the start, which stops the instrument.
    const std::thread::id mainThread = std::this_thread::get_id();
    // A plain bool is enough because only the main thread touches it. It is shared by the pump
    // callback and the loop below, so one Ctrl+C leads to one StopRun().
    bool stopAsked = false;
    SetPumpCallback([&] {
        // The thread is compared first, so a call from another thread returns before it reads
        // stopAsked.
        if (std::this_thread::get_id() != mainThread || !g_interrupts || stopAsked) return;
        // Set before StopRun(), so that a pump call made while stopping can't enter this branch
        // again.
        stopAsked = true;
        std::printf("interrupted: stopping the instrument\n");
        run.StopRun();
    });
    StatusPrinter status;
    // Only shows things; Next and Stop events are acted on in the loop, after the whole batch is
    // printed.
    auto print = [&](const std::deque<RunEvents::Event>& list) {
        for (const RunEvents::Event& e : list) {
            if (e.kind == RunEvents::Kind::Line && !e.text.empty()) std::printf("  %s\n", e.text.c_str());
            if (e.kind == RunEvents::Kind::Refresh) status.show(run.Display().status);
        }
        std::fflush(stdout);
    };
    clock.sleepMs(250);
    run.StartWorker();
    // When the start fails the loop is skipped, but the clean-up and the result lines below still
    // run.
    bool ok = run.Start();
    while (ok) {
        const std::deque<RunEvents::Event> list = events.wait(200);
        print(list);
        for (const RunEvents::Event& e : list) {
            // After a Ctrl+C a waiting next phase is not begun.
            if (e.kind == RunEvents::Kind::Next && !g_interrupts) run.NextPhase();
            if (e.kind == RunEvents::Kind::Stop) run.StopRun();
        }
        // Catches the interrupts that the pump callback didn't see because nothing was pumping.
        if (g_interrupts && !stopAsked) {
            stopAsked = true;
            std::printf("interrupted: stopping the instrument\n");
            run.StopRun();
        }
        // Both must be false: a phase that is still starting doesn't count as the end of the run.
        if (!run.Running() && !run.Starting()) break;
    }
    run.StopWorker();
    // The callback refers to local variables of this function, so it must not outlive them.
    SetPumpCallback({});
    SetRunTraceSink({});
    // With the worker stopped, this shows what it had queued after the loop's last wait.
    print(events.wait(0));

    const std::vector<DegaussPhaseResult> results = run.Results();
    const std::size_t phases = run.ThreePhase() ? 3 : 1;
    // A three-phase run that ended after phase A has one result instead of 3 and so fails here,
    // even if that phase completed. An interrupted run fails whatever its results say.
    bool all = results.size() == phases && !g_interrupts;
    for (const DegaussPhaseResult& r : results) {
        std::printf("phase %c: %s\n", r.phase, r.completed ? "completed" : r.failure.c_str());
        all = all && r.completed;
    }
    if (!all) std::fprintf(stderr, "kora run degauss: not every phase completed\n");
    return all ? 0 : 1;
}
