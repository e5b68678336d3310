#pragma once
// "Dynamic Test": the dynamic resistance run. The dialog shows DynamicTestRun's state, copies its
// controls to the run before each command and forwards the operator's presses; the worker's
// notices arrive as queued calls on the UI thread. Save Test downloads the recording through the
// "Transferring Test" dialog and closes only when the file was written.
#include "DynamicTestRun.h"
#include "RunWidgets.h"

#include <array>
#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSettings;
struct KORASettings;

class dlgDynamicTest : public RunDialog {
    Q_OBJECT
public:
    // tapNumber: the DRX-403 tap selection 1 to 6 (0 for other instruments).
    dlgDynamicTest(QWidget* parent, KORADevice& device, KORASettings& settings, QSettings& store,
                   int tapNumber = 0, RunClock* clock = nullptr);
    ~dlgDynamicTest() override;

    // Opening: connection and model check, then the lists and the header texts; false when the
    // dialog must close at once (the messages were shown).
    bool prepare();

    // The file the recording was saved to (empty unless Save Test succeeded).
    QString savedPath() const { return m_savedPath; }
    DynamicTestRun& run() { return *m_run; }

    // The save dialog; tests give the answer themselves (empty: cancelled).
    std::function<QString()> chooseSavePath;

    // ---- the operator's commands (also for tests)
    void onStart();
    void onStop() override;
    void onBeginCapture();
    void onSave();
    void onExit();
    void onTap(bool pressed);

    // Controls, for tests.
    QComboBox* lengthList() const { return m_length; }
    QComboBox* currentList() const { return m_currentList; }
    QRadioButton* tapControl(int i) const { return m_tapControl[std::size_t(i)]; }
    QRadioButton* tapMode(int i) const { return m_tapMode[std::size_t(i)]; }
    QLineEdit* onTime() const { return m_onTime; }
    QLineEdit* offTime() const { return m_offTime; }

    void reject() override; // Escape and the close box

private:
    TestRun& baseRun() override { return *m_run; }
    void runCaptureDue() override {}
    NextPhaseChoice runAskNextPhase(bool, bool) override { return NextPhaseChoice::Cancel; }

    void build();
    void applyDisplay() override;
    void applyControls() override;
    void controlsToRun();
    void storeHeaders();
    void closeDialog(int result);
    bool confirmExit();

    KORADevice& m_device;
    KORASettings& m_settings;
    QSettings& m_store;
    std::unique_ptr<DynamicTestRun> m_run;
    int m_busy = 0; // an exchange with the instrument on this thread is under way
    QString m_savedPath;

    std::array<QLineEdit*, kRunHeaderCount> m_headers{};
    QComboBox* m_length = nullptr;
    QComboBox* m_currentList = nullptr;
    std::array<QRadioButton*, 3> m_tapControl{};
    std::array<QRadioButton*, 3> m_tapMode{};
    QLineEdit* m_onTime = nullptr;
    QLineEdit* m_offTime = nullptr;
    RunPane* m_status = nullptr;
    RunPane* m_current = nullptr;
    RunPane* m_elapsed = nullptr;
    QPushButton *m_raiseLower = nullptr, *m_start = nullptr, *m_stop = nullptr, *m_capture = nullptr;
    QPushButton *m_save = nullptr, *m_exit = nullptr;
};
