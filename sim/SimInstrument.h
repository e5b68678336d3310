#pragma once
// The instrument's side of the link, without any transport: bytes from the PC go in through
// receive(), bytes for the PC come out through the SimOutput sink. SimPty puts it on a
// pseudo-terminal, SimHidDevice behind the HidDevice interface.
//
// How the PC side uses it in its tests (in-process, no sleeping):
//
//   auto clock = std::make_shared<ManualSimClock>();
//   SimOptions opt;
//   opt.model = "DRX-403";
//   auto sim = std::make_shared<SimInstrument>(opt, clock);
//
//   // USB: the link under test opens the device through the backend.
//   SimHidBackend backend;
//   backend.addDevice(sim);                 // vendor/product ids and report lengths in SimHidOptions
//   CHidLink link(backend, ...);            // enumerate(), open(path), startRead(), waitRead() ...
//   // A waiting read (waitRead) lets virtual time pass on a ManualSimClock instead of sleeping, so a
//   // running test's status lines arrive as the PC waits for them.
//
//   // Serial: a real pseudo-terminal; the line's baud rate must equal opt.baud.
//   SimPty pty(sim);
//   std::string dev = pty.start();          // "/dev/pts/N"; open it with termios like a COM port
//   ...
//   pty.stop();
//
//   // Afterwards: exactly what the PC sent.
//   EXPECT_EQ(sim->received(), "Wi0at03T314Y");
//   EXPECT_EQ(sim->commands(), (std::vector<std::string>{"W", "i0a", "t03", "T314", "Y"}));
//
// Faults can be switched at any moment with setFaults(); the log (log(), received(), sent())
// records every byte both ways, reads armed and cancelled on the HID device, bytes garbled by a
// wrong baud rate, and the link going away.
//
// What the instrument says (lines end with CR LF; bulk data end with CR LF "DONE" CR LF):
//   "B"/"B\r"  "OK\r\n" (exactly 4 bytes); it also wakes an instrument that fell asleep
//   "W"        version, e.g. "DRX-403 V3.05"
//   "d"        per test "#n", "MM/DD/YY hh:mm:ss", the type line (not on HPZ), COMPANY=, STATION=,
//              CIRCUIT=, TESTS=, MFR=, MODEL=, SN=, KVA=, OPERATOR= (HPZ: KNEE=), an empty line;
//              then "DONE"
//   "L%03d"    "TEST 007 LOADED" / "TEST 999 NOT FOUND"
//   "r" / "R"  the selected stored test (used up by the request), else the test just run; HPZ10PS2
//              as hexadecimal text, HPZ10P/HPZ40P as key=value text; "l" the drying-run log (hex)
//   "i", "t", "P", "g"   an empty line, or a refusal text
//   "T314"     "START TEST - ARE YOU SURE", or "DISCHARGING", "NO TEST TYPE", "NO CURRENT SET" ...
//   "Y"        starts the test; static: "XFMR CHARGE" x3, "CALIBRATING" x2, "FULL CURRENT SURE?"
//              (answer "Y" within 20 s, else "TEST ABORTED", "DONE"), then each second "I=%X",
//              "RES_1=%X" (.. "RES_3"), "T=hh:mm:ss"; dynamic: charge, "CALIBRATING", "I=%X",
//              "READY" every 2 s until "G" (or "U"/"D"), then "T=%d" each second and "DONE" at
//              the record length (120 s at 2000/s, 240 s at 1000/s or on DRX); demagnetisation:
//              charge, "DEGAUSS STEP n ...", "COMPLETE" (or "COULD NOT DEGAUSS", "DEGAUSS TIMED
//              OUT"), then 6 s of silence while it discharges ("T314" meanwhile: "DISCHARGING")
//   "S" (KORA, DRX)  "TEST STOPPED", then silence    escape (HPZ)  stops without a reply
//   "T" (HPZ)  starts a static test at once (no confirmation)
//   "U", "D"   one tap operation (4.6 s of motor, the diverter at 3.9 s); "O" ends automatic tap
//              control ("P%x%x"). None of them is answered.
//
// Thread safety: every public member may be called from any thread. The sink is called with the
// instrument's lock held and must not call back into the instrument.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Time. The instrument schedules its status lines and slow bytes on a clock; tests use a virtual
// clock that they (or a waiting HID read) move forward, the pseudo-terminal runs in real time.
class SimClock {
public:
    virtual ~SimClock() = default;
    virtual int64_t nowMs() const = 0;
    // A virtual clock jumps instead of sleeping: transports ask before they block.
    virtual bool isVirtual() const { return false; }
    // Moves a virtual clock forward by ms (no effect on a real clock).
    virtual void advance(int64_t ms) { (void)ms; }
};

// Monotonic time since construction; speed > 1 runs the instrument's time faster (demonstrations
// of a 240 s dynamic test, for example).
class SteadySimClock : public SimClock {
public:
    explicit SteadySimClock(double speed = 1.0);
    int64_t nowMs() const override;

private:
    double m_speed;
    int64_t m_startNs;
};

class ManualSimClock : public SimClock {
public:
    int64_t nowMs() const override { return m_now.load(); }
    bool isVirtual() const override { return true; }
    void advance(int64_t ms) override { m_now.fetch_add(ms > 0 ? ms : 0); }

private:
    std::atomic<int64_t> m_now{0};
};

// ---------------------------------------------------------------------------------------------
// Fault injection. Command selectors name commands by their letters as the instrument parses
// them: "B", "W", "d", "L", "r", "R", "l", "i", "t", "P", "g", "T314", "T" (HPZ start), or "*"
// for every command; several are separated by commas ("i,t"). Empty means none.
struct SimFaults {
    std::string noReply;             // the command is taken but never answered
    std::string garbage;             // the reply is replaced by a line of binary garbage
    std::string refuse;              // the reply is a refusal text ("ERR 07 COMMAND NOT ACCEPTED")
    bool selectionNotLoaded = false; // "L%03d" answers "TEST %03d NOT LOADED"
    int slowByteMs = 0;              // every byte sent leaves this many ms after the previous one
    // Damaged reply lines, for the commands named ("Y" names a running test's status lines). The
    // end mark "DONE" and empty lines are never damaged: a directory of long lines still ends.
    std::string nulLines;       // these lines carry a NUL byte inside the text
    int longLines = 0;          // these lines are padded with '*' to this many characters
    std::string longFor = "*";  // the commands whose lines longLines pads
    bool cutTransfer = false;   // a bulk transfer stops halfway, without the end mark
    bool dropLink = false;      // the link goes away halfway through a bulk transfer
    std::string degaussFailure; // "" succeeds, "could-not" or "timeout": demagnetisation fails
    // Faults of the runs started from the PC (SimRunFaults.cpp).
    bool noReady = false; // a dynamic test keeps charging and never reports READY
    int dischargeSec = 0; // the discharge after a demagnetisation lasts this long (0: 6 s)
    int dropRunSec = 0;   // the link goes away this many seconds into a running test (0: never)
};

// Parses one --fault argument into `faults`: "no-reply=W", "garbage=*", "refuse=i,t",
// "not-loaded", "slow=20", "nul=d" ("nul" alone: every command), "long=258:d" ("long=300": every
// command), "cut", "drop", "degauss=could-not", "no-ready", "discharge=30", "drop-run=5". False
// with an unknown name or value.
bool ParseSimFault(const std::string& text, SimFaults& faults);

// ---------------------------------------------------------------------------------------------
struct SimOptions {
    // "KORA-10", "KORA-40", "DRX-20", "DRX-203", "DRX-403", "HPZ10P", "HPZ40P", "HPZ10PS2".
    std::string model = "KORA-10";
    int baud = 115200;     // 115200 or 19200: the only rate at which the serial line answers
    int numTests = 12;     // stored tests in memory (any count, also above 100)
    bool dryingLog = true; // KORA and DRX keep a drying-run log ("l")
    uint32_t seed = 1;     // the physical model's variations (noise, winding values)
    // Seconds without a byte from the PC (and no test running, nothing to send) after which the
    // instrument sleeps; asleep it ignores everything but the wake-up "B". 0: it never sleeps.
    int sleepAfterSec = 30;
    SimFaults faults;
};

// Models the instrument can be; IsKnownSimModel checks an option value.
const std::vector<std::string>& SimModels();
bool IsKnownSimModel(const std::string& model);

// ---------------------------------------------------------------------------------------------
// How instrument output leaves. A line is one reply or status line with its CR LF; bulk is a
// stored test or a log with its end mark (the HID device fills whole reports with it), BulkEnd its
// last piece; raw is the 4-byte wake-up reply.
enum class SimChunkKind { Line, Bulk, BulkEnd, Raw };

struct SimOutput {
    std::function<void(const std::string& bytes, SimChunkKind kind)> send;
    std::function<void()> dropLink; // the link goes away (the pty closes, the HID device unplugs)
};

enum class SimEvent {
    Received,      // bytes from the PC, as the transport delivered them
    Sent,          // bytes to the PC
    ReadArmed,     // HID: the PC started a report read
    ReadCancelled, // HID: the PC gave up its armed read
    Garbled,       // serial: bytes at a baud rate the instrument does not use (not understood)
    LinkDropped,   // the link went away
    Note,          // anything else worth knowing: an unknown byte, a malformed report ...
};

struct SimLogEntry {
    int64_t timeMs = 0;
    SimEvent event = SimEvent::Note;
    std::string bytes; // the bytes, or the text of a note
};

// What the instrument holds in memory: one row per stored test, in directory order.
struct SimStoredTestInfo {
    int number = 0;
    unsigned typeCode = 0; // the family's type code written into the image
    bool dynamic = false;
    std::string typeText; // the directory's type line
};

class SimModel;   // the physical model and the stored tests (SimModel.h)
class SimSession; // the command interpreter (private)

class SimInstrument {
public:
    explicit SimInstrument(SimOptions options = {}, std::shared_ptr<SimClock> clock = nullptr);
    ~SimInstrument();
    SimInstrument(const SimInstrument&) = delete;
    SimInstrument& operator=(const SimInstrument&) = delete;

    // ---- the link
    // The transport that owns the output; clearOutput(owner) lets go only when that owner still
    // holds it (a device handle opened anew before the old one is closed keeps the output).
    void setOutput(SimOutput output, const void* owner = nullptr);
    void clearOutput(const void* owner);
    void receive(const uint8_t* data, std::size_t length);
    void receive(std::string_view bytes) {
        receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Sends whatever has become due on the clock (status lines of a running test, slow bytes).
    void tick();
    // Clock time of the next scheduled output, or -1 when nothing is scheduled.
    int64_t nextDueMs() const;
    // Transports add their own events (ReadArmed, Garbled, LinkDropped, Note) to the log.
    void logEvent(SimEvent event, std::string bytes);

    // ---- faults, changeable at any time
    void setFaults(const SimFaults& faults);
    SimFaults faults() const;

    // ---- the log
    std::vector<SimLogEntry> log() const;
    std::string received() const;              // every byte received, concatenated
    std::string sent() const;                  // every byte sent, concatenated
    std::vector<std::string> commands() const; // the commands as parsed, in order
    void clearLog();

    // ---- state, for tests
    const SimOptions& options() const { return m_options; }
    std::shared_ptr<SimClock> clock() const { return m_clock; }
    std::string versionText() const; // the reply to "W" (at most 18 characters)
    std::vector<SimStoredTestInfo> storedTests() const;
    // The bytes "r"/"R" sends for a stored test, without the end mark (hexadecimal text for the
    // HPZ10PS2, key=value text for the series-1 HPZ meters); empty when there is no such test.
    std::string transferData(int number) const;
    std::string dryingLogData() const; // what "l" sends, without the end mark
    std::string lastRunData() const;   // the test just run, as "r" sends it; empty if none
    int tapPosition() const;           // 0 neutral, > 0 raise side, < 0 lower side
    bool running() const;              // a test started with "Y" (or "T") is running
    bool asleep() const;               // asleep after sleepAfterSec idle seconds (as of now)
    bool discharging() const;

private:
    SimOptions m_options;
    std::shared_ptr<SimClock> m_clock;
    mutable std::mutex m_mutex;
    const void* m_outputOwner = nullptr;
    std::unique_ptr<SimSession> m_session;
};
