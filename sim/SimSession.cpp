/*
 * Acts out a transformer test instrument on a serial line, driven by the bytes it receives and the
 * time its clock reports. receive() collects bytes, parse() cuts them into commands, and command()
 * changes the state or queues a reply, while advance() brings a running test and the tap drive up
 * to the present. Output from both paths waits in m_out, which flush() empties from the front as
 * entries fall due, so replies leave in the order they were queued. Nothing moves between calls:
 * the owner has to call tick(), and nextDueMs() tells it when.
 */
#include "SimSession.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int64_t kPartialCommandMs = 1000; // a command cut short is forgotten after this
// How long the full-current question waits for a "Y" before the run is aborted.
constexpr int64_t kConfirmTimeoutMs = 20000;
constexpr int64_t kStaticMaxMs = 2 * 3600 * 1000;
constexpr int64_t kDischargeMs = 1000;
constexpr int kDegaussSteps = 8;
// The leading line break puts DONE on a line of its own even when the data before it does not end
// with one.
const char kEndMark[] = "\r\nDONE\r\n";
// A refusal under every rule the PC judges replies by: text where an empty line is expected, no
// "SURE" to "T314", and "NOT" in the reply to a selection.
const char kRefusal[] = "ERR 07 COMMAND NOT ACCEPTED";
const char kGarbage[] = "\xFF\xFE\x80\x9F\x01\xC3\x7F\xAA\x55\xF0\x8D\x02";

// The caller makes sure that from + count does not pass the end of s; parse() does so by waiting
// for the whole command first.
bool AllOf(const std::string& s, std::size_t from, std::size_t count, int (*pred)(int)) {
    for (std::size_t i = from; i < from + count; ++i)
        if (!pred(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The format must hold exactly one long long conversion, such as %03lld or %llX; text beyond 63
// characters is cut.
std::string Format(const char* fmt, long long a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

} // namespace

SimSession::SimSession(const SimOptions& options, SimClock& clock)
    : m_faults(options.faults), m_model(options), m_options(options), m_clock(clock),
      m_lastHeard(clock.nowMs()) {}

// Stamped with the clock's time at the call, which for sent bytes can be later than the time they
// were due.
void SimSession::logEvent(SimEvent event, std::string bytes) {
    m_log.push_back({m_clock.nowMs(), event, std::move(bytes)});
}

// ---------------------------------------------------------------------------------------------
// Input

void SimSession::receive(const uint8_t* data, std::size_t length) {
    if (length == 0) return;
    const int64_t now = m_clock.nowMs();
    logEvent(SimEvent::Received, std::string(reinterpret_cast<const char*>(data), length));
    // Time catches up before the new bytes are looked at: status lines or a run's end already due
    // are settled first, so the command meets the state the instrument has at this moment.
    advance(now);
    updateSleep(now);
    if (m_asleep) {
        // Only the bytes after the unheard ones reach the parser, although the log entry above
        // holds all of them.
        const std::size_t unheard = unheardWhileAsleep(data, length, now);
        data += unheard;
        length -= unheard;
        if (length == 0) return;
    }
    m_lastHeard = now;
    // The age counts from the first byte of a command, so a trickle cannot keep a partial one
    // alive: with "L" at 0 ms and "0" at 900 ms, both are dropped by the first tick after 1000 ms.
    if (m_in.empty()) m_inSince = now;
    m_in.append(reinterpret_cast<const char*>(data), length);
    parse();
    flush();
}

void SimSession::tick() {
    const int64_t now = m_clock.nowMs();
    if (!m_in.empty() && now - m_inSince > kPartialCommandMs) {
        logEvent(SimEvent::Note, "incomplete command dropped: " + m_in);
        m_in.clear();
    }
    advance(now);
    flush();
    updateSleep(now);
}

// Returns the earliest time at which tick() has something to do, or -1 when nothing is waiting.
// The time may already have passed, for instance right after startRun(), and then a tick is due at
// once.
int64_t SimSession::nextDueMs() const {
    int64_t next = -1;
    auto consider = [&](int64_t t) {
        if (t >= 0 && (next < 0 || t < next)) next = t;
    };
    if (!m_out.empty()) consider(m_out.front().due);
    if (m_run != RunKind::None) consider(m_nextEvent);
    // A tap operation has two moments of interest: the switching, where the position changes, and
    // the end of the motor run, where the drive is free again.
    if (m_motorStart >= 0)
        consider(m_motorApplied
                     ? m_motorStart + static_cast<int64_t>(kMotorRunSec * 1000)
                     : m_motorStart + static_cast<int64_t>((kDiverterSec + kTransitionSec) * 1000));
    if (m_autoDirection != 0 && m_run == RunKind::Dynamic && m_stage == Stage::Capture && m_motorStart < 0)
        consider(m_nextAutoOp); // a busy drive is waited for through its own end above
    // tick() drops a partial command only when its age exceeds the limit, so without the extra
    // millisecond a caller waking exactly on time would find nothing to do.
    if (!m_in.empty()) consider(m_inSince + kPartialCommandMs + 1);
    return next;
}

// Commands have no terminator: each is recognised by its letter and a fixed number of characters.
void SimSession::parse() {
    // Each pass removes at least one byte or returns to wait for more, so the loop ends on any
    // input.
    while (!m_in.empty()) {
        const char c = m_in[0];
        // Length of the whole command, its letter included: "L012" needs 4.
        std::size_t need = 1;
        std::string key(1, c);
        bool digits = false, hex = false;
        switch (c) {
        case '\r':
        case '\n': // the CR of "B\r", or line ends a terminal adds
            m_in.erase(0, 1);
            continue;
        case 'B':
        case 'W':
        case 'd':
        case 'r':
        case 'R':
        case 'l':
        case 'Y':
        case 'U':
        case 'D':
        case 'O':
        case 'G':
        case 'S':
        case 27:
            break;
        case 'L':
            need = 4;
            digits = true;
            break;
        case 't':
            need = 3;
            digits = true;
            break;
        case 'i':
        case 'P':
        case 'g':
            need = 3;
            hex = true;
            break;
        case 'T':
            // On HPZ models "T" is a complete command by itself; elsewhere it has to grow into
            // "T314".
            if (!isHpz()) {
                need = 4;
                key = "T314";
                if (m_in.size() >= 4 && m_in.compare(0, 4, "T314") != 0) {
                    logEvent(SimEvent::Note, "unknown command: " + m_in.substr(0, 4));
                    m_in.erase(0, 1);
                    continue;
                }
                // A short buffer is kept only while it can still become "T314": "T3" waits, "TB"
                // loses its "T" at once and the "B" is then read as a command.
                if (m_in.size() < 4 && std::string("T314").compare(0, m_in.size(), m_in) != 0) {
                    logEvent(SimEvent::Note, "unknown command: " + m_in);
                    m_in.erase(0, 1);
                    continue;
                }
            }
            break;
        default:
            logEvent(SimEvent::Note, "unknown byte " + Format("0x%02llx", static_cast<unsigned char>(c)));
            m_in.erase(0, 1);
            continue;
        }
        if (m_in.size() < need) return; // the rest has not arrived yet
        if ((digits && !AllOf(m_in, 1, need - 1, isdigit)) || (hex && !AllOf(m_in, 1, need - 1, isxdigit))) {
            logEvent(SimEvent::Note, "malformed command: " + m_in.substr(0, need));
            // Only the letter is dropped and the rest is read again, so a good command behind a
            // broken one survives: "tBW" loses the "t", then runs "B" and "W".
            m_in.erase(0, 1);
            continue;
        }
        // Numbers of stored tests and test types may have more digits when they arrived together.
        if (digits)
            while (need < m_in.size() && need < 8 && std::isdigit(static_cast<unsigned char>(m_in[need])))
                ++need;
        const std::string text = m_in.substr(0, need);
        m_in.erase(0, need);
        // Bytes left in the buffer belong to a new command, whose time limit starts here.
        m_inSince = m_clock.nowMs();
        command(key, text);
    }
}

// The selector is a comma-separated list of command keys, with "*" matching any key. "L,T314" is
// compared as "L" and then "T314"; blanks are not trimmed, so "L, B" does not match "B". An empty
// selector matches nothing.
bool SimSession::faultHits(const std::string& selector, const std::string& key) const {
    if (selector.empty()) return false;
    std::size_t start = 0;
    while (start <= selector.size()) {
        std::size_t comma = selector.find(',', start);
        if (comma == std::string::npos) comma = selector.size();
        const std::string item = selector.substr(start, comma - start);
        if (item == "*" || item == key) return true;
        start = comma + 1;
    }
    return false;
}

// The parser accepts letters whatever the model is, so a command foreign to the model is consumed
// at its full length and turned away here.
bool SimSession::supported(const std::string& key) const {
    if (key == "B" || key == "W" || key == "d" || key == "L" || key == "Y" || key == "l") return true;
    if (isHpz()) return key == "R" || key == "T" || key == "\x1b";
    if (key == "g") return isDrx();
    return key == "r" || key == "i" || key == "t" || key == "P" || key == "T314" || key == "U" ||
           key == "D" || key == "O" || key == "G" || key == "S";
}

void SimSession::command(const std::string& key, const std::string& text) {
    m_commands.push_back(text);
    // line() picks its damage faults by this key, so it has to be set before the first reply.
    m_lineKey = key;
    const int64_t now = m_clock.nowMs();
    const bool isSetting = key == "i" || key == "t" || key == "P" || key == "g" || key == "T314";
    // Only settings get a text reply here; other unsupported commands are met with silence and a
    // log entry.
    if (!supported(key)) {
        logEvent(SimEvent::Note, "command not supported by " + m_model.model() + ": " + text);
        if (isSetting) line("INVALID COMMAND");
        return;
    }
    // Faults apply only to commands that reply directly. Refusal is tried before garbage, and both
    // skip the command's effect.
    const bool answers = isSetting || key == "B" || key == "W" || key == "d" || key == "L" || key == "r" ||
                         key == "R" || key == "l";
    if (answers && faultHits(m_faults.refuse, key)) {
        line(kRefusal);
        return;
    }
    if (answers && faultHits(m_faults.garbage, key)) {
        schedule(std::string(kGarbage) + "\r\n", SimChunkKind::Line, now);
        return;
    }
    // Unlike a refusal, a missing reply leaves the effect in place: a muted "i0A" still sets 10 A.
    // The flag is cleared at the end, or the status lines of a run would be swallowed too.
    m_mute = answers && faultHits(m_faults.noReply, key);

    if (key == "B") {
        // Sent without line(), so the padding and NUL faults do not touch it.
        if (!m_mute) schedule("OK\r\n", SimChunkKind::Raw, now); // exactly 4 bytes
    } else if (key == "W") {
        line(m_model.versionText());
    } else if (key == "d") {
        for (const std::string& l : m_model.directoryLines())
            line(l);
    } else if (key == "L") {
        const int n = std::atoi(text.c_str() + 1);
        // Neither this fault nor an unknown number clears an earlier selection; only a transfer
        // does that.
        if (m_faults.selectionNotLoaded)
            line(Format("TEST %03lld NOT LOADED", n));
        else if (m_model.hasTest(n)) {
            m_selected = n;
            line(Format("TEST %03lld LOADED", n));
        } else
            line(Format("TEST %03lld NOT FOUND", n));
    } else if (key == "r" || key == "R") {
        // The selected stored test, or else the test just run; the selection is used up.
        const std::string data = m_selected ? m_model.transferData(m_selected) : m_lastRun;
        m_selected = 0;
        bulk(data);
    } else if (key == "l") {
        bulk(m_model.dryingLogData());
    } else if (key == "i") {
        // Two hex digits, whole amperes: "i0A" asks for 10 A.
        const int amps = static_cast<int>(std::strtol(text.c_str() + 1, nullptr, 16));
        const bool ok = !running() && amps >= 1 && amps <= m_model.maxCurrent();
        if (ok) m_amps = amps;
        setting(ok, running() ? "TEST IN PROGRESS" : "CURRENT OUT OF RANGE");
    } else if (key == "t") {
        const int code = std::atoi(text.c_str() + 1);
        bool valid = false;
        switch (m_model.family()) {
        case SimFamily::Kora:
            valid = code >= 1 && code <= 5;
            break;
        case SimFamily::Drx:
            valid = (code >= 1 && code <= 3) || code == 5 || code == 80;
            break;
        case SimFamily::Drx403:
            valid = (code >= 1 && code <= 6) || (code >= 41 && code <= 46) || (code >= 81 && code <= 86);
            break;
        default:
            break;
        }
        const bool ok = valid && !running();
        if (ok) {
            m_testCode = code;
            m_onSec = m_offSec = 0; // automatic tap control holds only when "P" follows this test type
        }
        setting(ok, running() ? "TEST IN PROGRESS" : "INVALID TEST TYPE");
    } else if (key == "P") {
        // One hex digit each for the on and off seconds, 1 to 15: "P5A" means 5 s on and 10 s off.
        // A zero in either place is refused and the earlier times stay.
        const int on = std::isdigit(static_cast<unsigned char>(text[1])) ? text[1] - '0'
                                                                         : std::tolower(text[1]) - 'a' + 10;
        const int off = std::isdigit(static_cast<unsigned char>(text[2])) ? text[2] - '0'
                                                                          : std::tolower(text[2]) - 'a' + 10;
        const bool ok = on >= 1 && off >= 1;
        if (ok) {
            m_onSec = on;
            m_offSec = off;
        }
        setting(ok, "INVALID TAP TIMES");
    } else if (key == "g") {
        // Tenths of an ampere in hex: "g32" is 50, that is 5.0 A. Only the five listed levels are
        // accepted.
        const int tenths = static_cast<int>(std::strtol(text.c_str() + 1, nullptr, 16));
        const bool ok = tenths == 5 || tenths == 10 || tenths == 20 || tenths == 50 || tenths == 100;
        if (ok) m_degaussTenths = tenths;
        setting(ok && !running(), "INVALID DEGAUSS CURRENT");
    } else if (key == "T314") {
        const bool degauss = m_testCode >= 80;
        const bool dynamic = runKindFor(m_testCode) == RunKind::Dynamic;
        // A demagnetisation has its own current from "g", and a dynamic test on a DRX may start
        // without "i"; other tests need a current first.
        const bool needsCurrent = !degauss && !(dynamic && isDrx());
        if (running())
            line("TEST IN PROGRESS");
        else if (discharging())
            line("DISCHARGING");
        else if (m_testCode < 0)
            line("NO TEST TYPE");
        else if (needsCurrent && m_amps == 0)
            line("NO CURRENT SET");
        else if (degauss && m_degaussTenths == 0)
            line("NO DEGAUSS CURRENT");
        else {
            m_askedSure = true;
            line("START TEST - ARE YOU SURE");
        }
    } else if (key == "Y") {
        // "Y" answers two different questions: the one before the start and, in a static test, the
        // one before full current. It gets no reply itself; the first status line comes with the
        // next advance().
        if (m_askedSure) {
            m_askedSure = false;
            startRun();
        } else if (m_run == RunKind::Static && m_stage == Stage::Confirm) {
            m_stage = Stage::Measure;
            // The displayed time starts at the confirmation. The first values follow a second
            // later, so they carry T=00:00:01.
            m_stageStart = now;
            m_settleFrom = now;
            m_settleExcess = 0.35;
            m_counter = 0;
            m_nextEvent = now + 1000;
        } else {
            logEvent(SimEvent::Note, "Y without a question");
        }
    } else if (key == "T") { // HPZ: start a static test at once
        if (!running()) {
            m_testCode = 1;
            m_amps = m_model.maxCurrent();
            startRun();
        }
    } else if (key == "S") {
        if (running()) stopRun("TEST STOPPED"); // the PC reads and discards lines after "S"
    } else if (key == "\x1b") {
        if (running()) stopRun(nullptr); // nothing is read after the escape byte: no line
    } else {
        tapCommand(key[0]);
    }
    m_mute = false;
    flush();
}

// An empty line is the sign of acceptance; a refusal is a line with text.
void SimSession::setting(bool accepted, const std::string& refusal) {
    line(accepted ? std::string() : refusal);
}

void SimSession::bulk(const std::string& data) {
    if (m_mute) return;
    const int64_t now = m_clock.nowMs();
    // Both faults send the first half of the data without the end mark. For a dropped link, an
    // entry without bytes follows, due no earlier than the last byte, so the half still gets out
    // before the link goes.
    if (m_faults.cutTransfer || m_faults.dropLink) {
        schedule(data.substr(0, data.size() / 2), SimChunkKind::Bulk, now);
        if (m_faults.dropLink) {
            Pending drop{std::max(now, m_lastDue), {}, SimChunkKind::Bulk};
            drop.dropLink = true;
            m_out.push_back(std::move(drop));
        }
        return;
    }
    schedule(data + kEndMark, SimChunkKind::Bulk, now);
}

// ---------------------------------------------------------------------------------------------
// Output

void SimSession::line(const std::string& text) {
    if (m_mute) return;
    std::string out = text;
    const bool damaged = !out.empty() && out != "DONE"; // the end mark always arrives whole
    // Pads the line up to longLines characters: with 40, "READY" gets 35 asterisks. Lines already
    // that long stay as they are, and empty lines are spared because they mean acceptance.
    if (damaged && m_faults.longLines > static_cast<int>(out.size()) &&
        faultHits(m_faults.longFor, m_lineKey))
        out.append(static_cast<std::size_t>(m_faults.longLines) - out.size(), '*');
    if (damaged && faultHits(m_faults.nulLines, m_lineKey)) {
        // A NUL where the text has its first blank (the PC reads it as a blank), else at the end.
        const std::size_t blank = out.find(' ');
        if (blank != std::string::npos)
            out[blank] = '\0';
        else
            out.push_back('\0');
    }
    schedule(out + "\r\n", SimChunkKind::Line, m_clock.nowMs());
}

void SimSession::schedule(std::string bytes, SimChunkKind kind, int64_t due) {
    // An empty entry would also make size() - 1 below wrap around to a huge number.
    if (bytes.empty()) return;
    // Nothing may be due before the last byte already queued. With 10 ms a byte and an idle line,
    // 4 bytes queued at 1000 are due at 1010 to 1040, and the next entry starts at 1050.
    due = std::max(due, m_lastDue);
    const int interval = std::max(0, m_faults.slowByteMs);
    if (interval > 0) due += interval;
    m_lastDue = due + static_cast<int64_t>(interval) * static_cast<int64_t>(bytes.size() - 1);
    m_out.push_back({due, std::move(bytes), kind, interval});
}

void SimSession::flush() {
    const int64_t now = m_clock.nowMs();
    while (!m_out.empty() && m_out.front().due <= now) {
        Pending& p = m_out.front();
        // Copied out because p refers into the queue and is gone after pop_front(), while the time
        // is still needed below.
        const int64_t due = p.due;
        // Whatever is queued behind the drop is lost with the link.
        if (p.dropLink) {
            m_out.clear();
            m_linkDown = true;
            logEvent(SimEvent::LinkDropped, {});
            if (m_output.dropLink) m_output.dropLink();
            return;
        }
        SimChunkKind kind = p.kind;
        std::string chunk;
        if (p.interval == 0) {
            chunk = std::move(p.bytes);
            m_out.pop_front();
            // An unpaced entry leaves in one piece, so its only chunk is also its last.
            if (kind == SimChunkKind::Bulk) kind = SimChunkKind::BulkEnd;
        } else {
            // Sends the bytes that have come due together: with the first due at 1010, 10 ms a
            // byte and the clock at 1025, k is 15 / 10 + 1 = 2, and the rest is next due at 1030.
            const std::size_t k = std::min<std::size_t>(
                p.bytes.size(), static_cast<std::size_t>((now - p.due) / p.interval) + 1);
            chunk = p.bytes.substr(0, k);
            p.bytes.erase(0, k);
            p.due += static_cast<int64_t>(k) * p.interval;
            if (p.bytes.empty()) {
                m_out.pop_front();
                if (kind == SimChunkKind::Bulk) kind = SimChunkKind::BulkEnd;
            }
        }
        m_lastSent = std::max(m_lastSent, due);
        logEvent(SimEvent::Sent, chunk);
        if (m_output.send) m_output.send(chunk, kind);
    }
}

// ---------------------------------------------------------------------------------------------
// Running tests

void SimSession::startRun() {
    const int64_t now = m_clock.nowMs();
    const int code = m_testCode;
    m_run = runKindFor(code);
    m_runCode = code;
    m_pressStepped = false;
    m_stage = Stage::Charge;
    m_runStart = m_stageStart = m_nextEvent = now;
    m_settleFrom = now;
    m_settleExcess = 0.35;
    m_counter = 0;
    m_autoDirection = 0;
    m_captureOps.clear();
}

void SimSession::stopRun(const char* text) {
    const int64_t now = m_clock.nowMs();
    // The recording has to be made while m_run and the capture data still describe this run; a
    // capture that is stopped early can be transferred like a full one.
    if (m_run == RunKind::Dynamic && m_stage == Stage::Capture) finishCapture(now);
    const bool degauss = m_run == RunKind::Degauss;
    m_run = RunKind::None;
    // No further automatic operation starts, but one under way is finished by updateTap(), which
    // works without a run too.
    m_autoDirection = 0;
    if (text) line(text);
    m_dischargeUntil = now + (degauss ? degaussDischargeMs() : kDischargeMs);
}

void SimSession::advance(int64_t now) {
    m_lineKey = isHpz() ? "T" : "Y"; // status lines belong to the command that started the test
    runFaults(now);
    updateTap(now);
    int guard = 0;
    // After a long gap the missed steps are made up one by one, each with its own time t rather
    // than the present. A step either ends the run or moves m_nextEvent on by at least a second;
    // the guard limits how many are made up in one call.
    while (m_run != RunKind::None && m_nextEvent <= now && guard++ < 100000) {
        const int64_t t = m_nextEvent;
        updateTap(t);
        switch (m_run) {
        case RunKind::Static:
            stepStatic(t);
            break;
        case RunKind::Dynamic:
            stepDynamic(t);
            break;
        case RunKind::Degauss:
            stepDegauss(t);
            break;
        case RunKind::None:
            break;
        }
    }
    // Automatic tap control during a capture: a motor pulse every on + off seconds.
    if (m_run == RunKind::Dynamic && m_stage == Stage::Capture && m_autoDirection != 0 &&
        now >= m_nextAutoOp && m_motorStart < 0) {
        m_nextAutoOp = std::max(m_nextAutoOp, m_motorFreeAt); // after an operation the operator started
        // The operation starts at its planned time, not when the call happened to come, so late
        // ticks do not stretch the rhythm.
        m_motorStart = m_nextAutoOp;
        m_motorDirection = m_autoDirection;
        m_motorApplied = false;
        m_captureOps.push_back({double(m_nextAutoOp - m_captureStart) / 1000.0, m_autoDirection});
        // With "P25" the period is 2 + 5 s = 7000 ms, unless the motor run plus half a second is
        // longer; the drive must be idle before the next operation.
        const int64_t period =
            std::max<int64_t>((m_onSec + m_offSec) * 1000, static_cast<int64_t>(kMotorRunSec * 1000) + 500);
        m_nextAutoOp += period;
        // If the call came late, the new operation may already have switched.
        updateTap(now);
    }
}

void SimSession::updateTap(int64_t now) {
    if (m_motorStart < 0) return;
    // The position changes partway through the motor run. Settling counts from that moment, even
    // if the clock is read later.
    const int64_t switched = m_motorStart + static_cast<int64_t>((kDiverterSec + kTransitionSec) * 1000);
    if (!m_motorApplied && now >= switched) {
        const int limit = m_model.transformer().numSteps;
        // At either end of the range the motor still runs, but the position stays at the limit.
        m_tapPosition = std::clamp(m_tapPosition + m_motorDirection, -limit, limit);
        m_motorApplied = true;
        m_settleFrom = switched;
        m_settleExcess = 0.04; // the step disturbs the current only a little
    }
    if (now >= m_motorStart + static_cast<int64_t>(kMotorRunSec * 1000)) {
        m_motorFreeAt = m_motorStart + static_cast<int64_t>(kMotorRunSec * 1000);
        m_motorStart = -1;
        m_motorDirection = 0;
    }
}

void SimSession::tapCommand(char c) {
    const int64_t now = m_clock.nowMs();
    if (c == 'O') {
        m_autoDirection = 0; // the drive finishes the operation it began, and starts no other
        // "O" stands for the released button: only after it, or a new run, does a raise or lower
        // command step the drive again.
        m_pressStepped = false;
        return;
    }
    // Falls through on purpose for "U" and "D": the command that begins the capture also makes its
    // first tap operation, timed at 0 s of the recording.
    if (m_run == RunKind::Dynamic && m_stage == Stage::Ready) {
        // Begin Capture: "G" alone, or the raise/lower command in latch mode.
        m_stage = Stage::Capture;
        m_captureStart = now;
        m_captureStartPosition = m_tapPosition;
        m_counter = 0;
        // Makes the first line of the capture, T=0, due at once.
        m_nextEvent = now;
        m_captureRate = isDrx() ? 83 : (m_runCode == 4 ? 2000 : 1000);
        m_captureSeconds = isDrx() ? 240 : (m_runCode == 4 ? 120 : 240);
    }
    if (c == 'G') return;
    const int direction = c == 'U' ? 1 : -1;
    if (m_run == RunKind::Dynamic && m_stage == Stage::Capture && m_onSec > 0 && m_autoDirection == 0) {
        // Automatic tap control: the first operation now, further ones every on + off seconds.
        m_autoDirection = direction;
        m_nextAutoOp = now;
        // The planned operation is due now, and advance() is what starts it.
        advance(now);
        return;
    }
    // The drive works step by step: one operation per press, however long the button is held
    // (the PC resends a held button's command), and none while it is busy.
    if (m_motorStart >= 0 || m_pressStepped) return;
    m_pressStepped = true;
    m_motorStart = now;
    m_motorDirection = direction;
    m_motorApplied = false;
    if (m_run == RunKind::Dynamic && m_stage == Stage::Capture)
        m_captureOps.push_back({double(now - m_captureStart) / 1000.0, direction});
}

// Value one measuring channel shows at this moment, in microohms: the model's resistance at the
// present tap position, still settling since the last disturbance, which is the start of current
// or a tap change.
double SimSession::liveResistance(int channel, int64_t now) const {
    const int pos = m_tapPosition;
    double r = 0;
    switch (m_model.family()) {
    case SimFamily::Kora:
        r = m_model.hvMicroOhm(channel, pos);
        break;
    case SimFamily::Drx:
        r = channel == 0 ? m_model.hvMicroOhm(0, pos) : m_model.lvMicroOhm(0);
        break;
    case SimFamily::Drx403: {
        const int code = m_runCode;
        if (code >= 4 && code <= 6) { // delta: between two terminals
            const int k = code - 4;
            // The pair measured goes round with the test type: type 5 gives k = 1, so a, b and c
            // are windings 1, 2 and 0.
            const double a = m_model.hvMicroOhm(k, pos), b = m_model.hvMicroOhm((k + 1) % 3, pos),
                         c = m_model.hvMicroOhm((k + 2) % 3, pos);
            // Winding a lies in parallel with b and c in series. Three windings of 300 give 300 *
            // 600 / 900 = 200.
            r = a * (b + c) / (a + b + c);
        } else {
            // Types 1 to 3 give windings 0 to 2; max() keeps the index from going negative.
            r = m_model.hvMicroOhm(std::max(0, code - 1) % 3, pos);
        }
        break;
    }
    default:
        r = m_model.hvMicroOhm(0, pos);
        break;
    }
    // A small steady wander of the last digits, as the instrument's averaging leaves it.
    const double wander = 1 + 0.00008 * std::sin(0.7 * m_counter + channel);
    return m_model.settling(r, double(now - m_settleFrom) / 1000.0, m_settleExcess) * wander;
}

// One second of charging the winding; after `seconds` of them the run moves on to `next`.
void SimSession::charge(int64_t t, int seconds, Stage next) {
    line("XFMR CHARGE");
    // With 3 seconds, lines go out at 0, 1 and 2 s and the next stage begins at 3 s. The counter
    // is handed on as zero, which the following stage relies on.
    if (++m_counter >= seconds) {
        m_stage = next;
        m_counter = 0;
    }
    m_nextEvent = t + 1000;
}

// Counted from the start of the run, charging takes 0 to 2 s and calibrating 3 and 4 s. At 5 s an
// HPZ shows its first values, at T=00:00:00, while the others ask for confirmation.
void SimSession::stepStatic(int64_t t) {
    const int64_t since = t - m_stageStart;
    switch (m_stage) {
    case Stage::Charge:
        charge(t, 3, Stage::Calibrate);
        break;
    case Stage::Calibrate:
        line("CALIBRATING");
        if (++m_counter < 2) {
            m_nextEvent = t + 1000;
            break;
        }
        m_stageStart = t + 1000;
        m_counter = 0;
        if (isHpz()) {
            m_stage = Stage::Measure;
            m_settleFrom = m_stageStart;
            m_nextEvent = m_stageStart;
        } else {
            m_stage = Stage::Confirm; // the instrument asks before it drives the full current
            m_nextEvent = m_stageStart;
        }
        break;
    case Stage::Confirm:
        // The stage is visited twice: first to put the question, then, 20 s later, to give up. A
        // "Y" in between moves the stage and the next event on, so the second visit does not come.
        if (m_counter == 0) {
            line("FULL CURRENT SURE?");
            m_counter = 1;
            m_nextEvent = t + kConfirmTimeoutMs;
        } else { // no "Y" came
            line("TEST ABORTED");
            line("DONE");
            m_run = RunKind::None;
            m_dischargeUntil = t + kDischargeMs;
        }
        break;
    case Stage::Measure: {
        if (since >= kStaticMaxMs) {
            line("DONE");
            m_run = RunKind::None;
            m_dischargeUntil = t + kDischargeMs;
            break;
        }
        // The progress first, then the values of this second.
        const long long s = since / 1000;
        char progress[32];
        std::snprintf(progress, sizeof progress, "T=%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
        line(progress);
        const double amps = m_amps * 0.9996;
        // Current in steps of 0.1 microampere, as hex: 10 A set gives 9.996 A, 99960000 steps,
        // sent as I=5F544C0.
        line(Format("I=%llX", std::llround(amps * 1e7)));
        // The number of RES lines follows from the model family and the test type; RES_1 is
        // channel 0.
        int channels = 1;
        if (m_model.family() == SimFamily::Kora) channels = m_runCode == 3 ? 3 : m_runCode == 2 ? 2 : 1;
        if (m_model.family() == SimFamily::Drx) channels = m_runCode == 1 ? 1 : 2;
        for (int ch = 0; ch < channels; ++ch)
            line(Format(("RES_" + std::to_string(ch + 1) + "=%llX").c_str(),
                        std::llround(liveResistance(ch, t))));
        ++m_counter;
        m_nextEvent = t + 1000;
        break;
    }
    default:
        m_nextEvent = t + 1000;
        break;
    }
}

void SimSession::stepDynamic(int64_t t) {
    switch (m_stage) {
    case Stage::Charge:
        charge(t, 3, Stage::Calibrate);
        break;
    case Stage::Calibrate:
        line("CALIBRATING");
        // Without a set current, which a DRX allows here, the line shows the value for 10 A.
        line(Format("I=%llX", std::llround((m_amps ? m_amps : 10) * 0.9996 * 1e7)));
        m_stage = Stage::Ready;
        m_nextEvent = t + 1000;
        break;
    case Stage::Ready:
        // holdReady() has then sent its own line and set the next event.
        if (holdReady(t)) break;
        // Repeated every 2 s until tapCommand() moves the run to the capture; there is no time
        // limit here.
        line("READY");
        m_nextEvent = t + 2000;
        break;
    case Stage::Capture: {
        const int64_t elapsed = t - m_captureStart;
        if (elapsed >= static_cast<int64_t>(m_captureSeconds) * 1000) {
            // Comes before m_run is cleared and before DONE goes out, so the recording is there
            // when the PC asks for it.
            finishCapture(t);
            line("DONE");
            m_run = RunKind::None;
            m_autoDirection = 0;
            m_dischargeUntil = t + kDischargeMs;
            break;
        }
        line(Format("T=%lld", elapsed / 1000));
        m_nextEvent = t + 1000;
        break;
    }
    default:
        m_nextEvent = t + 1000;
        break;
    }
}

void SimSession::stepDegauss(int64_t t) {
    switch (m_stage) {
    case Stage::Charge:
        charge(t, 2, Stage::Degauss);
        break;
    case Stage::Degauss: {
        ++m_counter;
        // The current reverses and decays step by step from the level the PC chose.
        const double amps = m_degaussTenths / 10.0 * std::pow(0.55, m_counter - 1);
        char text[48];
        std::snprintf(text, sizeof text, "DEGAUSS STEP %d %s %.2f A", m_counter, m_counter % 2 ? "+" : "-",
                      amps);
        line(text);
        // This failure ends the run at the third step; a timeout takes all 8 and differs from
        // success only in the closing text.
        const bool couldNot = m_faults.degaussFailure == "could-not" && m_counter >= 3;
        const bool timedOut = m_faults.degaussFailure == "timeout" && m_counter >= kDegaussSteps;
        if (couldNot || timedOut || m_counter >= kDegaussSteps) {
            line(couldNot ? "COULD NOT DEGAUSS" : timedOut ? "DEGAUSS TIMED OUT" : "COMPLETE");
            m_run = RunKind::None; // then silence while the core discharges
            m_dischargeUntil = t + degaussDischargeMs();
            break;
        }
        m_nextEvent = t + 1000;
        break;
    }
    default:
        m_nextEvent = t + 1000;
        break;
    }
}

void SimSession::finishCapture(int64_t now) {
    SimRecording rec;
    rec.samplesPerSecond = m_captureRate;
    // A capture stopped after 12.5 s holds 12.5 s; one that ran out holds no more than its set
    // length.
    rec.seconds = std::min<double>(m_captureSeconds, double(now - m_captureStart) / 1000.0);
    rec.amps = m_amps ? m_amps : std::min(10, m_model.maxCurrent());
    rec.startPosition = m_captureStartPosition;
    rec.operations = m_captureOps;
    // Tied to the option and the start time, so a repeat with the same seed and clock gives the
    // same recording. The sum wraps around in 32 bits, which does no harm to a seed.
    rec.seed = m_options.seed * 7u + static_cast<uint32_t>(m_captureStart);
    unsigned type = static_cast<unsigned>(m_runCode);
    if (m_model.family() == SimFamily::Drx403) {
        // Types 41 to 46 give 0, 1, 2, 0, 1, 2.
        rec.phase = (m_runCode - 41) % 3;
        type = static_cast<unsigned>(m_runCode + 24); // t41 -> 65: dynamic, winding 1
    }
    if (m_model.family() == SimFamily::Drx) type = 5;
    // Numbered one past the stored tests. The result replaces the previous run and is what a
    // transfer without a selection sends.
    const SimImagePlan header = m_model.headerFor(m_options.numTests + 1, type);
    m_lastRun = m_model.asTransferData(m_model.recordingImage(header, rec), header);
}
