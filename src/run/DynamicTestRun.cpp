/*
 * Runs the dynamic resistance test from charging to the recording held in the instrument.
 * StartTest sends the current, test type, tap times and start request under one hold of m_lock,
 * then sets m_running so that WorkerPass begins to read. READY sets m_complete and enables the
 * capture, the first "T=" line starts the count-down, and DONE or StopRun ends the run.
 * PrepareTransfer then sets up the download with the length the run was started with. The UI
 * thread gives the commands while the worker reads, so the state both look at is atomic and each
 * exchange holds m_lock.
 */
#include "DynamicTestRun.h"

#include "CommandSet.h"
#include "Messages.h"
#include "TestTransfer.h"

#include <cstdio>
#include <cstdlib>

namespace {
using Guard = std::lock_guard<std::recursive_timed_mutex>;

// An on or off time as the start sends it: a value of 0 or less becomes 1, one above 15 becomes
// 15, and the fraction is cut (so 0.5 stays above 0 and is sent as 0).
int TapSeconds(const std::string& text) {
    // Text without a leading number reads as 0, so an empty edit also ends up as 1 second.
    double v = std::atof(text.c_str());
    if (v <= 0) v = 1;
    if (v > 15) v = 15;
    return int(v);
}
} // namespace

// The start takes the seconds from the front of the text with atoi, so each entry must begin with
// its number. The same holds for the current list, where "40 AMPS" becomes 40.
const std::array<const char*, 5> DynamicTestRun::kLengthTexts = {"15 Seconds", "30 Seconds", "60 Seconds",
                                                                 "120 Seconds", "240 Seconds"};

DynamicTestRun::DynamicTestRun(KORADevice& device, RunClock& clock, RunListener& listener, int tapNumber)
    : TestRun(device, clock, listener), m_tapNumber(tapNumber) {}

DynamicTestRun::~DynamicTestRun() {
    StopWorker();
}

bool DynamicTestRun::AcceptsModel() const {
    return m_device.m_isKORA != 0;
}

const char* DynamicTestRun::WrongModelText() const {
    return "Not a KORA device";
}

bool DynamicTestRun::Open() {
    if (!TestRun::Open()) return false;
    // Asked only after the base has opened, since the list depends on the identified model. A
    // current chosen earlier is kept.
    if (m_currentText.empty()) m_currentText = CurrentTexts().front();
    return true;
}

std::vector<std::string> DynamicTestRun::CurrentTexts() const {
    if (m_device.m_isKORA && m_device.m_is40A) return {"10 AMPS", "40 AMPS"};
    return {"5 AMPS", "10 AMPS"};
}

void DynamicTestRun::SetTapTimes(const std::string& on, const std::string& off) {
    m_onTime = on;
    m_offTime = off;
}

DynamicControls DynamicTestRun::Controls() const {
    DynamicControls c;
    // Read before m_draining on purpose. At DONE the worker sets m_draining before it clears
    // m_running, so a reader that sees the run ended also sees the draining, and Start is not
    // enabled too early.
    const bool running = m_running != 0;
    const bool draining = m_draining != 0;
    const bool complete = m_complete != 0;
    const int control = m_tapControl;
    const int mode = m_tapMode;
    c.tapModes = control != kNoTapControl;
    // While the lines after DONE are read away, the link is the worker's.
    c.start = !running && !draining;
    c.stop = running;
    c.save = complete && !running && !draining;
    // m_complete has two meanings: with m_running it says the instrument is READY, without it that
    // there may be a recording to save. In momentary mode the Raise / Lower button begins the
    // capture instead of this one.
    c.beginCapture = complete && running && (control == kNoTapControl || mode != kMomentaryMode);
    c.raiseLower = running && control != kNoTapControl && mode == kMomentaryMode && complete;
    c.onOffTimes = mode == kAutomaticMode && !running;
    c.lengthCurrent = !m_device.m_isDRX;
    return c;
}

// ---------------------------------------------------------------------------------------------
// Start

bool DynamicTestRun::Start() {
    m_started = StartTest() ? 1 : 0;
    m_listener.runRefresh();
    return m_started != 0;
}

bool DynamicTestRun::StartTest() {
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_display.current.clear();
        m_display.elapsed.clear();
    }
    m_listener.runRefresh();
    // Held through the whole sequence, so the worker can't take a reply that belongs to the start.
    // The mutex is recursive, so the calls below may lock it again.
    Guard lock(m_lock);
    if (m_running) return true;
    if (!m_device.EnsureConnected(true)) return false;
    m_runStartTick = m_clock.nowMs(); // the elapsed pane counts the charging time
    const bool ok = StartSequence();
    m_saved = 0;
    if (ok) {
        // Cleared only when the start succeeded; after a failed one Save stays as it was.
        // m_running is set last, so nobody sees the new run together with the READY state of the
        // previous one.
        m_complete = 0;
        m_captureStartTick = 0;
        m_lastLineTick = 0;
        m_running = 1;
    } else {
        m_runStartTick = 0;
        Messages().message("Unable to start test, try again");
    }
    m_listener.runRefresh();
    return ok;
}

bool DynamicTestRun::StartSequence() {
    char reply[128];
    if (!m_device.m_isDRX) {
        if (!m_device.SendText(CurrentCommand(std::atoi(m_currentText.c_str())))) return false;
        // Each reply is read before the next command, which keeps answers and commands in step.
        // Here a failed read ends the start; for the test type below it counts as acceptance.
        if (!m_device.ReadLine(reply, sizeof reply, -1)) return false;
        if (reply[0] != 0) {
            Messages().message("Device did not recognize current setting");
            return false;
        }
        m_lengthSec = std::atoi(m_lengthText.c_str());
    } else {
        m_lengthSec = kDrxLengthSec; // a DRX meter records 240 s at its own current
    }

    TestTypeRequest type;
    type.kind = TestKind::Dynamic;
    type.tapSelection = m_tapNumber;
    type.testLengthSec = m_lengthSec;
    if (!m_device.SendText(TestTypeCommand(m_device, type))) return false;
    reply[0] = 0;
    if (!m_device.ReadLine(reply, sizeof reply, -1)) reply[0] = 0; // a failed read counts as empty
    if (reply[0] != 0) {
        Messages().message("Device did not recognize test type");
        return false;
    }

    // Without tap control the effective mode is -1, so no times are sent even if Automatic is
    // still selected.
    if (EffectiveTapMode() == kAutomaticMode) {
        const int on = TapSeconds(m_onTime), off = TapSeconds(m_offTime);
        m_onTime = std::to_string(on);
        m_offTime = std::to_string(off);
        char command[8];
        // Each time must fit one hex digit, which is why TapSeconds stops at 15: 10 s on and 4 s
        // off give "Pa4". With two digits the times could not be told apart.
        std::snprintf(command, sizeof command, "P%x%x", on, off);
        if (!m_device.SendText(command)) return false;
        if (!m_device.ReadLine(reply, sizeof reply, -1)) return false; // its text is not judged
    }

    if (!m_device.SendText("T314")) return false;
    if (!m_device.ReadLine(reply, sizeof reply, -1)) return false;
    // Any other answer fails the start at once; unlike the degauss run, this one does not wait and
    // ask again.
    if (Contains(reply, "SURE")) return m_device.SendBytes("Y", 1);
    Messages().message("Device did not recognize start test command");
    return false;
}

// ---------------------------------------------------------------------------------------------
// The operator's commands

void DynamicTestRun::SendTapCommand(int kind) {
    // Taken here because CountDown calls without the lock, while StopRun already holds it.
    Guard lock(m_lock);
    const char command = kind == kTapPressed ? (m_tapControl == kRaiseTap ? 'U' : 'D') : 'O';
    m_device.SendBytes(&command, 1); // the primitive warns when it can't be sent
}

void DynamicTestRun::BeginCapture() {
    m_runStartTick = 0; // the elapsed pane stops; the count-down takes over
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_display.elapsed.clear();
    }
    m_listener.runRefresh();
    const int mode = EffectiveTapMode();
    // "G" starts the capture without moving the tap. In automatic mode the tap command follows
    // from CountDown at the first "T=" line; in latch mode the "U" or "D" sent here does both.
    const char command = mode == -1 || mode == kAutomaticMode ? 'G' : m_tapControl == kRaiseTap ? 'U' : 'D';
    // Under the lock, as every other exchange: the worker may be reading right now.
    Guard lock(m_lock);
    m_device.SendBytes(&command, 1);
}

void DynamicTestRun::StopRun() {
    {
        Guard lock(m_lock);
        if (m_running) {
            // The tap is released before the test is stopped, both under one lock so that the
            // worker can't read in between. m_complete is left alone, so a recording stopped by
            // hand can still be saved.
            SendTapCommand(kTapReleased);
            StopInstrument();
        }
        m_started = 0;
        m_running = 0;
        m_runStartTick = 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_display.status.clear();
        m_display.current.clear();
        m_display.elapsed.clear();
    }
    m_listener.runRefresh();
}

bool DynamicTestRun::PrepareTransfer(TestTransfer& t, const std::string& path) {
    // The wake-up and the version request leave the test just run where it is.
    {
        Guard lock(m_lock);
        if (!m_device.EnsureConnected(true)) return false;
    }
    t.m_lastTest = 1;
    t.m_path = path;
    // The length sent at the last start, not the one selected now, which may have been changed
    // since.
    t.m_testLength = m_lengthSec;
    t.m_hasHeader = 1;
    // The transfer's order: company, station, circuit, manufacturer, model, serial number, kVA,
    // operator.
    t.m_header = {m_header[kCompany], m_header[kStation],      m_header[kCircuit], m_header[kMfr],
                  m_header[kModel],   m_header[kSerialNumber], m_header[kKva],     m_header[kOperator]};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Worker

void DynamicTestRun::WorkerPass() {
    if (!m_running) {
        m_clock.sleepMs(kIdleWaitMs);
        return;
    }
    if (!LockForWorker()) return;
    std::unique_lock<std::recursive_timed_mutex> lock(m_lock, std::adopt_lock);
    if (!m_running) return;
    char buffer[512];
    const int64_t readFrom = m_clock.nowMs();
    if (!m_device.ReadLine(buffer, sizeof buffer, kReadLimitMs)) {
        lock.unlock();
        RestOfRead(readFrom, kReadLimitMs);
        return;
    }
    const std::string reply = buffer;
    if (reply.empty()) return;
    // Still under the lock, before another command can reach the link. The rest is mostly display
    // work and runs without it, so the operator's commands are not held up.
    AnswerSure(reply);
    lock.unlock();
    const int64_t now = m_clock.nowMs();
    m_lastLineTick = now;
    m_listener.runLogLine(reply);
    ShowElapsed();

    // The tests from here on are independent: a line holding both "I=" and "T=" updates the
    // current and the count-down.
    if (Contains(reply, "READY")) {
        const bool momentary = m_tapControl != kNoTapControl && m_tapMode == kMomentaryMode;
        SetBlinkText(momentary ? kReadyPress : kReadyCapture, true);
        m_complete = 1;
        m_listener.runRefresh();
    }
    if (Contains(reply, "CHRG") || Contains(reply, "XFMR CHARGE")) {
        SetBlinkText(kEnergized, false);
        m_listener.runRefresh();
    }
    if (Contains(reply, "CAL")) {
        SetBlinkText(kCalibrating, false);
        m_listener.runRefresh();
    }
    if (Contains(reply, "I=")) {
        {
            std::lock_guard<std::mutex> guard(m_displayLock);
            m_display.current = reply;
        }
        m_listener.runRefresh();
    }
    m_listener.runRefresh(); // the enable rules follow every line
    if (Contains(reply, "T=")) CountDown(now);
    if (Contains(reply, "DONE")) {
        // Must come before m_running is cleared, or Controls could enable Start while lines are
        // still arriving.
        m_draining = 1;
        m_started = 0;
        m_running = 0;
        m_complete = 1;
        SetBlinkText(kComplete, true);
        m_listener.runRefresh();
        // Under the lock: a start must not meet the lines still coming.
        if (LockForWorker()) {
            DrainLines();
            // LockForWorker leaves the mutex locked and no guard has adopted it here, so it is
            // released by hand.
            m_lock.unlock();
        }
        m_draining = 0;
        m_listener.runRefresh();
    }
    BlinkStatus(m_complete != 0);
}

void DynamicTestRun::CountDown(int64_t now) {
    // A stop already under way: the lines read before it do not count any more.
    if (!m_running) return;
    // The first "T=" line marks the start of the capture, with 0 meaning not yet started. In
    // automatic mode this is also the one moment the tap command is sent.
    if (m_captureStartTick == 0) {
        m_captureStartTick = now;
        if (EffectiveTapMode() == kAutomaticMode) SendTapCommand(kTapPressed);
    }
    const int64_t seconds = (now - m_captureStartTick) / 1000;
    // One second more than is left, so the stop comes a second after the display reaches 0. For 15
    // seconds the first line gives t = 16 and shows 15, at 15 s t = 1 shows 0, and at 16 s t = 0
    // asks for the stop. This is worked out only when a "T=" line arrives.
    const int64_t t = m_lengthSec - seconds + 1;
    char text[64];
    std::snprintf(text, sizeof text, "\rTime Left: %d seconds", t > 0 ? int(t - 1) : 0);
    SetBlinkText(text, true);
    m_listener.runRefresh();
    if (t <= 0) m_listener.runStopDue();
}
