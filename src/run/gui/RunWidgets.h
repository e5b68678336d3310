#pragma once
// The look the run dialogs share: the coloured panes of the "Status" group and the buttons with
// their face colours.
#include <QColor>
#include <QFont>
#include <QLabel>

class QPushButton;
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
