/*
 * Builds a dialog of fixed instructions with a check box and an OK button. It stores nothing
 * itself: the caller asks dontShowAgain while the dialog object still exists, as the check box
 * belongs to it.
 */
#include "OverlayInfoDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

dlgOverlayInfo::dlgOverlayInfo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgOverlayInfo"));
    setWindowTitle(QStringLiteral("Overlay Instructions"));
    auto* column = new QVBoxLayout(this);
    // The dialog's text separates its lines with bare CRs; a label breaks lines at LF.
    QString text =
        QStringLiteral("To shift overlay #1 :  use left or right arrow keys\r\rTo shift overlay #2 :  hold "
                       "shift key down and use left or right arrow keys\r\rTo increase shift speed hold "
                       "down control key");
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    column->addWidget(new QLabel(text, this));
    m_check = new QCheckBox(QStringLiteral("Don't show me these instructions again"), this);
    m_check->setObjectName(QStringLiteral("IDC_1071"));
    column->addWidget(m_check);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);
}

// Reads the box as it stands, also after the dialog was closed without OK, as no result code is
// looked at.
bool dlgOverlayInfo::dontShowAgain() const {
    return m_check->isChecked();
}
