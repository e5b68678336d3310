/*
 * Lays out a small fixed-size window with the icon and the text side by side above the button; the
 * caller supplies the version, and OK closes it through accept.
 */
#include "AboutDlg.h"

#include "Icons.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(const QString& version, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About KORA"));
    auto* icon = new QLabel(this);
    icon->setPixmap(CommandIcon(QStringLiteral("app")).pixmap(48, 48));
    auto* text = new QLabel(QStringLiteral("KORA Version %1").arg(version), this);
    text->setObjectName(QStringLiteral("IDC_1056"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(row);
    outer->addWidget(buttons);
    // The layout's hint, but at least 300 by 120: 260 by 130 becomes 300 by 130.
    setFixedSize(sizeHint().expandedTo(QSize(300, 120)));
}
