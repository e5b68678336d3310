#pragma once
// "Overlay Instructions": how to shift the overlays, with "Don't show me these instructions again".
#include <QDialog>

class QCheckBox;

class dlgOverlayInfo : public QDialog {
    Q_OBJECT
public:
    explicit dlgOverlayInfo(QWidget* parent);
    bool dontShowAgain() const;
    QCheckBox* checkBox() const { return m_check; }

private:
    QCheckBox* m_check;
};
