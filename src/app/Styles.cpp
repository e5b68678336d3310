#include "Styles.h"

#include "Commands.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>

namespace {
// The colours a look is made of; every other role of the palette follows from them.
struct Scheme {
    QColor window, text, base, button, midlight, accent, documentArea;
    bool dark = false;
};

QColor Mix(const QColor& from, const QColor& to, double share) {
    auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

// A disabled text on `background`: moved from the background towards the text until it reads
// (contrast 3.5), so that it is plainly weaker than the text but never lost.
QColor DisabledText(const QColor& text, const QColor& background) {
    for (double share = 0.35; share < 1.0; share += 0.05) {
        const QColor c = Mix(background, text, share);
        if (ContrastRatio(c, background) >= 3.5) return c;
    }
    return text;
}

void SetAll(QPalette& p, QPalette::ColorRole role, const QColor& color) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, role, color);
}

void SetDisabled(QPalette& p) {
    const QColor window = p.color(QPalette::Active, QPalette::Window);
    const QColor base = p.color(QPalette::Active, QPalette::Base);
    const QColor button = p.color(QPalette::Active, QPalette::Button);
    // A disabled field leans towards the window colour (on a dark look only a little, so that a
    // disabled check box still shows on the ribbon); its text, and every disabled label, reads.
    const bool dark = window.lightness() < 128;
    const QColor disabledBase = Mix(base, window, dark ? 0.2 : 0.6);
    p.setColor(QPalette::Disabled, QPalette::Base, disabledBase);
    p.setColor(QPalette::Disabled, QPalette::WindowText,
               DisabledText(p.color(QPalette::Active, QPalette::WindowText), window));
    p.setColor(QPalette::Disabled, QPalette::Text,
               DisabledText(p.color(QPalette::Active, QPalette::Text), disabledBase));
    p.setColor(QPalette::Disabled, QPalette::ButtonText,
               DisabledText(p.color(QPalette::Active, QPalette::ButtonText), button));
    p.setColor(QPalette::Disabled, QPalette::Highlight,
               Mix(window, p.color(QPalette::Active, QPalette::Text), 0.3));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, window);
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText,
               DisabledText(p.color(QPalette::Active, QPalette::Text), disabledBase));
}

QPalette Make(const Scheme& s) {
    QPalette p;
    SetAll(p, QPalette::Window, s.window);
    SetAll(p, QPalette::WindowText, s.text);
    SetAll(p, QPalette::Base, s.base);
    SetAll(p, QPalette::AlternateBase, Mix(s.base, s.window, 0.5));
    SetAll(p, QPalette::Text, s.text);
    SetAll(p, QPalette::PlaceholderText, Mix(s.base, s.text, 0.55));
    SetAll(p, QPalette::Button, s.button);
    SetAll(p, QPalette::ButtonText, s.text);
    SetAll(p, QPalette::BrightText, s.dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc0, 0x10, 0x10));
    SetAll(p, QPalette::Highlight, s.accent);
    SetAll(p, QPalette::HighlightedText, Qt::white);
    SetAll(p, QPalette::Link, s.dark ? s.accent.lighter(130) : s.accent.darker(115));
    SetAll(p, QPalette::LinkVisited, s.dark ? s.accent.lighter(110) : s.accent.darker(140));
    SetAll(p, QPalette::ToolTipBase, s.dark ? QColor(0x3c, 0x3f, 0x44) : QColor(0xff, 0xfd, 0xe8));
    SetAll(p, QPalette::ToolTipText, s.dark ? s.text : QColor(0x10, 0x10, 0x10));
    // Bevels and frames: Light and Midlight above the button, Mid, Dark and Shadow below it. The
    // ribbon's panel strip is Midlight, so that a check box (filled with Base) stands out on it.
    SetAll(p, QPalette::Light, s.dark ? s.button.lighter(140) : Mix(s.button, Qt::white, 0.7));
    SetAll(p, QPalette::Midlight, s.midlight);
    SetAll(p, QPalette::Mid, s.dark ? s.button.darker(135) : s.button.darker(130));
    SetAll(p, QPalette::Dark, s.dark ? s.button.darker(180) : s.button.darker(165));
    SetAll(p, QPalette::Shadow, s.dark ? QColor(0x08, 0x08, 0x0a) : s.button.darker(300));
    // An inactive window keeps its selection visible, muted.
    p.setColor(QPalette::Inactive, QPalette::Highlight, Mix(s.accent, s.window, 0.35));
    SetDisabled(p);
    return p;
}

Scheme SchemeOf(int look) {
    switch (look) {
    case ID_VIEW_APPLOOK_OFF_2007_BLACK:
        return {QColor(0x2b, 0x2d, 0x31), QColor(0xe6, 0xe8, 0xea),
                QColor(0x1d, 0x1e, 0x21), QColor(0x3a, 0x3d, 0x42),
                QColor(0x40, 0x43, 0x49), QColor(0x3d, 0x7e, 0xd0),
                QColor(0x16, 0x17, 0x19), true};
    case ID_VIEW_APPLOOK_OFF_2007_SILVER:
        return {QColor(0xd8, 0xda, 0xdf), QColor(0x1f, 0x22, 0x27), Qt::white,
                QColor(0xe6, 0xe8, 0xec), QColor(0xf3, 0xf4, 0xf6), QColor(0x56, 0x63, 0x75),
                QColor(0x97, 0x9e, 0xa9)};
    case ID_VIEW_APPLOOK_OFF_2007_AQUA:
        return {QColor(0xc9, 0xec, 0xe8), QColor(0x12, 0x2e, 0x2d), Qt::white,
                QColor(0xde, 0xf5, 0xf2), QColor(0xef, 0xfa, 0xf8), QColor(0x0d, 0x7f, 0x86),
                QColor(0x7c, 0xc4, 0xbd)};
    default: // Blue
        return {QColor(0xcf, 0xe0, 0xf5), QColor(0x1b, 0x27, 0x38), Qt::white,
                QColor(0xe3, 0xed, 0xfa), QColor(0xef, 0xf5, 0xfc), QColor(0x2b, 0x63, 0xb8),
                QColor(0x9b, 0xb8, 0xdf)};
    }
}

// The desktop's style as it was before the program changed anything.
QString& DesktopStyleName() {
    static QString name;
    return name;
}

QColor& DocumentArea() {
    static QColor color;
    return color;
}

double Luminance(const QColor& c) {
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
} // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int NormalizeLook(int look) {
    if (look >= ID_VIEW_APPLOOK_OFF_2007_BLUE && look <= ID_VIEW_APPLOOK_WINDOWS_7) return look;
    if (look >= ID_VIEW_APPLOOK_WIN_2000 && look <= ID_VIEW_APPLOOK_VS_2008) return ID_VIEW_APPLOOK_WINDOWS_7;
    return ID_VIEW_APPLOOK_OFF_2007_BLUE;
}

QString LookName(int look) {
    switch (NormalizeLook(look)) {
    case ID_VIEW_APPLOOK_OFF_2007_BLACK:
        return QStringLiteral("Office 2007 (Black Style)");
    case ID_VIEW_APPLOOK_OFF_2007_SILVER:
        return QStringLiteral("Office 2007 (Silver Style)");
    case ID_VIEW_APPLOOK_OFF_2007_AQUA:
        return QStringLiteral("Office 2007 (Aqua Style)");
    case ID_VIEW_APPLOOK_WINDOWS_7:
        return QStringLiteral("Windows 7");
    default:
        return QStringLiteral("Office 2007 (Blue Style)");
    }
}

void ApplyLook(int look) {
    if (DesktopStyleName().isEmpty()) DesktopStyleName() = QApplication::style()->name();
    look = NormalizeLook(look);
    if (look == ID_VIEW_APPLOOK_WINDOWS_7) {
        QStyle* style = QStyleFactory::create(DesktopStyleName());
        if (!style) style = QStyleFactory::create(QStringLiteral("Fusion"));
        QApplication::setStyle(style);
        QPalette palette = style->standardPalette();
        // The ribbon's panel strip (Midlight) a shade off the fields' white, as on the other looks.
        SetAll(palette, QPalette::Midlight,
               Mix(palette.color(QPalette::Active, QPalette::Base),
                   palette.color(QPalette::Active, QPalette::Window), 0.3));
        SetDisabled(palette);
        QApplication::setPalette(palette);
        DocumentArea() = palette.color(QPalette::Window).darker(112);
        return;
    }
    const Scheme scheme = SchemeOf(look);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(Make(scheme));
    DocumentArea() = scheme.documentArea;
}

QColor DocumentAreaColor() {
    return DocumentArea();
}
