#pragma once
// "Degauss Transformer": the demagnetisation run. The dialog shows DegaussTestRun's status,
// elapsed time and list; its worker's notices (refresh, the next phase) arrive as queued calls on
// the UI thread. While a start waits for the instrument or for a discharge, the dialog stays
// alive and Stop or Exit abandon the start. The run's trace lines go to the logging category
// "kora.run.degauss" (debug, off unless enabled, e.g. QT_LOGGING_RULES="kora.run.degauss.debug=true").
#include "DegaussTestRun.h"
#include "RunTrace.h"

#include <QDialog>

#include <atomic>
#include <memory>

class QListWidget;
class QPushButton;
class RunPane;

class dlgDegaussTest : public QDialog, private RunListener {
    Q_OBJECT
public:
    dlgDegaussTest(QWidget* parent, KORADevice& device, DegaussRunParams params, RunClock* clock = nullptr);
    ~dlgDegaussTest() override;

    // Opening: connection and model check; false when the dialog must close at once.
    bool prepare();
    DegaussTestRun& run() { return *m_run; }

    // ---- the operator's commands (also for tests)
    void onStart();
    void onStop();
    void onExit();

    QPushButton* button(const char* name) const;
    RunPane* pane(const char* name) const;
    QListWidget* list() const { return m_list; }

    void reject() override; // Escape and the close box: as Exit

protected:
    void showEvent(QShowEvent* event) override;

private:
    // RunListener: from the worker (queued to this thread) or from this thread.
    void runRefresh() override;
    void runStopDue() override;
    void runNextPhaseDue() override;
    void runCaptureDue() override {}
    void runPrompt(const std::string&) override {}
    bool runAskOkCancel(const std::string&) override { return false; }
    NextPhaseChoice runAskNextPhase(bool, bool) override { return NextPhaseChoice::Cancel; }

    void build();
    void applyDisplay();
    void applyControls();
    void closeDialog();

    std::unique_ptr<RunClock> m_ownClock;
    RunClock& m_clock;
    std::unique_ptr<DegaussTestRun> m_run;
    RunTraceSink m_previousTrace;
    std::atomic<bool> m_refreshQueued{false};
    bool m_closing = false;
    bool m_workerStarted = false;
    int m_listGeneration = -1;

    RunPane* m_status = nullptr;
    RunPane* m_elapsed = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton *m_start = nullptr, *m_stop = nullptr, *m_exit = nullptr;
};
