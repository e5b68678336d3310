#pragma once
// "Degauss Transformer": the demagnetisation run. The dialog shows DegaussTestRun's status,
// elapsed time and list; its worker's notices (refresh, the next phase) arrive as queued calls on
// the UI thread. While a start waits for the instrument or for a discharge, the dialog stays
// alive and Stop or Exit abandon the start. The run's trace lines go to the logging category
// "kora.run.degauss" (debug, off unless enabled, e.g. QT_LOGGING_RULES="kora.run.degauss.debug=true").
#include "DegaussTestRun.h"
#include "RunTrace.h"
#include "RunWidgets.h"

#include <memory>

class QListWidget;
class QPushButton;

class dlgDegaussTest : public RunDialog {
    Q_OBJECT
public:
    dlgDegaussTest(QWidget* parent, KORADevice& device, DegaussRunParams params, RunClock* clock = nullptr);
    ~dlgDegaussTest() override;

    // Opening: connection and model check; false when the dialog must close at once.
    bool prepare();
    DegaussTestRun& run() { return *m_run; }

    // ---- the operator's commands (also for tests)
    void onStart();
    void onStop() override;
    void onExit();

    QListWidget* list() const { return m_list; }

    void reject() override; // Escape and the close box: as Exit

private:
    TestRun& baseRun() override { return *m_run; }
    void runNextPhaseDue() override;
    void runCaptureDue() override {}
    void runPrompt(const std::string&) override {}
    bool runAskOkCancel(const std::string&) override { return false; }
    NextPhaseChoice runAskNextPhase(bool, bool) override { return NextPhaseChoice::Cancel; }

    void build();
    void applyDisplay() override;
    void applyControls() override;
    void closeDialog();

    std::unique_ptr<DegaussTestRun> m_run;
    RunTraceSink m_previousTrace;
    int m_listGeneration = -1;

    RunPane* m_status = nullptr;
    RunPane* m_elapsed = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton *m_start = nullptr, *m_stop = nullptr, *m_exit = nullptr;
};
