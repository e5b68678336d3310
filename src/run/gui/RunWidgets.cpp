#include "RunWidgets.h"

#include <QApplication>
#include <QPushButton>

namespace runui {
QFont PaneFont(const QWidget* dialog) {
    QFont font = QApplication::font();
    font.setWeight(QFont::ExtraBold);
    const QFont own = dialog ? dialog->font() : QApplication::font();
    if (own.pixelSize() > 0)
        font.setPixelSize(own.pixelSize() * 2);
    else if (own.pointSizeF() > 0)
        font.setPointSizeF(own.pointSizeF() * 2);
    else
        font.setPixelSize(20);
    return font;
}

void SetFace(QPushButton* button, const QColor& face, const QColor& pressed) {
    QString style =
        QStringLiteral("QPushButton { background-color: %1; color: black; border: 1px solid #6b6b6b;"
                       " border-radius: 3px; padding: 4px 10px; }"
                       "QPushButton:disabled { color: #8a8a8a; background-color: #dcdcdc; }")
            .arg(face.name());
    if (pressed.isValid())
        style += QStringLiteral("QPushButton:pressed { background-color: %1; }").arg(pressed.name());
    button->setStyleSheet(style);
}

QString LinesOf(const std::string& text) {
    QString s = QString::fromLatin1(text.data(), qsizetype(text.size()));
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}
} // namespace runui

RunPane::RunPane(QWidget* parent) : QLabel(parent) {
    setAutoFillBackground(true);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    applyColors();
}

void RunPane::setInverted(bool inverted) {
    if (inverted == m_inverted) return;
    m_inverted = inverted;
    applyColors();
    repaint();
}

void RunPane::applyColors() {
    QPalette p = palette();
    p.setColor(QPalette::Window, m_inverted ? Qt::black : runui::kPaneColor);
    p.setColor(QPalette::WindowText, m_inverted ? runui::kPaneColor : Qt::black);
    setPalette(p);
}
