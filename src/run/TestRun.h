#pragma once
// The run framework shared by the static, dynamic and demagnetisation runs: the run state, the
// worker thread and the one lock that keeps it and the user interface from talking to the
// instrument at the same time, the display texts, the blinking status and the elapsed time.
//
// Threads: the thread that owns the run (the dialog's UI thread, the command line's main thread)
// calls Open, the start and stop sequences and the captures; the worker thread runs WorkerPass
// again and again until StopWorker. Every exchange with the instrument happens under m_lock, a
// recursive lock (a capture that holds it may stop the run, which takes it again).
//
// Hand-off of the display texts: they live in RunDisplay under a lock of their own
// (m_displayLock), never under m_lock. The worker changes them and calls runRefresh(); the owner
// takes a copy with Display() whenever it likes. A refresh that arrives late shows the newest
// texts, never torn ones.
#include "KORADevice.h"
#include "RunClock.h"
#include "RunListener.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// The texts the panes of a run dialog show, copied out in one piece.
struct RunDisplay {
    std::string status;                // the large pane of the "Status" group
    std::string elapsed;               // the elapsed-time pane
    std::string current;               // the current pane
    std::array<std::string, 3> values; // the R1 to R3 panes
    std::array<bool, 3> inverted{};    // a value pane flashing: its colours are swapped now
    std::array<bool, 3> flashing{};    // a value pane within its 5 s flash
};

// Header texts of the static and dynamic runs, in the dialog's order, with their settings keys.
constexpr int kRunHeaderCount = 8;
enum RunHeader { kCompany, kCircuit, kModel, kKva, kStation, kMfr, kSerialNumber, kOperator };
inline constexpr const char* kRunHeaderKeys[kRunHeaderCount] = {"Company", "Circuit", "Model", "KVA",
                                                                "Station", "Mfr",     "SN",    "Operator"};

class TestRun {
public:
    static constexpr int kIdleWaitMs = 250;    // an idle worker's pass
    static constexpr int kDrainLimitMs = 2000; // reading away lines after "S" or "DONE"
    static constexpr int kBlinkMs = 2000;
    static constexpr const char* kPressStart = "\r*** PRESS START TO BEGIN ***";
    static constexpr const char* kEnergized = "\r   *** XFMR ENERGIZED ***";
    static constexpr const char* kCalibrating = "\r   *** XFMR CALIBRATING ***";
    static constexpr const char* kComplete = "\r TEST COMPLETE";

    TestRun(KORADevice& device, RunClock& clock, RunListener& listener);
    // Ends the worker if the owner has not. A run kind's own destructor must call StopWorker
    // too: the worker runs the kind's WorkerPass, which must not outlive the kind's members.
    virtual ~TestRun();
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;

    // Opening: connects (with messages) and checks the model; false means the dialog closes at
    // once, without a worker.
    bool Open();

    // The worker: started once, about 250 ms after the dialog opened; StopWorker tells it to end
    // at its next pass and waits for it.
    void StartWorker();
    void StopWorker();
    bool WorkerDone() const { return m_workerDone != 0; }
    // One pass of the worker loop; the worker thread calls it until told to stop. Tests call it
    // on their own thread.
    virtual void WorkerPass() = 0;

    // The stop sequence (Stop, the end of a run, Exit, closing).
    virtual void StopRun();
    // "S" and the lines after it are read away (KORA and DRX), else the escape byte.
    void StopInstrument();

    RunDisplay Display() const;
    bool Running() const { return m_running != 0; }
    const KORADevice& Device() const { return m_device; }
    bool Started() const { return m_started != 0; }

    // The eight header texts (UI thread).
    std::array<std::string, kRunHeaderCount> m_header;

protected:
    virtual bool AcceptsModel() const = 0;
    virtual const char* WrongModelText() const = 0;

    // Takes m_lock for a worker pass; false (lock not taken) when the worker is told to stop
    // while it waits, so that a stop never waits on a thread that waits for the lock.
    bool LockForWorker();
    // The elapsed-time pane from m_runStartTick; posts a refresh when the count runs.
    void ShowElapsed();
    // One blinking step of the status pane (on passes that read a line) unless steady.
    void BlinkStatus(bool steady);
    void SetStatus(const std::string& text);
    void SetBlinkText(const std::string& text, bool alsoStatus);
    // Reads lines away until a read fails (2000 ms without a whole line).
    void DrainLines();
    // "SURE?" is answered with "Y" at once.
    void AnswerSure(const std::string& reply);
    // After a read that failed before its limit (a link that went away): the rest of the limit
    // passes here, without the lock, so that a worker on a dead link does not spin.
    void RestOfRead(int64_t startTick, int limitMs);

    KORADevice& m_device;
    RunClock& m_clock;
    RunListener& m_listener;

    std::atomic<int> m_stopWorker{0};
    std::atomic<int> m_workerDone{0};
    std::atomic<int> m_started{0};
    std::atomic<int> m_running{0};
    std::atomic<int64_t> m_runStartTick{0};
    std::recursive_timed_mutex m_lock;

    mutable std::mutex m_displayLock;
    RunDisplay m_display;    // under m_displayLock
    std::string m_blinkText; // under m_displayLock

private:
    void workerLoop();

    // Blinking state of the worker.
    bool m_blinkArmed = false;
    bool m_blinkShow = true;
    int64_t m_blinkChangeTick = 0;
    std::thread m_worker;
};

bool Contains(const std::string& text, const char* what);
