#pragma once
// "Windows": lists the open test windows to activate or close them.
#include <QDialog>

class QListWidget;
class QMdiArea;

class CWindowsDlg : public QDialog {
    Q_OBJECT
public:
    CWindowsDlg(QMdiArea& area, QWidget* parent = nullptr);

private:
    void fill();
    void activateSelected();
    void closeSelected();
    QMdiArea& m_area;
    QListWidget* m_list;
};
