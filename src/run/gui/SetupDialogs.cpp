/*
 * Builds three setup dialogs that turn the operator's selections into a choice structure. Their
 * constructors create the controls and finish with applyRules, which copies controls into m_choice
 * and asks a rule function outside the widgets what to enable; later clicks on connected buttons
 * run it again. OK leads to the dialog's accept, which reads the controls afresh before closing.
 * Button and list positions are stored as plain indexes, so the order in which items are added is
 * part of the data's meaning.
 */
#include "SetupDialogs.h"

#include "KORADevice.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // accept is virtual, so although the connection names QDialog's method, OK runs the override
    // of the dialog at hand, with its final reading of the controls.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Gives the position of the first checked button, or 0 when none is checked, so callers get a
// valid index in either case. The array must hold at least `count` created buttons.
int CheckedIndex(const QRadioButton* const* buttons, int count) {
    for (int i = 0; i < count; ++i)
        if (buttons[i]->isChecked()) return i;
    return 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------
dlgTestSelect::dlgTestSelect(QWidget* parent, const KORADevice& device, RunKindsAvailable kinds)
    : QDialog(parent), m_device(device), m_kinds(kinds) {
    setWindowTitle("Select Test Type to Run");
    auto* column = new QVBoxLayout(this);
    auto* kindBox = new QGroupBox("Test Type", this);
    auto* kindGrid = new QGridLayout(kindBox);
    const char* const kKinds[4] = {"Static Resistance Test", "KORA/VLTG Regulator Resistance Test",
                                   "Dynamic Resistance Test", "Demagnetize Transformer"};
    // The loop index becomes testKind and also the grid row. kDynamicResistance and kDemagnetise
    // index this same array further down, so the labels must stay in the order of those constants.
    for (int i = 0; i < 4; ++i) {
        m_kind[std::size_t(i)] = new QRadioButton(kKinds[i], kindBox);
        m_kind[std::size_t(i)]->setObjectName(QString("kind%1").arg(i));
        kindGrid->addWidget(m_kind[std::size_t(i)], i, 0);
        // clicked comes from the operator only, unlike toggled, which setChecked would also emit.
        // That matters during construction: applyRules reads spin boxes and lists that do not
        // exist yet when the first button is checked.
        connect(m_kind[std::size_t(i)], &QRadioButton::clicked, this, [this] { applyRules(); });
    }
    m_kind[0]->setChecked(true);

    // Positions of a regulator test, beside its radio.
    auto* positions = new QGridLayout;
    m_steps = new QSpinBox(kindBox);
    m_steps->setRange(0, 120);
    m_steps->setValue(1);
    m_neutral = new QComboBox(kindBox);
    // The choice keeps the list position, not the number shown: picking "3" stores neutralChoice
    // 1.
    m_neutral->addItems({"1", "3", "5"});
    m_customLower = new QCheckBox("Custom Lower Taps", kindBox);
    m_lowerSteps = new QSpinBox(kindBox);
    m_lowerSteps->setRange(0, 120);
    m_lowerSteps->setValue(1);
    positions->addWidget(new QLabel("# Steps:", kindBox), 0, 0);
    positions->addWidget(m_steps, 0, 1);
    positions->addWidget(new QLabel("# Neutral:", kindBox), 0, 2);
    positions->addWidget(m_neutral, 0, 3);
    positions->addWidget(m_customLower, 1, 0, 1, 2);
    positions->addWidget(m_lowerSteps, 1, 2);
    // Row 1 is the regulator test's row, so its position controls sit beside that radio button;
    // the current list goes into row 3 beside the demagnetise button in the same way.
    kindGrid->addLayout(positions, 1, 1);
    connect(m_customLower, &QCheckBox::clicked, this, [this] { applyRules(); });
    m_degauss = new QComboBox(kindBox);
    m_degauss->addItems({".5 AMPS", "1 AMP", "2 AMPS", "5 AMPS", "10 AMPS"});
    kindGrid->addWidget(m_degauss, 3, 1);
    column->addWidget(kindBox);

    auto* channelBox = new QGroupBox("Channels", this);
    auto* channelRow = new QHBoxLayout(channelBox);
    const char* const kChannels[3] = {"V1 Only", "V1 && V2", "V1, V2, V3"}; // "&&": a plain ampersand
    for (int i = 0; i < 3; ++i) {
        // Radio buttons exclude one another within one parent. Having channelBox as parent rather
        // than kindBox lets a channel choice and a test kind be checked at the same time.
        m_channels[std::size_t(i)] = new QRadioButton(kChannels[i], channelBox);
        m_channels[std::size_t(i)]->setObjectName(QString("channels%1").arg(i));
        channelRow->addWidget(m_channels[std::size_t(i)]);
        connect(m_channels[std::size_t(i)], &QRadioButton::clicked, this, [this] { applyRules(); });
    }
    m_channels[0]->setChecked(true);
    column->addWidget(channelBox);
    column->addWidget(OkCancel(this));

    // Visibility is settled once, from m_choice as it stands before the controls are first read.
    // From then on applyRules changes only what is enabled, so a hidden button stays hidden
    // whatever is clicked.
    const TestSelectRules shown = TestSelectEnables(m_device, m_choice, m_kinds);
    m_channels[2]->setVisible(shown.v3Shown);
    m_kind[kDynamicResistance]->setVisible(shown.dynamicShown);
    m_kind[kDemagnetise]->setVisible(shown.demagnetiseShown);
    m_degauss->setVisible(shown.demagnetiseShown);
    applyRules();
}

void dlgTestSelect::fromControls() {
    // The counts passed here must match the number of buttons the constructor creates: four kinds
    // and three channel sets.
    m_choice.testKind = CheckedIndex(m_kind.data(), 4);
    m_choice.steps = m_steps->value();
    m_choice.neutralChoice = m_neutral->currentIndex();
    m_choice.customLower = m_customLower->isChecked();
    m_choice.lowerSteps = m_lowerSteps->value();
    m_choice.channels = CheckedIndex(m_channels.data(), 3);
    m_choice.degaussCurrent = m_degauss->currentIndex();
}

void dlgTestSelect::applyRules() {
    // Must come before the rules are asked, or they would judge the selection as it was before the
    // click.
    fromControls();
    const TestSelectRules r = TestSelectEnables(m_device, m_choice, m_kinds);
    m_channels[0]->setEnabled(r.v1);
    m_channels[1]->setEnabled(r.v1v2);
    m_channels[2]->setEnabled(r.v1v2v3);
    m_steps->setEnabled(r.steps);
    m_neutral->setEnabled(r.neutral);
    m_customLower->setEnabled(r.customLower);
    m_lowerSteps->setEnabled(r.lowerSteps);
    m_kind[kDynamicResistance]->setEnabled(r.dynamic);
    m_kind[kDemagnetise]->setEnabled(r.demagnetise);
    m_degauss->setEnabled(r.degaussList);
    if (!r.dynamic) m_kind[kDynamicResistance]->setToolTip("Not available in this version yet.");
    if (!r.demagnetise) m_kind[kDemagnetise]->setToolTip("Not available in this version yet.");
}

void dlgTestSelect::accept() {
    // Spin boxes and lists are not connected to applyRules, so changes made in them since the last
    // click reach m_choice only through this reading.
    fromControls();
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
dlgTestCurrent::dlgTestCurrent(QWidget* parent, const KORADevice& device, bool manualOnly)
    : QDialog(parent), m_device(device), m_manualOnly(manualOnly) {
    setWindowTitle("Select Test Current");
    auto* column = new QVBoxLayout(this);
    auto* currentBox = new QGroupBox("Test Current", this);
    auto* currentGrid = new QGridLayout(currentBox);
    const char* const kCurrents[5] = {"1 AMP", "5 AMP", "10 AMP", "40 AMP", "Custom Current"};
    // The index is stored as the choice's current: 3 stands for 40 AMP and 4 for the custom value,
    // whose edit shares row 4 with its button.
    for (int i = 0; i < 5; ++i) {
        m_current[std::size_t(i)] = new QRadioButton(kCurrents[i], currentBox);
        m_current[std::size_t(i)]->setObjectName(QString("current%1").arg(i));
        currentGrid->addWidget(m_current[std::size_t(i)], i, 0);
        connect(m_current[std::size_t(i)], &QRadioButton::clicked, this, [this] { applyRules(); });
    }
    m_current[0]->setChecked(true);
    m_customAmps = new QLineEdit("1", currentBox);
    m_customAmps->setMaximumWidth(fontMetrics().horizontalAdvance("000000"));
    currentGrid->addWidget(m_customAmps, 4, 1);
    column->addWidget(currentBox);

    auto* captureBox = new QGroupBox("Capture", this);
    auto* captureGrid = new QGridLayout(captureBox);
    // These two have captureBox as parent and so form a group of their own, independent of the
    // current buttons above.
    m_manual = new QRadioButton("Manual", captureBox);
    m_timed = new QRadioButton("Timed Limit", captureBox);
    m_manual->setChecked(true);
    captureGrid->addWidget(m_manual, 0, 0);
    captureGrid->addWidget(m_timed, 1, 0);
    m_minutes = new QLineEdit("2", captureBox);
    m_minutes->setMaximumWidth(fontMetrics().horizontalAdvance("000000"));
    captureGrid->addWidget(new QLabel("Duration:", captureBox), 2, 0);
    captureGrid->addWidget(m_minutes, 2, 1);
    captureGrid->addWidget(new QLabel("(Minutes 1-45)", captureBox), 2, 2);
    m_interval = new QComboBox(captureBox);
    // Stored by position, so 0 means 60 seconds and 2 means 15; reordering the texts would change
    // what a stored interval means.
    m_interval->addItems({"60 Seconds", "30 Seconds", "15 Seconds"});
    captureGrid->addWidget(new QLabel("Interval:", captureBox), 3, 0);
    captureGrid->addWidget(m_interval, 3, 1, 1, 2);
    connect(m_manual, &QRadioButton::clicked, this, [this] { applyRules(); });
    connect(m_timed, &QRadioButton::clicked, this, [this] { applyRules(); });
    column->addWidget(captureBox);
    column->addWidget(OkCancel(this));
    applyRules();
}

// Copies the controls into m_choice and returns false at the first text that is not an integer.
// The button and list choices are taken over before either text is parsed, so they are current
// even on failure, while a number that fails to parse keeps its earlier value. `problem` may be
// null when no message is wanted.
bool dlgTestCurrent::fromControls(QString* problem) {
    m_choice.current = CheckedIndex(m_current.data(), 5);
    m_choice.timed = m_timed->isChecked();
    m_choice.interval = m_interval->currentIndex();
    bool ok = true;
    // Surrounding blanks are allowed, but an empty text, "2.5" or "12x" fails. Only the form is
    // tested here: 99 passes and is left to CheckTestCurrent in accept.
    const int amps = m_customAmps->text().trimmed().toInt(&ok);
    if (!ok) {
        if (problem) *problem = "Please enter an integer between 1 and 40.";
        return false;
    }
    m_choice.customAmps = amps;
    const int minutes = m_minutes->text().trimmed().toInt(&ok);
    if (!ok) {
        if (problem) *problem = "Please enter an integer.";
        return false;
    }
    m_choice.minutes = minutes;
    return true;
}

void dlgTestCurrent::applyRules() {
    // The result is ignored on purpose of enabling: a half-typed number must not raise a message
    // on a mere click, and the selected buttons have been read by then anyway.
    fromControls(nullptr);
    const TestCurrentRules r = TestCurrentEnables(m_device, m_choice, m_manualOnly);
    m_manual->setEnabled(r.manualTimed);
    m_timed->setEnabled(r.manualTimed);
    m_minutes->setEnabled(r.minutesInterval);
    m_interval->setEnabled(r.minutesInterval);
    m_current[0]->setEnabled(r.amps1);
    m_current[1]->setEnabled(r.amps5);
    m_current[2]->setEnabled(r.amps10);
    m_current[3]->setEnabled(r.amps40);
    m_current[4]->setEnabled(r.custom);
    m_customAmps->setEnabled(r.customEdit);
}

void dlgTestCurrent::accept() {
    QString problem;
    // CheckTestCurrent sees the choice only once both texts have parsed, and an empty answer from
    // it means no objection. Either stage can fill `problem`.
    if (fromControls(&problem)) problem = QString::fromStdString(CheckTestCurrent(m_device, m_choice));
    if (!problem.isEmpty()) {
        QMessageBox::information(this, QApplication::applicationDisplayName(), problem);
        // Returning without calling QDialog::accept keeps the dialog open with the entries intact,
        // so the operator can correct them.
        return;
    }
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
dlgDRX403::dlgDRX403(QWidget* parent, bool singleOnly, bool allowAuto)
    : QDialog(parent), m_singleOnly(singleOnly), m_allowAuto(allowAuto) {
    setWindowTitle("DRX-403 Test Type");
    auto* column = new QVBoxLayout(this);
    auto* box = new QGroupBox("Test Type", this);
    auto* grid = new QGridLayout(box);
    // The position in kDrx403ConnectionNames becomes the stored connection number, and the rules'
    // connection flags are indexed the same way.
    for (int i = 0; i < 6; ++i) {
        m_connection[std::size_t(i)] = new QRadioButton(kDrx403ConnectionNames[std::size_t(i)], box);
        m_connection[std::size_t(i)]->setObjectName(QString("connection%1").arg(i));
        grid->addWidget(m_connection[std::size_t(i)], i, 0);
        connect(m_connection[std::size_t(i)], &QRadioButton::clicked, this, [this] { applyRules(); });
    }
    m_connection[0]->setChecked(true);
    m_tap = new QComboBox(box);
    // Items are added in table order, so the list's current index is also the position in
    // kDrx403TapTexts.
    for (const char* text : kDrx403TapTexts)
        m_tap->addItem(text);
    grid->addWidget(new QLabel("Tap", box), 0, 1);
    grid->addWidget(m_tap, 0, 2);
    column->addWidget(box);
    column->addWidget(OkCancel(this));
    const Drx403Rules r = Drx403Enables(m_choice, m_singleOnly, m_allowAuto);
    // Which connections can be picked is set only here; a later click goes through applyRules,
    // which changes just the tap list.
    for (int i = 0; i < 6; ++i)
        m_connection[std::size_t(i)]->setEnabled(r.connection[std::size_t(i)]);
    applyRules();
}

void dlgDRX403::applyRules() {
    // The connection is read first because the rule for the tap list is asked with the updated
    // m_choice.
    m_choice.connection = CheckedIndex(m_connection.data(), 6);
    m_tap->setEnabled(Drx403Enables(m_choice, m_singleOnly, m_allowAuto).tapList);
}

void dlgDRX403::accept() {
    m_choice.connection = CheckedIndex(m_connection.data(), 6);
    // Tap position and text are taken only on OK, from the same list entry, so the two agree;
    // after Cancel both keep their earlier values.
    m_choice.tapPosition = m_tap->currentIndex();
    m_tapText = m_tap->currentText().toStdString();
    QDialog::accept();
}
