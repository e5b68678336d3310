#pragma once
// The static resistance run: the instrument drives a test current through a winding and streams
// the resistance of up to three channels; readings are captured into the table by hand, timed,
// over the tap positions of a tap changer (LTC mode) or phase by phase on a DRX-403.
#include "ReadingsTable.h"
#include "TestRun.h"

#include <ctime>
#include <string>

// What the set-up dialogs chose (the run entry fills it before the run opens).
struct StaticRunParams {
    std::string typeText; // "V1 ONLY", "V1/V2", ... "V1 STATIC LTC" ...; DRX-403: the tap text
    bool ltcMode = false; // the rows of every tap position are listed before the run
    int raiseCount = 0;   // LTC positions
    int lowerCount = 0;
    int neutralCount = 1;   // 1, 3 or 5
    int currentChoice = 0;  // 0 = 1 A, 1 = 5 A, 2 = 10 A, 3 = 40 A, 4 = custom, -1 automatic (HPZ)
    int customCurrent = 1;  // amperes
    int durationMin = 0;    // 0 manual capture, else timed capture for this many minutes
    int intervalChoice = 0; // 0 = 60 s, 1 = 30 s, 2 = 15 s
    int connection = 0;     // DRX-403: 0 single phase, 1 delta, 2 Y with neutral, 3 Y without
                            // neutral, 4 single phase auto, 5 Y auto; 0 for other instruments
    int tapNumber = 0;      // DRX-403 tap selection 1 to 6; 0 for other instruments
    std::string tapText;    // DRX-403 tap text ("H/X1 - H/X0")
};

// Which buttons of the run dialog are enabled now.
struct StaticControls {
    bool start = false, accept = false, repeat = false, stop = false, raiseLower = false, save = false;
    bool temperatureInputs = false;
};

class StaticTestRun final : public TestRun {
public:
    static constexpr int kMaxTaps = 120;
    static constexpr int kReadLimitMs = 100;
    static constexpr int kTapRepeatMs = 500;
    static constexpr int kPaneFlashMs = 5000;
    static constexpr int kPaneSwapMs = 50;
    static constexpr int kPhasePauseMs = 2000;

    StaticTestRun(KORADevice& device, RunClock& clock, RunListener& listener, StaticRunParams params);
    // The worker ends before this run's members go.
    ~StaticTestRun() override;

    // Opening: connection and model check, then the derived flags, the table's first rows, the
    // temperature texts and the status. False: the dialog closes at once.
    bool Open();

    // ---- the operator's commands (UI thread)
    // Start Test (and Repeat Test): m_started is set from the result.
    bool Start();
    bool StartTest();
    // A capture (Accept Test, and the worker's timed capture through runCaptureDue).
    void AcceptReading();
    void RepeatTest();
    // Raise / Lower pressed (pressed true) or released.
    void SendTapCommand(bool pressed, bool raise);
    void StopRun() override;

    void WorkerPass() override;

    // ---- what the dialog shows and sets (UI thread)
    const StaticRunParams& Params() const { return m_params; }
    ReadingsTable& Table() { return m_table; }
    const ReadingsTable& Table() const { return m_table; }
    // Selecting a row in the table.
    void SelectRow(int row);
    StaticControls Controls() const;
    // The "Test Type" description ("Static Resistance, Current: 10 AMPS\rDuration: Manual").
    std::string Description() const;
    bool R2On() const { return m_r2On; }
    bool R3On() const { return m_r3On; }
    bool ThreePhase() const { return m_threePhase; }
    // Columns 8 and 9 (R3) exist: KORA and DRX instruments other than DRX-403 class.
    bool HasR3Columns() const;
    bool IsDrx403() const { return m_device.m_isDRX403 != 0; }

    // Temperature correction inputs: each edit converts its partner.
    enum TempField { kTmCelsius, kTsCelsius, kTmFahrenheit, kTsFahrenheit };
    void SetTemperature(TempField field, const std::string& text);
    const std::string& Temperature(TempField field) const { return m_temp[field]; }
    void SetCorrection(bool on) { m_useCorrection = on; }
    bool Correction() const { return m_useCorrection; }
    void SetAluminium(bool aluminium) { m_aluminium = aluminium; }
    bool Aluminium() const { return m_aluminium; }
    // FormatResistance (compact) of the corrected value.
    std::string CorrectedText(double microOhms) const;
    // The winding values of the three-phase tap holding `row` into columns 6 and 7.
    void ComputeWindings(int row);

    // ---- run state the owner looks at
    int TapIndex() const { return m_tapIndex; }
    int Phase() const { return m_phase; }
    int RepeatRow() const { return m_repeatRow; }
    int TotalRows() const { return m_totalRows; }
    bool Complete() const { return m_complete != 0; }
    bool HaveData() const { return m_haveData; }
    bool Captured() const { return m_captured; }
    bool Saved() const { return m_saved; }
    void SetSaved() { m_saved = true; }
    // Milliseconds since the instrument last sent a line (or since the start), 0 before a start.
    int64_t MsSinceLastLine() const;
    // Readings the saved test holds: the rows, less the trailing empty row unless LTC mode.
    int ReadingCount() const;
    std::time_t OpenedAt() const { return m_openedAt; }
    // Exit asks "Exit test without saving ?" when readings would be lost.
    bool ExitNeedsQuestion() const;
    // The change indicator of a value: " dt=%d%%", or " dt= NA" above 99 %.
    static std::string DeltaValue(double newValue, double oldValue);
    std::string CapturePrompt() const;

private:
    bool AcceptsModel() const override;
    const char* WrongModelText() const override;
    bool SendTestType();
    int Amperes() const;
    int IntervalSec() const;
    int CaptureLimit() const;
    bool IsHpz() const { return !m_device.m_isKORA && !m_device.m_isDRX; }
    void PrefillRows();
    void FillRow(int row, const std::string& timeText, bool typeColumn);
    void HandleResistance(const std::string& reply);
    void FlashPanes();
    void TimedCaptureChecks();
    void ThreePhaseStep(bool isRepeat, int repeatRow, int capturedRow, int s0);

    StaticRunParams m_params;
    ReadingsTable m_table;
    bool m_r2On = false, m_r3On = false, m_threePhase = false;

    // run state shared with the worker
    std::atomic<int> m_tapIndex{0};
    std::atomic<int> m_phase{0};
    std::atomic<int> m_repeatRow{-1};
    std::atomic<int> m_complete{0};
    std::atomic<int64_t> m_lastCaptureTick{0};
    std::atomic<int64_t> m_lastLineTick{0}; // worker: a line arrived; the start sets it too
    std::string m_repeatCommand;            // under m_lock
    int64_t m_repeatSentTick = 0;           // worker

    // last values and their texts, written by the worker, read by captures (m_displayLock)
    std::array<double, 3> m_last{};
    std::array<std::string, 3> m_valueText;
    std::string m_currentTableText;
    std::array<int64_t, 3> m_flashStart{};
    std::array<int64_t, 3> m_flashChange{};

    // UI-thread state
    int m_totalRows = 0;
    bool m_yAutoSequence = false;
    int m_lastPromptPhase = -1;
    bool m_captured = false;
    bool m_haveData = false;
    bool m_saved = false;
    std::time_t m_timedStart = 0;
    std::time_t m_openedAt = 0;
    bool m_useCorrection = true;
    bool m_aluminium = false;
    std::array<std::string, 4> m_temp;
    std::string m_typeText;
};
