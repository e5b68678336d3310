/*
 * Runs the demagnetisation on two threads that share the link to the instrument. The owner calls
 * Open and then Start, which connects, sends the settings and repeats the start request until the
 * instrument asks for confirmation. Once m_running is set, WorkerPass reads one line at a time and
 * turns it into list lines, status and phase state. PhaseEnd then either has the owner call
 * NextPhase, with m_running still set, or ends the run. m_lock keeps the exchanges apart,
 * m_displayLock guards the list and results, and m_starting with m_abandon lets a Stop cut a start
 * short.
 */
#include "DegaussTestRun.h"

#include "CommandSet.h"
#include "Messages.h"
#include "Pump.h"
#include "ReadingsTable.h"
#include "RunTrace.h"

#include <algorithm>
#include <cstdio>

namespace {
using Guard = std::lock_guard<std::recursive_timed_mutex>;
} // namespace

DegaussTestRun::DegaussTestRun(KORADevice& device, RunClock& clock, RunListener& listener,
                               DegaussRunParams params)
    : TestRun(device, clock, listener), m_params(std::move(params)) {}

DegaussTestRun::~DegaussTestRun() {
    // The worker calls this class's WorkerPass and uses its members, so it is stopped here; by the
    // time the base destructor runs they are already destroyed.
    StopWorker();
}

bool DegaussTestRun::AcceptsModel() const {
    return m_device.m_isDRX != 0;
}

const char* DegaussTestRun::WrongModelText() const {
    return "Not a DRX Device";
}

bool DegaussTestRun::Open() {
    if (!TestRun::Open()) return false;
    m_phase = 0;
    // Connections 1, 2, 3 and 5 go phase by phase on a DRX-403; 0 and 4 are the single-phase ones
    // and end after phase A.
    m_threePhase = m_device.m_isDRX403 && m_params.connection != 0 && m_params.connection != 4;
    return true;
}

std::vector<std::string> DegaussTestRun::ListLines(int* generation) const {
    std::lock_guard<std::mutex> guard(m_displayLock);
    // Read under the same lock as the lines, so the two match. While the number is unchanged the
    // list has only grown, and lines already shown keep their index.
    if (generation) *generation = m_listGeneration;
    return m_list;
}

std::vector<DegaussPhaseResult> DegaussTestRun::Results() const {
    std::lock_guard<std::mutex> guard(m_displayLock);
    return m_results;
}

void DegaussTestRun::AddLine(const std::string& line) {
    {
        // The lock ends before the listener is called: this mutex is not recursive, and a listener
        // that fetched ListLines from the callback would block on it.
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_list.push_back(line);
    }
    m_listener.runLogLine(line);
    m_listener.runRefresh();
}

// Called with m_lock free. PumpMessages can run the Stop command inside this very call; StopRun
// then sees m_starting and sets m_abandon, which ends the loop after the current slice. 250 ms is
// waited as 100, 100 and 50.
bool DegaussTestRun::WaitServicing(int ms) {
    // The slices of the link's own waits: the window stays alive and Stop is seen soon.
    for (int waited = 0; waited < ms && !m_abandon;) {
        const int slice = std::min(100, ms - waited);
        m_clock.sleepMs(slice);
        waited += slice;
        PumpMessages();
    }
    return !m_abandon;
}

// ---------------------------------------------------------------------------------------------
// Start

bool DegaussTestRun::Start() {
    m_phase = 0;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_results.clear();
    }
    m_started = StartTest() ? 1 : 0;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_list.clear();
        ++m_listGeneration;
    }
    m_listener.runRefresh();
    return m_started != 0;
}

bool DegaussTestRun::NextPhase() {
    if (!m_running || !m_threePhase || m_starting) return false;
    // The run stays running meanwhile; a Stop in the pause abandons the next phase.
    m_starting = 1;
    m_abandon = 0;
    m_listener.runRefresh();
    const bool waited = WaitServicing(kPauseMs);
    m_starting = 0;
    if (!waited) {
        StopRun();
        return false;
    }
    return StartTest();
}

bool DegaussTestRun::StartTest() {
    RunTrace("******* START TEST\n");
    // A second Start during a single-phase run changes nothing. A three-phase run has to pass,
    // because NextPhase comes here with m_running still set.
    if (m_running && !m_threePhase) {
        m_listener.runRefresh();
        return true;
    }
    m_starting = 1;
    m_abandon = 0;
    m_listener.runRefresh();
    const Outcome outcome = StartSequence();
    m_starting = 0;
    bool ok = false;
    switch (outcome) {
    case Outcome::Started:
        if (m_threePhase) {
            char note[32];
            std::snprintf(note, sizeof note, "Degaussing phase %c", PhaseLetter(m_phase));
            AddLine(note);
        }
        // Taken anew for each phase, so the elapsed time counts from the start of the current
        // phase.
        m_runStartTick = m_clock.nowMs();
        m_running = 1;
        ok = true;
        break;
    case Outcome::Failed:
        // Also ends a three-phase run whose second or third phase could not be started.
        m_running = 0;
        m_started = 0;
        break;
    case Outcome::Abandoned:
        // Stop or Exit came while the start waited: the instrument gets its stop, the run is idle.
        {
            Guard lock(m_lock);
            StopInstrument();
        }
        m_running = 0;
        StopRun();
        break;
    }
    m_listener.runRefresh();
    return ok;
}

DegaussTestRun::Outcome DegaussTestRun::StartSequence() {
    auto failed = [] {
        Messages().message("Unable to start test, try again");
        return Outcome::Failed;
    };
    // Wait for the instrument.
    for (int attempts = 0;; ++attempts) {
        RunTrace("try_ready start\n");
        bool ready = false;
        {
            Guard lock(m_lock);
            RunTrace("call KORA.Ready\n");
            ready = m_device.EnsureConnected(false);
            RunTrace("done call KORA.Ready\n");
        }
        if (ready) break;
        if (m_abandon) return Outcome::Abandoned;
        RunTrace("pausing for device\n");
        AddLine("Pausing for device ...");
        if (!WaitServicing(kPauseMs)) return Outcome::Abandoned;
        // Checked after the pause, so a Stop during the last wait still counts as abandoned. With
        // 22 attempts the pauses alone add up to 44 seconds before the start gives up.
        if (attempts + 1 >= kMaxAttempts) {
            ShowWarning("Unable to communicate with device, aborting test");
            return Outcome::Failed;
        }
    }
    if (m_abandon) return Outcome::Abandoned;

    // Current.
    RunTrace("sending degauss\n");
    bool ok = false;
    {
        Guard lock(m_lock);
        RunTrace("before sending degauss\n");
        ok = m_device.SetDegaussCurrent(m_params.degaussCurrent);
    }
    if (!ok) return failed();
    RunTrace("after sending degauss\n");
    if (m_abandon) return Outcome::Abandoned;

    // Test type.
    TestTypeRequest type;
    type.kind = TestKind::Demagnetise;
    // Clamped before it becomes the enum, so a 7 is sent as connection 5 and a negative number as
    // 0.
    type.connection = Drx403Connection(std::clamp(m_params.connection, 0, 5));
    type.tapSelection = m_params.tapNumber;
    type.phase = m_phase;
    char reply[260] = "";
    {
        Guard lock(m_lock);
        RunTrace("send test type\n");
        if (!m_device.SendText(TestTypeCommand(m_device, type))) return failed();
        if (!m_device.ReadLine(reply, sizeof reply, -1)) reply[0] = 0; // a failed read counts as empty
    }
    RunTrace("after test type\n");
    // An empty line means the test type was accepted; any text is a refusal. The operator then
    // sees two messages, this one and the general one from failed().
    if (reply[0] != 0) {
        Messages().message("Device did not recognize test type");
        return failed();
    }

    // The start request, again and again while the instrument still discharges from an earlier run.
    for (;;) {
        if (m_abandon) return Outcome::Abandoned;
        bool read = false;
        {
            Guard lock(m_lock);
            m_device.SendText("T314");
            // Emptied before the read, so a failed read is not judged by the previous answer but
            // leads to another wait. The loop has no attempt limit: it ends with SURE or with a
            // Stop.
            reply[0] = 0;
            RunTrace("check response for T314\n");
            read = m_device.ReadLine(reply, sizeof reply, -1);
            RunTrace("got response for T314\n");
        }
        RunTrace("ok %d line: %s\n", read ? 1 : 0, reply);
        if (Contains(reply, "SURE")) break;
        RunTrace("Waiting for discharge...\n");
        AddLine("Waiting for discharge ...");
        if (!WaitServicing(kPauseMs)) return Outcome::Abandoned;
    }
    {
        Guard lock(m_lock);
        if (!m_device.SendBytes("Y", 1)) return failed();
    }
    return Outcome::Started;
}

// ---------------------------------------------------------------------------------------------
// Stop

void DegaussTestRun::StopRun() {
    if (m_starting) {
        m_abandon = 1; // the start stops the instrument at its next step
        m_listener.runRefresh();
        return;
    }
    TestRun::StopRun();
    m_discharging = 0;
    m_phaseDone = 0;
}

// ---------------------------------------------------------------------------------------------
// Worker

void DegaussTestRun::WorkerPass() {
    if (!m_running) {
        m_clock.sleepMs(kIdleWaitMs);
        return;
    }
    if (!LockForWorker()) return;
    // LockForWorker has already taken m_lock, so the guard only adopts it. m_running is tested
    // again because a stop may have finished while the worker waited for the lock.
    std::unique_lock<std::recursive_timed_mutex> lock(m_lock, std::adopt_lock);
    if (!m_running) return;
    char buffer[512];
    std::string reply;
    const int limit = m_discharging ? kDischargeReadMs : kReadLimitMs;
    const int64_t readFrom = m_clock.nowMs();
    const bool read = m_device.ReadLine(buffer, sizeof buffer, limit);
    if (read) reply = buffer;
    lock.unlock();
    if (!read) RestOfRead(readFrom, limit);
    // Silence counts as the end only after COMPLETE. The reply is then empty, and m_phaseDone
    // carries the pass beyond the empty-reply return below to PhaseEnd. An empty line that was
    // really received does not end the phase.
    if (!read && m_discharging) {
        AddLine("Discharge complete");
        m_phaseDone = 1;
    }
    ShowElapsed();
    if (reply.empty() && !m_phaseDone) return;
    RunTrace("THREAD: %s\n", reply.c_str());
    if (Contains(reply, "SURE?")) {
        Guard sure(m_lock);
        AnswerSure(reply);
    }
    if (Contains(reply, "CHRG") || Contains(reply, "CHARGE")) {
        SetBlinkText(kEnergized, false);
        m_listener.runRefresh();
    } else {
        AddLine(reply); // the empty reply of an ended phase too
    }
    if (Contains(reply, "CAL")) {
        SetBlinkText(kCalibrating, false);
        m_listener.runRefresh();
    }
    if (Contains(reply, "COMPLETE")) {
        AddLine("Discharging ...");
        m_discharging = 1;
        m_phaseDone = 0;
    } else if (m_phaseDone) {
        PhaseEnd(true, {});
    }
    // A failed phase takes the same way on as a completed one: after a failure in phase A of a
    // three-phase run, phase B is still due.
    if (Contains(reply, "COULD NOT DE") || Contains(reply, "DEGAUSS TIMED OUT")) PhaseEnd(false, reply);
    BlinkStatus(false);
}

void DegaussTestRun::PhaseEnd(bool completed, const std::string& failure) {
    m_discharging = 0;
    m_phaseDone = 0;
    const int phase = m_phase;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_results.push_back({PhaseLetter(phase), completed, failure});
    }
    char text[32];
    // m_running stays set here and m_phase moves on before the owner is told, so NextPhase is
    // accepted and sends the new phase. After phase A (0) the status shows TEST PHASE B; after C
    // (2) the run ends below.
    if (m_threePhase && phase < 2) {
        m_phase = phase + 1;
        std::snprintf(text, sizeof text, "\r TEST PHASE %c", PhaseLetter(phase + 1));
        SetBlinkText(text, true);
        m_listener.runNextPhaseDue();
        m_listener.runRefresh();
        return;
    }
    SetBlinkText(kComplete, true);
    m_running = 0;
    m_started = 0;
    m_listener.runRefresh();
}
