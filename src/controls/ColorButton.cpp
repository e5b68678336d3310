/*
 * Converts between colour values with red in the low byte and QColor, and keeps a button's icon
 * and tooltip in step with its value.
 */
#include "ColorButton.h"

#include <QColorDialog>
#include <QPainter>
#include <QPixmap>

// Bits 24 to 31 are ignored. Example: 0x00FF8000 gives red 0, green 128 and blue 255, shown as
// #0080FF in the tooltip.
QColor FromColorRef(uint32_t color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

uint32_t ToColorRef(const QColor& color) {
    return uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16;
}

ColorButton::ColorButton(QWidget* parent) : QPushButton(parent) {
    setIconSize(QSize(36, 14));
    setMinimumWidth(56);
    connect(this, &QPushButton::clicked, this, &ColorButton::choose);
    // Needed here because setColorRef(0) returns early on a new button, whose value is already 0.
    updateSwatch();
}

void ColorButton::setColorRef(uint32_t color) {
    if (color == m_color) return;
    m_color = color;
    updateSwatch();
    emit colorChanged(m_color);
}

void ColorButton::choose() {
    const QColor picked = QColorDialog::getColor(FromColorRef(m_color), this);
    // A cancelled dialog returns an invalid colour, which leaves the value as it was.
    if (picked.isValid()) setColorRef(ToColorRef(picked));
}

void ColorButton::updateSwatch() {
    QPixmap swatch(iconSize());
    swatch.fill(FromColorRef(m_color));
    QPainter painter(&swatch);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    setIcon(QIcon(swatch));
    setToolTip(QStringLiteral("#%1").arg(FromColorRef(m_color).name().mid(1).toUpper()));
}
