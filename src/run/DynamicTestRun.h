#pragma once
// The dynamic resistance run: the instrument charges the winding, reports READY, and once the
// operator begins the capture (or presses Raise / Lower) records resistance, test current and
// motor current while the tap changer operates. The PC counts the test length down from the first
// "T=" line and stops the instrument at its end; the recording stays in the instrument until Save
// downloads it through the transfer in its last-test mode.
#include "TestRun.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

class TestTransfer;

// Tap control and its modes, as the dialog's radios number them.
enum DynamicTapControl { kNoTapControl = 0, kRaiseTap = 1, kLowerTap = 2 };
enum DynamicTapMode { kLatchMode = 0, kMomentaryMode = 1, kAutomaticMode = 2 };
// SendTapCommand's kinds: the Raise / Lower button drawn pressed, or released.
constexpr int kTapPressed = 2;
constexpr int kTapReleased = 3;

// Which controls of the dynamic dialog are enabled now.
struct DynamicControls {
    bool tapModes = false; // Latch, Momentary, Automatic
    bool start = false, stop = false, save = false, beginCapture = false, raiseLower = false;
    bool onOffTimes = false;
    bool lengthCurrent = true; // the Test Length and Test Current lists (not on DRX meters)
};

class DynamicTestRun final : public TestRun {
public:
    static constexpr int kReadLimitMs = 500;
    static constexpr int kDrxLengthSec = 240;
    static constexpr const char* kReadyPress = "\r   *** READY PRESS RAISE/LOWER BUTTON TO START ***";
    static constexpr const char* kReadyCapture = "\r   *** READY PRESS BEGIN CAPTURE BUTTON TO START ***";
    // The Test Length list.
    static const std::array<const char*, 5> kLengthTexts;

    // tapNumber: the DRX-403 tap selection 1 to 6 (0 for other instruments).
    DynamicTestRun(KORADevice& device, RunClock& clock, RunListener& listener, int tapNumber = 0);
    ~DynamicTestRun() override;

    // Opening: connection and model check; the current starts at the first entry of its list.
    bool Open();

    // The Test Current list for the identified instrument: "10 AMPS", "40 AMPS" on a 40 A KORA,
    // else "5 AMPS", "10 AMPS".
    std::vector<std::string> CurrentTexts() const;

    // ---- the choices (UI thread; the dialog copies its controls here before each command)
    void SetLengthText(const std::string& text) { m_lengthText = text; }
    void SetCurrentText(const std::string& text) { m_currentText = text; }
    void SetTapControl(int control) { m_tapControl = control; }
    void SetTapMode(int mode) { m_tapMode = mode; }
    void SetTapTimes(const std::string& on, const std::string& off);
    const std::string& LengthText() const { return m_lengthText; }
    const std::string& CurrentText() const { return m_currentText; }
    int TapControl() const { return m_tapControl; }
    int TapMode() const { return m_tapMode; }
    // The on and off times as the edits show them (the start writes the whole seconds it sent).
    const std::string& OnTime() const { return m_onTime; }
    const std::string& OffTime() const { return m_offTime; }

    // ---- the operator's commands (UI thread)
    // Start Test: m_started is set from the result.
    bool Start();
    bool StartTest();
    void BeginCapture();
    // kTapPressed: "U" (raise tap) or "D"; any other kind: "O". Sent once, not repeated.
    void SendTapCommand(int kind);
    void StopRun() override;
    // Save Test: the transfer fetches the test just run into path, with this run's length and its
    // eight header texts. The instrument is woken first (it may have fallen asleep since the run);
    // false when it can't be reached (the messages were shown). MarkSaved once the transfer
    // succeeded.
    bool PrepareTransfer(TestTransfer& transfer, const std::string& path);
    void MarkSaved() { m_saved = 1; }

    void WorkerPass() override;

    // ---- state the owner looks at
    DynamicControls Controls() const;
    bool Complete() const { return m_complete != 0; }
    bool Saved() const { return m_saved != 0; }
    bool CaptureStarted() const { return m_captureStartTick != 0; }
    int LengthSec() const { return m_lengthSec; }
    // Exit asks "Exit test without saving ?" when a recording may be lost.
    bool ExitNeedsQuestion() const { return m_complete && !m_saved; }
    // Tick of the last line the instrument sent (0: none since the start).
    int64_t LastLineTick() const { return m_lastLineTick; }

private:
    bool AcceptsModel() const override;
    const char* WrongModelText() const override;
    bool StartSequence();
    // The mode that acts: without tap control the tap changer is never moved.
    int EffectiveTapMode() const { return m_tapControl == kNoTapControl ? -1 : int(m_tapMode); }
    void CountDown(int64_t now);

    int m_tapNumber;
    std::string m_lengthText = kLengthTexts[0];
    std::string m_currentText;
    std::string m_onTime = "1", m_offTime = "4";
    std::atomic<int> m_tapControl{kNoTapControl};
    std::atomic<int> m_tapMode{kLatchMode};

    std::atomic<int> m_lengthSec{0};
    std::atomic<int64_t> m_captureStartTick{0};
    std::atomic<int> m_complete{0};
    std::atomic<int> m_saved{0};
    std::atomic<int> m_draining{0}; // the worker reads away the lines after DONE
    std::atomic<int64_t> m_lastLineTick{0};
};
