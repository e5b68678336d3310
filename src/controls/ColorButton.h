#pragma once
// A push button that shows a colour and lets the operator pick another one. Colours are Windows
// colour values (red in the low byte), as the settings keep them.
#include <QColor>
#include <QPushButton>
#include <cstdint>

QColor FromColorRef(uint32_t color);
uint32_t ToColorRef(const QColor& color);

class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(QWidget* parent = nullptr);

    uint32_t colorRef() const { return m_color; }
    void setColorRef(uint32_t color);

signals:
    void colorChanged(uint32_t color);

private:
    void choose();
    void updateSwatch();
    uint32_t m_color = 0;
};
