/*
 * Builds the window for a dynamic resistance test and passes the operator's commands to the run in
 * m_run. Before Start, Stop, Begin Capture, Save and Exit act on the run, controlsToRun copies all
 * fields into it, so the run works with what is on the screen. m_busy is raised around calls that
 * talk to the instrument; while it is up, applyControls disables most buttons and other commands
 * return or wait. prepare opens the run and must succeed before the dialog is executed. Every way
 * out passes through closeDialog, which stores the header texts and stops the worker and the run.
 */
#include "DynamicTestDlg.h"

#include "RunWidgets.h"
#include "Settings.h"
#include "TransferDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

// The device, settings and store are kept as references and must outlive the dialog; onSave hands
// the first two on to the transfer dialog. The run is created before build, because the handlers
// connected there use it.
dlgDynamicTest::dlgDynamicTest(QWidget* parent, KORADevice& device, KORASettings& settings, QSettings& store,
                               int tapNumber, RunClock* clock)
    : RunDialog(parent, clock), m_device(device), m_settings(settings), m_store(store) {
    setWindowTitle("Dynamic Test");
    setObjectName("dlgDynamicTest");
    m_run = std::make_unique<DynamicTestRun>(device, m_clock, static_cast<RunListener&>(*this), tapNumber);
    build();
}

// Also covers a dialog destroyed without closeDialog, for instance when prepare returned false.
dlgDynamicTest::~dlgDynamicTest() {
    m_run->StopWorker();
}

void dlgDynamicTest::build() {
    auto* column = new QVBoxLayout(this);
    // The callback is empty because header edits need no immediate action here: controlsToRun
    // reads the fields again before they are needed.
    column->addWidget(runui::MakeHeaderGroup(this, m_headers, [] {}));

    auto* middle = new QHBoxLayout;
    auto* settings = new QVBoxLayout;

    auto* lengths = new QGroupBox("Test Setup", this);
    auto* lGrid = new QGridLayout(lengths);
    m_length = new QComboBox(lengths);
    m_length->setObjectName("length");
    for (const char* text : DynamicTestRun::kLengthTexts)
        m_length->addItem(text);
    // Left empty here; prepare fills it, since the texts come from the run once it is open.
    m_currentList = new QComboBox(lengths);
    m_currentList->setObjectName("current");
    lGrid->addWidget(new QLabel("Test Length", lengths), 0, 0);
    lGrid->addWidget(m_length, 0, 1);
    lGrid->addWidget(new QLabel("Test Current", lengths), 1, 0);
    lGrid->addWidget(m_currentList, 1, 1);
    settings->addWidget(lengths);

    auto* taps = new QHBoxLayout;
    auto* control = new QGroupBox("Tap Control", this);
    auto* cColumn = new QVBoxLayout(control);
    const char* const kControls[3] = {"No Tap Control", "Raise Tap", "Lower Tap"};
    // The three buttons share one group box as parent, which makes them exclusive among themselves
    // and independent of the tap mode buttons. The index i is the number that controlsToRun passes
    // to the run, so the order of the texts matters.
    for (int i = 0; i < 3; ++i) {
        m_tapControl[std::size_t(i)] = new QRadioButton(kControls[i], control);
        m_tapControl[std::size_t(i)]->setObjectName(QString("tapControl%1").arg(i));
        cColumn->addWidget(m_tapControl[std::size_t(i)]);
        // Connected to clicked, not toggled: the setChecked below would otherwise call
        // controlsToRun while m_onTime and m_offTime are still null.
        connect(m_tapControl[std::size_t(i)], &QRadioButton::clicked, this, [this] {
            controlsToRun();
            applyControls();
        });
    }
    m_tapControl[0]->setChecked(true);
    taps->addWidget(control);

    auto* mode = new QGroupBox("Tap Mode", this);
    auto* mGrid = new QGridLayout(mode);
    const char* const kModes[3] = {"Latch", "Momentary", "Automatic"};
    for (int i = 0; i < 3; ++i) {
        m_tapMode[std::size_t(i)] = new QRadioButton(kModes[i], mode);
        m_tapMode[std::size_t(i)]->setObjectName(QString("tapMode%1").arg(i));
        mGrid->addWidget(m_tapMode[std::size_t(i)], i, 0);
        connect(m_tapMode[std::size_t(i)], &QRadioButton::clicked, this, [this] {
            controlsToRun();
            applyControls();
        });
    }
    m_tapMode[0]->setChecked(true);
    m_onTime = new QLineEdit(mode);
    m_offTime = new QLineEdit(mode);
    m_onTime->setObjectName("onTime");
    m_offTime->setObjectName("offTime");
    // This bounds only the width on the screen, about six digits. The typed text goes to the run
    // as it stands.
    for (QLineEdit* e : {m_onTime, m_offTime})
        e->setMaximumWidth(fontMetrics().horizontalAdvance("000000"));
    mGrid->addWidget(new QLabel("On Time (1-15):", mode), 3, 0);
    mGrid->addWidget(m_onTime, 3, 1);
    mGrid->addWidget(new QLabel("Off Time (1-15):", mode), 4, 0);
    mGrid->addWidget(m_offTime, 4, 1);
    taps->addWidget(mode);
    settings->addLayout(taps);

    // The momentary tap button: pressed and released, each once.
    m_raiseLower = new QPushButton("Raise / Lower", this);
    m_raiseLower->setObjectName("raiseLower");
    m_raiseLower->setAutoDefault(false);
    m_raiseLower->setMinimumHeight(fontMetrics().height() * 3);
    runui::SetFace(m_raiseLower, runui::kLowerColor, runui::kPressedColor);
    // Press and release are sent separately instead of one click, so the run learns how long the
    // button is held.
    connect(m_raiseLower, &QPushButton::pressed, this, [this] { onTap(true); });
    connect(m_raiseLower, &QPushButton::released, this, [this] { onTap(false); });
    settings->addWidget(m_raiseLower);
    settings->addStretch(1);
    middle->addLayout(settings, 3);

    auto* status = new QGroupBox("Status", this);
    auto* sColumn = new QVBoxLayout(status);
    m_status = addPane(sColumn, "status", 3, "*** READY PRESS BEGIN CAPTURE");
    m_current = addPane(sColumn, "current", 1, "I=00000000");
    m_elapsed = addPane(sColumn, "elapsed", 1, "00:00:00");
    sColumn->addStretch(1);
    middle->addWidget(status, 2);
    column->addLayout(middle, 1);

    auto* buttons = new QHBoxLayout;
    // SP_CustomBase stands for "no icon" and a null tip for "no tooltip", as the Exit button uses
    // both.
    auto makeButton = [&](const char* text, const char* name, QStyle::StandardPixmap image, const char* tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        if (image != QStyle::SP_CustomBase) b->setIcon(style()->standardIcon(image));
        if (tip) b->setToolTip(tip);
        buttons->addWidget(b);
        return b;
    };
    m_start = makeButton("Start Test", "start", QStyle::SP_MediaPlay, "Start the test");
    runui::SetFace(m_start, runui::kStartColor);
    m_stop = makeButton("Stop Test", "stop", QStyle::SP_MediaStop, "Stop Test");
    m_capture = makeButton("Begin Capture", "capture", QStyle::SP_MediaPlay, "Start the test");
    m_save = makeButton("Save Test", "save", QStyle::SP_DialogSaveButton, nullptr);
    buttons->addStretch(1);
    m_exit = makeButton("Exit", "exit", QStyle::SP_CustomBase, nullptr);
    column->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &dlgDynamicTest::onStart);
    connect(m_stop, &QPushButton::clicked, this, &dlgDynamicTest::onStop);
    connect(m_capture, &QPushButton::clicked, this, &dlgDynamicTest::onBeginCapture);
    connect(m_save, &QPushButton::clicked, this, &dlgDynamicTest::onSave);
    connect(m_exit, &QPushButton::clicked, this, &dlgDynamicTest::onExit);
}

bool dlgDynamicTest::prepare() {
    // Headers are loaded before the run is opened, so the fields hold the stored texts when
    // controlsToRun copies them below.
    runui::LoadHeaders(m_store, m_headers);
    if (!m_run->Open()) return false;
    // Cleared first, so a second call does not list the currents twice.
    m_currentList->clear();
    for (const std::string& text : m_run->CurrentTexts())
        m_currentList->addItem(QString::fromStdString(text));
    m_length->setCurrentIndex(0);
    m_currentList->setCurrentIndex(0);
    // The run's own times must be in the fields before controlsToRun, which writes the fields back
    // to the run; otherwise empty texts would replace them.
    m_onTime->setText(QString::fromStdString(m_run->OnTime()));
    m_offTime->setText(QString::fromStdString(m_run->OffTime()));
    controlsToRun();
    applyDisplay();
    applyControls();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Showing the run

void dlgDynamicTest::applyDisplay() {
    const RunDisplay d = m_run->Display();
    m_status->setText(runui::LinesOf(d.status));
    m_current->setText(QString::fromStdString(d.current));
    m_elapsed->setText(QString::fromStdString(d.elapsed));
}

void dlgDynamicTest::applyControls() {
    const DynamicControls c = m_run->Controls();
    // Most controls need both conditions: no exchange under way and a dialog that is not closing.
    // What the run allows is added to that control by control.
    const bool idle = m_busy == 0 && !m_closing;
    for (QRadioButton* r : m_tapMode)
        r->setEnabled(idle && c.tapModes);
    // The tap control choice does not depend on the run's state, only on the dialog being idle.
    for (QRadioButton* r : m_tapControl)
        r->setEnabled(idle);
    m_start->setEnabled(idle && c.start);
    m_stop->setEnabled(idle && c.stop);
    m_save->setEnabled(idle && c.save);
    m_capture->setEnabled(idle && c.beginCapture);
    // A held button stays enabled until it is released.
    m_raiseLower->setEnabled(c.raiseLower && (idle || m_raiseLower->isDown()));
    m_onTime->setEnabled(idle && c.onOffTimes);
    m_offTime->setEnabled(idle && c.onOffTimes);
    m_length->setEnabled(idle && c.lengthCurrent);
    m_currentList->setEnabled(idle && c.lengthCurrent);
    m_exit->setEnabled(idle);
}

// ---------------------------------------------------------------------------------------------
// The operator's commands

void dlgDynamicTest::controlsToRun() {
    m_run->m_header = runui::HeaderTexts(m_headers, m_settings.CodePage);
    m_run->SetLengthText(m_length->currentText().toStdString());
    // The index is -1 while the list is empty. The run then keeps its current instead of getting
    // an empty text.
    if (m_currentList->currentIndex() >= 0) m_run->SetCurrentText(m_currentList->currentText().toStdString());
    // One pass serves both button sets. With "Raise Tap" and "Automatic" checked, i = 1 calls
    // SetTapControl(1) and i = 2 calls SetTapMode(2).
    for (int i = 0; i < 3; ++i) {
        if (m_tapControl[std::size_t(i)]->isChecked()) m_run->SetTapControl(i);
        if (m_tapMode[std::size_t(i)]->isChecked()) m_run->SetTapMode(i);
    }
    m_run->SetTapTimes(m_onTime->text().toStdString(), m_offTime->text().toStdString());
}

void dlgDynamicTest::storeHeaders() {
    runui::StoreHeaders(m_store, m_headers);
}

void dlgDynamicTest::onStart() {
    if (m_busy || m_closing) return;
    controlsToRun();
    {
        // The inner block ends the scope before the times are read back, so m_busy no longer
        // counts this start when the fields are refreshed.
        runui::BusyScope busy(m_busy, [this] { applyControls(); });
        m_run->Start();
    }
    // The start writes back the whole seconds it sent.
    m_onTime->setText(QString::fromStdString(m_run->OnTime()));
    m_offTime->setText(QString::fromStdString(m_run->OffTime()));
    applyDisplay();
}

void dlgDynamicTest::onStop() {
    if (m_closing) return;
    if (m_busy) { // a stop the worker posted waits for the exchange under way
        // Tries again every 50 ms until m_busy is 0. Each try tests m_closing anew, so a waiting
        // stop ends quietly when the dialog closes, and the timer's context object keeps it from
        // firing on a destroyed dialog.
        QTimer::singleShot(50, this, [this] { onStop(); });
        return;
    }
    controlsToRun();
    // The scope lasts to the end of the method, so the buttons stay disabled until StopRun has
    // returned.
    runui::BusyScope busy(m_busy, [this] { applyControls(); });
    m_run->StopRun();
}

void dlgDynamicTest::onBeginCapture() {
    if (m_busy || m_closing) return;
    // Copied before the scope opens, so the capture begins with the header, length, current and
    // tap choices now shown.
    controlsToRun();
    runui::BusyScope busy(m_busy, [this] { applyControls(); });
    m_run->BeginCapture();
}

void dlgDynamicTest::onTap(bool pressed) {
    // m_busy is not tested: a release has to go out even if an exchange began while the button was
    // held down.
    if (m_closing) return;
    m_run->SendTapCommand(pressed ? kTapPressed : kTapReleased);
}

void dlgDynamicTest::onSave() {
    if (m_busy || m_closing) return;
    QString path;
    // A function set from outside replaces the file dialog entirely; an empty answer means
    // cancelled in both cases.
    if (chooseSavePath) {
        path = chooseSavePath();
    } else {
        QFileDialog dlg(this, "Save As", QString::fromStdString(m_settings.TestFolder), "Test (*.tst-kora)");
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix("tst-kora");
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            path = dlg.selectedFiles().front();
    }
    // Done after the path is chosen and before the transfer is prepared. It also runs on a
    // cancelled choice, where it only refreshes the run's copy of the controls.
    controlsToRun();
    if (path.isEmpty()) return;
    bool saved = false;
    {
        // exec runs an event loop, so other events are handled during the download. The raised
        // m_busy makes the commands return meanwhile and a posted stop wait.
        runui::BusyScope busy(m_busy, [this] { applyControls(); });
        CXferDlg transfer(this, m_device, m_settings);
        // If PrepareTransfer fails, the transfer dialog is not executed and saved stays false.
        saved = m_run->PrepareTransfer(transfer.transfer(), path.toStdString()) &&
                transfer.exec() == QDialog::Accepted;
    }
    // A download that failed or was aborted keeps the dialog open: the recording is still in the
    // instrument and can be saved again.
    if (!saved) return;
    // Marked and remembered only after a complete download, because the caller takes a non-empty
    // savedPath as a saved recording.
    m_run->MarkSaved();
    m_savedPath = path;
    closeDialog(QDialog::Accepted);
}

// Returns true when the dialog may close: either the run sees nothing to ask about or the operator
// answered Yes. Any other answer keeps the dialog open.
bool dlgDynamicTest::confirmExit() {
    if (!m_run->ExitNeedsQuestion()) return true;
    return QMessageBox::question(this, QApplication::applicationDisplayName(), "Exit test without saving ?",
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void dlgDynamicTest::onExit() {
    if (m_busy || m_closing) return;
    controlsToRun();
    // The worker stops first, then the run, both before the question. Answering No therefore keeps
    // the dialog and its recording but does not resume the test.
    m_run->StopWorker();
    {
        runui::BusyScope busy(m_busy, [this] { applyControls(); });
        m_run->StopRun();
    }
    if (!confirmExit()) {
        // The dialog stays: its worker reads again, so a new start shows its progress.
        m_run->StartWorker();
        return;
    }
    closeDialog(QDialog::Rejected);
}

void dlgDynamicTest::reject() {
    // During an exchange Escape and the close box are ignored, as the Exit button is. Unlike
    // onExit, nothing is stopped before the question, so answering No leaves the run as it was.
    if (m_closing || m_busy) return;
    controlsToRun();
    // Escape or the close box would leave a recording unsaved: the same question as Exit.
    if (!confirmExit()) return;
    closeDialog(QDialog::Rejected);
}

void dlgDynamicTest::closeDialog(int result) {
    // Set first: applyControls then disables the buttons, and a stop that is still waiting returns
    // at its next try. The headers are stored whether the test was saved or not. done comes last,
    // since it ends the exec call in which the caller waits.
    m_closing = true;
    applyControls();
    storeHeaders();
    m_run->StopWorker();
    m_run->StopRun();
    done(result);
}
