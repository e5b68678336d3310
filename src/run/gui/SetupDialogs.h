#pragma once
// The set-up dialogs of the Run command: "Select Test Type to Run", "Select Test Current" and
// "DRX-403 Test Type". Their enable rules come from RunSetup, shared with `kora run`.
#include "RunSetup.h"

#include <QDialog>

#include <array>

class KORADevice;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

class dlgTestSelect : public QDialog {
    Q_OBJECT
public:
    dlgTestSelect(QWidget* parent, const KORADevice& device, RunKindsAvailable kinds);
    TestSelectChoice m_choice;
    void accept() override;

    std::array<QRadioButton*, 4> m_kind{};
    std::array<QRadioButton*, 3> m_channels{};
    QSpinBox* m_steps = nullptr;
    QComboBox* m_neutral = nullptr;
    QCheckBox* m_customLower = nullptr;
    QSpinBox* m_lowerSteps = nullptr;
    QComboBox* m_degauss = nullptr;

private:
    void fromControls();
    void applyRules();
    const KORADevice& m_device;
    RunKindsAvailable m_kinds;
};

class dlgTestCurrent : public QDialog {
    Q_OBJECT
public:
    dlgTestCurrent(QWidget* parent, const KORADevice& device, bool manualOnly);
    TestCurrentChoice m_choice;
    // Minutes of a timed run, 0 for manual; set by OK.
    int resultMinutes() const { return m_choice.timed ? m_choice.minutes : 0; }
    void accept() override;

    std::array<QRadioButton*, 5> m_current{};
    QLineEdit* m_customAmps = nullptr;
    QRadioButton* m_manual = nullptr;
    QRadioButton* m_timed = nullptr;
    QLineEdit* m_minutes = nullptr;
    QComboBox* m_interval = nullptr;

private:
    bool fromControls(QString* problem);
    void applyRules();
    const KORADevice& m_device;
    bool m_manualOnly;
};

class dlgDRX403 : public QDialog {
    Q_OBJECT
public:
    dlgDRX403(QWidget* parent, bool singleOnly, bool allowAuto);
    Drx403Choice m_choice;
    std::string m_tapText; // the tap list's text at the chosen position, set by OK
    void accept() override;

    std::array<QRadioButton*, 6> m_connection{};
    QComboBox* m_tap = nullptr;

private:
    void applyRules();
    bool m_singleOnly, m_allowAuto;
};
