#include "Styles.h"

#include "Commands.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {
QPalette LightPalette(const QColor& accent, const QColor& window) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, QColor(0x20, 0x24, 0x2a));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, window.lighter(104));
    p.setColor(QPalette::Text, QColor(0x20, 0x24, 0x2a));
    p.setColor(QPalette::Button, window.lighter(103));
    p.setColor(QPalette::ButtonText, QColor(0x20, 0x24, 0x2a));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xfd, 0xe8));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Link, accent.darker(120));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x9f, 0xa6));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x9f, 0xa6));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x9f, 0xa6));
    return p;
}

QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x31), text(0xe6, 0xe8, 0xea), disabled(0x7a, 0x7e, 0x84);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1f, 0x22));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x36, 0x39, 0x3e));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(0x4a, 0x8f, 0xe0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3f, 0x44));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, QColor(0x7a, 0xb4, 0xf5));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4d, 0x52));
    p.setColor(QPalette::Midlight, QColor(0x3e, 0x41, 0x46));
    p.setColor(QPalette::Mid, QColor(0x25, 0x27, 0x2a));
    p.setColor(QPalette::Dark, QColor(0x1a, 0x1b, 0x1d));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    return p;
}

// The desktop's style as it was before the program changed anything.
QString& DesktopStyleName() {
    static QString name;
    return name;
}
} // namespace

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
    switch (NormalizeLook(look)) {
    case ID_VIEW_APPLOOK_WINDOWS_7: {
        QStyle* style = QStyleFactory::create(DesktopStyleName());
        if (!style) style = QStyleFactory::create(QStringLiteral("Fusion"));
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
        break;
    }
    case ID_VIEW_APPLOOK_OFF_2007_BLACK:
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(DarkPalette());
        break;
    case ID_VIEW_APPLOOK_OFF_2007_SILVER:
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(LightPalette(QColor(0x5f, 0x6b, 0x7a), QColor(0xe4, 0xe6, 0xea)));
        break;
    case ID_VIEW_APPLOOK_OFF_2007_AQUA:
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(LightPalette(QColor(0x1f, 0x8f, 0x99), QColor(0xe6, 0xf1, 0xf2)));
        break;
    default:
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(LightPalette(QColor(0x2f, 0x6f, 0xc4), QColor(0xe3, 0xec, 0xf7)));
        break;
    }
}
