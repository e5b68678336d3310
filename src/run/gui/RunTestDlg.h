#pragma once
// "Run Test": the static resistance run. The dialog shows the run's state and forwards the
// operator's presses to StaticTestRun; the worker's notices arrive as queued calls on the UI
// thread (the display texts themselves are read from the run under their own lock).
#include "RunWidgets.h"
#include "StaticTestRun.h"

#include <array>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QTreeWidget;
struct KORASettings;

class dlgRunTest : public RunDialog {
    Q_OBJECT
public:
    dlgRunTest(QWidget* parent, KORADevice& device, KORASettings& settings, QSettings& store,
               StaticRunParams params, RunClock* clock = nullptr);
    ~dlgRunTest() override;

    // Opening: connection and model check, then the controls; false when the dialog must close
    // at once (the messages were shown).
    bool prepare();

    // The file the test was saved to (empty unless Save Test succeeded).
    QString savedPath() const { return m_savedPath; }
    StaticTestRun& run() { return *m_run; }

    // The save dialog; tests give the answer themselves (empty: cancelled).
    std::function<QString()> chooseSavePath;

    // ---- the operator's commands (also for tests)
    void onStart();
    void onAccept();
    void onRepeat();
    void onStop() override;
    void onSave();
    void onExit();
    void onTap(bool pressed, bool raise);

    // Controls, for tests.
    QTreeWidget* table() const { return m_table; }
    QLineEdit* temperatureEdit(StaticTestRun::TempField field) const { return m_temp[field]; }
    QLabel* description() const { return m_description; }

    void reject() override; // Escape and the close box

private:
    TestRun& baseRun() override { return *m_run; }
    void runCaptureDue() override;
    void runSound() override;
    NextPhaseChoice runAskNextPhase(bool nextTestEnabled, bool nextPhaseEnabled) override;
    void runTableChanged() override;

    void build();
    void applyDisplay() override;
    void applyControls() override;
    void fillTable();
    void headersToRun();
    void storeHeaders();
    void closeDialog(int result);
    bool confirmExit();

    KORADevice& m_device;
    KORASettings& m_settings;
    QSettings& m_store;
    std::unique_ptr<StaticTestRun> m_run;
    int m_busy = 0; // an exchange with the instrument on this thread is under way
    QString m_savedPath;

    std::array<QLineEdit*, kRunHeaderCount> m_headers{};
    QTreeWidget* m_table = nullptr;
    QLabel* m_description = nullptr;
    QCheckBox* m_correction = nullptr;
    QRadioButton* m_copper = nullptr;
    QRadioButton* m_aluminium = nullptr;
    std::array<QLineEdit*, 4> m_temp{};
    RunPane* m_status = nullptr;
    RunPane* m_elapsed = nullptr;
    std::array<RunPane*, 3> m_values{};
    RunPane* m_current = nullptr;
    QPushButton *m_start = nullptr, *m_accept = nullptr, *m_repeat = nullptr, *m_stop = nullptr;
    QPushButton *m_raise = nullptr, *m_lower = nullptr, *m_save = nullptr, *m_exit = nullptr;
};

// "Next Test": whether the Y auto run goes on to the next tap or the next phase.
class dlgNextPhase : public QDialog {
    Q_OBJECT
public:
    dlgNextPhase(QWidget* parent, bool nextTestEnabled, bool nextPhaseEnabled);
    int m_nextPhase = 0; // 1: "Next Phase" was chosen
    QPushButton* nextTest() const { return m_nextTest; }
    QPushButton* nextPhase() const { return m_nextPhaseButton; }

private:
    QPushButton* m_nextTest = nullptr;
    QPushButton* m_nextPhaseButton = nullptr;
};
