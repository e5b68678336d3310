#pragma once
// What a run tells its owner: the run dialog, the command line and the tests implement this.
//
// Calls marked "worker" come from the run's worker thread. They must return at once and must not
// call back into the run: the dialog posts them to its own thread (the worker never waits for the
// user interface), the command line queues them. Calls marked "UI" come from the thread that
// drives the run (button handlers, captures) and may show modal windows.
#include <string>

enum class NextPhaseChoice { NextTest, NextPhase, Cancel };

class RunListener {
public:
    virtual ~RunListener() = default;

    // worker or UI: display texts changed; the owner reads RunDisplay and applies its enable rules.
    virtual void runRefresh() = 0;
    // worker: the run reached its end by time or count; the owner calls StopRun.
    virtual void runStopDue() = 0;
    // worker: a reading is due (timed capture); the owner calls AcceptReading.
    virtual void runCaptureDue() = 0;
    // worker: a channel sent a value (channel 1 to 3, micro-ohms), after the displays were updated.
    virtual void runValue(int channel, double microOhms) {
        (void)channel;
        (void)microOhms;
    }
    // worker: a changed value asks for the system's exclamation sound.
    virtual void runSound() {}
    // worker: a demagnetisation phase ended and the next one is due; the owner calls NextPhase.
    virtual void runNextPhaseDue() {}
    // worker or UI: a line for the operator's log (a dynamic run's status lines as the instrument
    // sent them; a demagnetisation run's list, notes included).
    virtual void runLogLine(const std::string& line) { (void)line; }

    // UI: a message with an OK button (the operator's connection instructions).
    virtual void runPrompt(const std::string& text) = 0;
    // UI: a question with OK and Cancel; true for OK.
    virtual bool runAskOkCancel(const std::string& question) = 0;
    // UI: the "Next Test" dialog; a disabled choice can't be the answer.
    virtual NextPhaseChoice runAskNextPhase(bool nextTestEnabled, bool nextPhaseEnabled) = 0;
    // UI: rows, cells or the selection of the readings table changed.
    virtual void runTableChanged() {}
};
