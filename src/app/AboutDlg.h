#pragma once
// "About KORA": the program icon, the version text and OK.
#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(const QString& version, QWidget* parent = nullptr);
};
