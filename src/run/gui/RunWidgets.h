#pragma once
// What the run dialogs share: the coloured panes of the "Status" group, the buttons with their
// face colours, and the eight header texts with their settings.
#include "TestRun.h"

#include <QColor>
#include <QFont>
#include <QLabel>

#include <functional>
#include <string>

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
