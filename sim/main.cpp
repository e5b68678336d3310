// kora-sim: a simulated instrument on a pseudo-terminal, for demonstrations, training and tests
// without hardware. Prints the slave device path and runs until SIGINT or SIGTERM.
#include "SimPty.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void Usage(FILE* out) {
    std::fprintf(
        out,
        "usage: kora-sim [--model MODEL] [--baud 115200|19200] [--link PATH] [--tests N]\n"
        "                [--seed N] [--speed X] [--pace] [--trace] [--sleep-after S] [--fault FAULT]...\n"
        "  --model   KORA-10 (default), KORA-40, DRX-20, DRX-203, DRX-403, HPZ10P, HPZ40P, HPZ10PS2\n"
        "  --baud    the only rate at which the instrument answers (default 115200), 8N1 only\n"
        "  --link    also make PATH a symbolic link to the pseudo-terminal\n"
        "  --tests   number of tests stored in the instrument (default 12)\n"
        "  --seed    variation of the simulated transformer and readings (default 1)\n"
        "  --speed   run the instrument's time X times faster (default 1)\n"
        "  --pace    send at the wire speed of the baud rate\n"
        "  --trace   print every byte received and sent on stderr\n"
        "  --sleep-after  seconds without a command before the instrument sleeps and hears only\n"
        "            the wake-up B (default 30; 0: never); wall-clock seconds, whatever --speed says\n"
        "  --fault   no-reply=CMDS | garbage=CMDS | refuse=CMDS | not-loaded | slow=MS |\n"
        "            nul[=CMDS] | long=N[:CMDS] | cut | drop | degauss=could-not|timeout |\n"
        "            no-ready | discharge=S | drop-run=S\n"
        "            CMDS: commands separated by commas (B,W,d,L,r,R,l,i,t,P,g,T314,T) or *;\n"
        "            nul and long also take Y (a running test's status lines) and never touch DONE;\n"
        "            no-ready: a dynamic test never reports READY; discharge=S: a demagnetisation's\n"
        "            discharge lasts S seconds; drop-run=S: the link goes away S s into a test\n");
}

// Makes logged bytes readable on one line of the terminal: CR and LF become \r and \n, other bytes
// outside printable ASCII become \xNN. Reading them as unsigned char keeps a byte such as 0xFF
// from being sign-extended to a negative number, which would print as more than two hex digits.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        // The length is that of the escaped text, tested after each byte, so an escape is never
        // cut in half and the text can pass 200 by a few characters before the dots.
        if (out.size() > 200) {
            out += "...";
            break;
        }
    }
    return out;
}

// Prints the log entries added since the last call. `shown` belongs to the caller and counts the
// entries already printed; it moves on with each line, so nothing appears twice.
void Trace(const SimInstrument& sim, std::size_t& shown) {
    const std::vector<SimLogEntry> log = sim.log();
    // Indexed by the integer value of SimEvent, so the texts must stay in the order of that enum,
    // and a new event needs its text here.
    static const char* const names[] = {"PC >", "   < ", "armed", "cancel", "GARBLED", "LINK DOWN", "note"};
    for (; shown < log.size(); ++shown) {
        const SimLogEntry& e = log[shown];
        std::fprintf(stderr, "%8lld %-9s %s\n", static_cast<long long>(e.timeMs),
                     names[static_cast<int>(e.event)], Printable(e.bytes).c_str());
    }
}

} // namespace

// Reads the options first and returns 2 at the first bad one, before a terminal exists. Then it
// starts the instrument on its pseudo-terminal, prints the path and waits in a loop for a signal
// or the end of the link. A failed start returns 1; both ways out of the loop return 0.
int main(int argc, char** argv) {
    SimOptions options;
    std::string link;
    double speed = 1.0;
    bool pace = false, trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option. It must be called just once per option. With nothing left it ends
        // the program with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kora-sim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--model") {
            options.model = value();
            if (!IsKnownSimModel(options.model)) {
                std::fprintf(stderr, "kora-sim: unknown model %s\n", options.model.c_str());
                return 2;
            }
        } else if (arg == "--baud") {
            options.baud = std::atoi(value().c_str());
            // Text that is not a number comes out of atoi as 0 and is refused here too.
            if (options.baud != 115200 && options.baud != 19200) {
                std::fprintf(stderr, "kora-sim: the baud rate must be 115200 or 19200\n");
                return 2;
            }
        } else if (arg == "--link") {
            link = value();
        } else if (arg == "--tests") {
            options.numTests = std::atoi(value().c_str());
            if (options.numTests < 0 || options.numTests > 9999) {
                std::fprintf(stderr, "kora-sim: --tests takes 0 to 9999\n");
                return 2;
            }
        } else if (arg == "--seed") {
            options.seed = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (arg == "--speed") {
            speed = std::atof(value().c_str());
            // Written as a negated comparison so that NaN, which atof can return, is refused along
            // with 0 and negative values.
            if (!(speed > 0)) {
                std::fprintf(stderr, "kora-sim: --speed must be above 0\n");
                return 2;
            }
        } else if (arg == "--sleep-after") {
            const std::string v = value();
            char* end = nullptr;
            const long seconds = std::strtol(v.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so anything left at `end` means
            // trailing text such as "30s". An empty value leaves nothing behind and would pass as
            // 0, which means never sleep; hence its own test.
            if (v.empty() || *end || seconds < 0 || seconds > 86400) {
                std::fprintf(stderr, "kora-sim: --sleep-after takes 0 to 86400 seconds\n");
                return 2;
            }
            options.sleepAfterSec = static_cast<int>(seconds);
        } else if (arg == "--pace") {
            pace = true;
        } else if (arg == "--trace") {
            trace = true;
        } else if (arg == "--fault") {
            const std::string f = value();
            // Every --fault is parsed into the same options.faults, which lets the option be
            // repeated to combine faults.
            if (!ParseSimFault(f, options.faults)) {
                std::fprintf(stderr, "kora-sim: unknown fault %s\n", f.c_str());
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            // Help that was asked for goes to stdout with status 0; after an unknown option the
            // same text goes to stderr with status 2.
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kora-sim: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }

    // The idle time before sleep is the operator's wait, not the instrument's work: a faster
    // instrument must not doze off between two commands of one download.
    if (speed > 1) options.sleepAfterSec = static_cast<int>(std::min(options.sleepAfterSec * speed, 2.0e9));

    // The signals are taken with sigtimedwait; block them before the transport thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits the mask of the thread that creates it. Blocked everywhere, a SIGINT
    // stays pending until sigtimedwait collects it, instead of killing the process before
    // pty.stop() has run.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // The speed acts through the clock, which is why the sleep time was multiplied above: at
    // --speed 10, 30 s of waiting are 300 s on the instrument's clock.
    auto sim = std::make_shared<SimInstrument>(options, std::make_shared<SteadySimClock>(speed));
    SimPty pty(sim);
    pty.setPaceAtWireSpeed(pace);
    const std::string path = pty.start(link);
    if (path.empty()) {
        std::fprintf(stderr, "kora-sim: %s\n", pty.error().c_str());
        return 1;
    }
    // Only the path goes to stdout, so a script can read it as the first line. The flush is needed
    // because stdout into a pipe is buffered and the program keeps running; the reader would wait
    // in vain.
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "kora-sim: %s at %d baud on %s%s%s\n", sim->versionText().c_str(), options.baud,
                 path.c_str(), link.empty() ? "" : " (link ", link.empty() ? "" : (link + ")").c_str());

    std::size_t shown = 0;
    const timespec slice{0, 200 * 1000 * 1000};
    for (;;) {
        // Returns the signal's number, or -1 when the 200 ms slice runs out, so the trace and the
        // link are looked at about five times a second.
        const int sig = sigtimedwait(&signals, nullptr, &slice);
        // Comes before the tests that leave the loop, so what was logged up to the signal is still
        // printed.
        if (trace) Trace(*sim, shown);
        if (sig == SIGINT || sig == SIGTERM) break;
        if (!pty.isRunning()) {
            std::fprintf(stderr, "kora-sim: the link went away\n");
            break;
        }
    }
    pty.stop();
    return 0;
}
