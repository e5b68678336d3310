#pragma once
// The instrument's firmware, as far as the PC sees it: the command interpreter, the running tests
// and their status lines, the tap changer, and the output queue with the injected faults. Called
// only under SimInstrument's lock.
#include "SimInstrument.h"
#include "SimModel.h"

#include <deque>
#include <string>
#include <vector>

class SimSession {
public:
    SimSession(const SimOptions& options, SimClock& clock);

    void setOutput(SimOutput output) { m_output = std::move(output); }
    void receive(const uint8_t* data, std::size_t length);
    void tick();
    int64_t nextDueMs() const;
    void logEvent(SimEvent event, std::string bytes);

    SimFaults m_faults;
    std::vector<SimLogEntry> m_log;
    std::vector<std::string> m_commands;
    SimModel m_model;

    // State shown to tests.
    std::string m_lastRun; // the test just run, as the bulk request sends it
    int m_tapPosition = 0;
    bool running() const { return m_run != RunKind::None; }
    bool discharging() const { return m_clock.nowMs() < m_dischargeUntil; }
    // Whether the instrument sleeps at `now` (SimSleep.cpp).
    bool asleepAt(int64_t now) const;

private:
    enum class RunKind { None, Static, Dynamic, Degauss };
    enum class Stage { Charge, Calibrate, Confirm, Measure, Ready, Capture, Degauss };

    struct Pending {
        int64_t due; // of the first byte
        std::string bytes;
        SimChunkKind kind;
        int interval = 0; // ms between bytes (slow-bytes fault); 0: all at once
        bool dropLink = false;
    };

    // ---- commands
    void parse();
    void command(const std::string& key, const std::string& text);
    bool supported(const std::string& key) const;
    bool faultHits(const std::string& selector, const std::string& key) const;
    void setting(bool accepted, const std::string& refusal);
    void bulk(const std::string& data);
    void tapCommand(char c);
    void startRun();
    void stopRun(const char* line);
    RunKind runKindFor(int testCode) const; // SimStaticRun.cpp

    // ---- faults of the runs started from the PC (SimRunFaults.cpp)
    int64_t degaussDischargeMs() const;
    // A dynamic test that never gets ready keeps charging; true when it did so at t.
    bool holdReady(int64_t t);
    // The link going away while a test runs.
    void runFaults(int64_t now);

    // ---- sleep (SimSleep.cpp)
    int64_t idleSince() const;
    // Falls asleep when the idle time is up (logged once).
    void updateSleep(int64_t now);
    // Asleep: how many of the bytes received go unheard (all before the wake-up "B", which wakes
    // the instrument).
    std::size_t unheardWhileAsleep(const uint8_t* data, std::size_t length, int64_t now);

    // ---- output
    void line(const std::string& text);
    void schedule(std::string bytes, SimChunkKind kind, int64_t due);
    void flush();

    // ---- running tests
    void advance(int64_t now);
    void charge(int64_t t, int seconds, Stage next);
    void stepStatic(int64_t t);
    void stepDynamic(int64_t t);
    void stepDegauss(int64_t t);
    void finishCapture(int64_t now);
    void updateTap(int64_t now);
    double liveResistance(int channel, int64_t now) const;
    bool isHpz() const { return m_model.isHpz(); }
    bool isDrx() const { return m_model.isDrx(); }

    SimOptions m_options;
    SimClock& m_clock;
    SimOutput m_output;
    std::string m_in;
    int64_t m_inSince = 0;
    std::deque<Pending> m_out;
    int64_t m_lastDue = 0;
    bool m_linkDown = false;
    bool m_mute = false;     // the no-reply fault hit the command being handled
    std::string m_lineKey;   // the command whose reply lines are being made ("Y": run status)
    bool m_asleep = false;   // fell asleep; only "B" is heard
    int64_t m_lastHeard = 0; // the last byte from the PC while awake
    int64_t m_lastSent = 0;  // when the last output was due

    // settings made by the PC
    int m_amps = 0;
    int m_testCode = -1;           // from "t.."; -1 none
    int m_onSec = 0, m_offSec = 0; // "P": automatic tap control
    int m_degaussTenths = 0;       // "g.."
    bool m_askedSure = false;      // "T314" answered, waiting for "Y"
    int m_selected = 0;            // "L%03d"

    // the running test
    RunKind m_run = RunKind::None;
    Stage m_stage = Stage::Charge;
    int m_runCode = 0;
    int64_t m_runStart = 0; // "Y"
    int64_t m_stageStart = 0;
    int64_t m_nextEvent = 0; // next status line
    int m_counter = 0;
    int64_t m_settleFrom = 0;     // the current last changed (start, tap change)
    double m_settleExcess = 0.35; // how far above the final value readings start
    int64_t m_dischargeUntil = 0;
    bool m_runDropQueued = false; // the drop-run fault has struck

    // dynamic capture
    int64_t m_captureStart = 0;
    int m_captureSeconds = 0;
    int m_captureRate = 0;
    int m_captureStartPosition = 0;
    std::vector<SimTapOperation> m_captureOps;
    int m_autoDirection = 0;
    int64_t m_nextAutoOp = 0;

    // tap changer: one operation at a time, the position changes when the diverter has switched
    int64_t m_motorStart = -1;
    int m_motorDirection = 0;
    bool m_pressStepped = false; // the press in progress has made its step; "O" releases it
    bool m_motorApplied = false;
    int64_t m_motorFreeAt = 0; // when the last operation ended
    int64_t m_lastStepCommand = -1000000;
};
