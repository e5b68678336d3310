#pragma once
// The demagnetisation run of a DRX meter: the instrument drives a decaying current through the
// winding, reports COMPLETE and discharges; a three-phase connection of a DRX-403 class meter then
// goes on with the next phase. Nothing is measured or saved: the run keeps a list of the
// instrument's lines and its own notes, the status and the elapsed time.
//
// The start sequence waits (for the instrument, for an earlier discharge) in slices that let the
// owner's events through; Stop or Exit during such a wait abandons the start and stops the
// instrument.
#include "TestRun.h"

#include <atomic>
#include <string>
#include <vector>

// What the set-up dialogs chose (the run entry fills it before the run opens).
struct DegaussRunParams {
    int degaussCurrent = 0; // 0 to 4: 0.5, 1, 2, 5, 10 A
    int connection = 0;     // DRX-403: 0 single phase, 1 delta, 2 Y with neutral, 3 Y without neutral,
                            // 4 single phase auto, 5 Y auto; 0 for other meters
    int tapNumber = 0;      // DRX-403 tap selection 1 to 6; 0 for other meters
    std::string tapText;
};

// How a phase ended: COMPLETE and the discharge after it, or a failure line of the instrument.
struct DegaussPhaseResult {
    char phase = 'A';
    bool completed = false;
    std::string failure; // the instrument's line when it failed
};

class DegaussTestRun final : public TestRun {
public:
    static constexpr int kReadLimitMs = 300;
    static constexpr int kDischargeReadMs = 3000; // silence this long after COMPLETE: discharged
    static constexpr int kPauseMs = 2000;         // between attempts, and before the next phase
    static constexpr int kMaxAttempts = 22;       // to reach the instrument

    DegaussTestRun(KORADevice& device, RunClock& clock, RunListener& listener, DegaussRunParams params);
    ~DegaussTestRun() override;

    // Opening: connection and model check, then whether the run goes phase by phase.
    bool Open();

    // ---- the operator's commands (UI thread)
    // Start Test: phase A, the start sequence, then the list is emptied (the start's notes too).
    bool Start();
    bool StartTest();
    // The end of a phase posted runNextPhaseDue: 2000 ms later, the next phase's start.
    bool NextPhase();
    // Stop, Exit and closing. During a start it only asks the start to give up at its next step.
    void StopRun() override;

    void WorkerPass() override;

    // ---- what the owner shows
    const DegaussRunParams& Params() const { return m_params; }
    bool ThreePhase() const { return m_threePhase; }
    int Phase() const { return m_phase; }
    bool Starting() const { return m_starting != 0; }
    // The list's lines; generation changes whenever it was emptied.
    std::vector<std::string> ListLines(int* generation = nullptr) const;
    std::vector<DegaussPhaseResult> Results() const;
    // Start enabled when idle; Stop while running or starting (a start can be abandoned).
    bool CanStart() const { return !m_running && !m_starting; }
    bool CanStop() const { return m_running || m_starting; }

private:
    bool AcceptsModel() const override;
    const char* WrongModelText() const override;
    enum class Outcome { Started, Failed, Abandoned };
    Outcome StartSequence();
    // Waits ms in slices, letting the owner's events through; false when the start was abandoned.
    bool WaitServicing(int ms);
    void AddLine(const std::string& line);
    void PhaseEnd(bool completed, const std::string& failure);

    DegaussRunParams m_params;
    bool m_threePhase = false;
    std::atomic<int> m_phase{0};
    std::atomic<int> m_discharging{0}; // worker
    std::atomic<int> m_phaseDone{0};   // worker
    std::atomic<int> m_starting{0};
    std::atomic<int> m_abandon{0};

    // under m_displayLock
    std::vector<std::string> m_list;
    int m_listGeneration = 0;
    std::vector<DegaussPhaseResult> m_results;
};
