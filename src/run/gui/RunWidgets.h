#pragma once
// What the run dialogs share: the coloured panes of the "Status" group, the buttons with their
// face colours, the eight header texts with their settings, and the dialog's side of a run.
#include "RunClock.h"
#include "TestRun.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QLabel>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QBoxLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSettings;
class QWidget;

namespace runui {
inline const QColor kPaneColor(247, 251, 105);
inline const QColor kStartColor(204, 255, 102);
inline const QColor kStopColor(255, 153, 0);
inline const QColor kRaiseColor(102, 204, 255);
inline const QColor kLowerColor(204, 255, 102);
inline const QColor kPressedColor(255, 153, 0);
inline const QColor kAcceptColor(247, 251, 105);
inline const QColor kRepeatColor(204, 255, 102);

// The panes' font: the desktop's font, extra bold, twice as high as the dialog's own font.
QFont PaneFont(const QWidget* dialog);
// A button with a face colour, and another face while it is held down.
void SetFace(QPushButton* button, const QColor& face, const QColor& pressed = QColor());
// The instrument's and the program's texts break lines with CR; the panes and boxes with LF.
QString LinesOf(const std::string& text);

// The header edits in the run's order (Company, Circuit, Model, KVA, Station, MFR, SN, Operator).
using HeaderEdits = std::array<QLineEdit*, kRunHeaderCount>;
// "Test Information": the eight edits in two rows of four; `edited` follows every keystroke.
QGroupBox* MakeHeaderGroup(QWidget* dialog, HeaderEdits& edits, const std::function<void()>& edited);
// The texts from and to the settings section "Settings".
void LoadHeaders(const QSettings& store, const HeaderEdits& edits);
void StoreHeaders(QSettings& store, const HeaderEdits& edits);
// The texts as the run keeps them: in the code page of test files.
std::array<std::string, kRunHeaderCount> HeaderTexts(const HeaderEdits& edits, const std::string& codePage);

// While the UI thread talks to the instrument, the link lets window events through: the buttons
// must not start a second exchange inside the first. Counts the exchange in `busy` and applies
// the enable rules as it begins and ends.
class BusyScope {
public:
    BusyScope(int& busy, std::function<void()> apply) : m_busy(busy), m_apply(std::move(apply)) {
        ++m_busy;
        m_apply();
    }
    ~BusyScope() {
        --m_busy;
        m_apply();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    int& m_busy;
    std::function<void()> m_apply;
};
} // namespace runui

// A pane of the "Status" group: black text on yellow, or the colours swapped while it flashes.
class RunPane : public QLabel {
    Q_OBJECT
public:
    explicit RunPane(QWidget* parent = nullptr);
    void setInverted(bool inverted);
    bool inverted() const { return m_inverted; }

private:
    bool m_inverted = false;
    void applyColors();
};

// The dialog's side of a run, as the static, dynamic and demagnetisation dialogs share it: the
// run's clock (the steady clock unless a test gives one), the worker started a quarter second
// after the dialog first shows, the worker's notices queued to the UI thread, and the panes.
class RunDialog : public QDialog, protected RunListener {
public:
    // Controls, for tests.
    QPushButton* button(const char* name) const;
    RunPane* pane(const char* name) const;

    // Stop Test, and the stop a run posts at its end.
    virtual void onStop() = 0;

protected:
    RunDialog(QWidget* parent, RunClock* clock);

    virtual TestRun& baseRun() = 0;
    // The run's display texts and enable rules to the controls.
    virtual void applyDisplay() = 0;
    virtual void applyControls() = 0;

    void showEvent(QShowEvent* event) override;

    // RunListener: from the worker (queued to this thread) or from this thread.
    void runRefresh() override;
    void runStopDue() override;
    void runPrompt(const std::string& text) override;
    bool runAskOkCancel(const std::string& question) override;

    // A pane at the end of the "Status" group's column: `lines` lines of the pane font, at least
    // as wide as `widest`.
    RunPane* addPane(QBoxLayout* column, const char* name, int lines, const char* widest,
                     bool centred = true);

    std::unique_ptr<RunClock> m_ownClock;
    RunClock& m_clock;
    std::atomic<bool> m_refreshQueued{false};
    bool m_closing = false;
    bool m_workerStarted = false;
};
