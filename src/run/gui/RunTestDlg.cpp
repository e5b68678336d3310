/*
 * Builds the window for a static resistance test and connects it to the run in m_run, which owns
 * the readings, the temperatures and the decision which commands are allowed. The panes, the table
 * and the buttons are filled from the run by applyDisplay, fillTable and applyControls, while
 * edits, row selection and commands go the other way. m_busy counts exchanges with the instrument
 * on this thread: captures and stops that arrive meanwhile try again later, and most other
 * commands are dropped. prepare must succeed before exec, and every exit passes through
 * closeDialog.
 */
#include "RunTestDlg.h"

#include "CodePage.h"
#include "Messages.h"
#include "RunWidgets.h"
#include "Settings.h"
#include "StaticSave.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

// The device, settings and store are held as references and must outlive the dialog. The run has
// to exist before build, whose handlers call it.
dlgRunTest::dlgRunTest(QWidget* parent, KORADevice& device, KORASettings& settings, QSettings& store,
                       StaticRunParams params, RunClock* clock)
    : RunDialog(parent, clock), m_device(device), m_settings(settings), m_store(store) {
    setWindowTitle("Run Test");
    setObjectName("dlgRunTest");
    m_run =
        std::make_unique<StaticTestRun>(device, m_clock, static_cast<RunListener&>(*this), std::move(params));
    build();
}

dlgRunTest::~dlgRunTest() {
    // Needed for a dialog that is destroyed without closeDialog, as after a failed prepare.
    m_run->StopWorker();
}

void dlgRunTest::build() {
    auto* column = new QVBoxLayout(this);

    // The callback hands the header texts to the run; the commands that start, save or exit copy
    // them again themselves.
    column->addWidget(runui::MakeHeaderGroup(this, m_headers, [this] { headersToRun(); }));

    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* type = new QGroupBox("Test Type", this);
    auto* typeColumn = new QVBoxLayout(type);
    m_description = new QLabel(type);
    m_description->setObjectName("description");
    typeColumn->addWidget(m_description);
    left->addWidget(type);

    m_table = new QTreeWidget(this);
    m_table->setObjectName("readings");
    m_table->setRootIsDecorated(false);
    m_table->setAllColumnsShowFocus(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setUniformRowHeights(true);
    // The selected row: black on yellow, whether or not the table has the focus.
    m_table->setStyleSheet("QTreeView::item:selected, QTreeView::item:selected:!active "
                           "{ background: rgb(255, 255, 0); color: black; }"
                           "QTreeView { gridline-color: #c0c0c0; }");
    // Tells the run which row the operator picked, or -1 when none is selected, and then refreshes
    // the buttons, as what is allowed may depend on the row. fillTable blocks this signal while it
    // rebuilds the rows.
    connect(m_table, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> items = m_table->selectedItems();
        m_run->SelectRow(items.isEmpty() ? -1 : m_table->indexOfTopLevelItem(items.front()));
        applyControls();
    });
    left->addWidget(m_table, 1);

    // Temperature correction.
    auto* temperature = new QGroupBox("Equivalent Resistance", this);
    auto* tGrid = new QGridLayout(temperature);
    m_correction = new QCheckBox("Enable Equivalent Resistance", temperature);
    // These defaults are set before the toggled signals are connected below, so building the
    // window sends nothing to the run.
    m_correction->setChecked(true);
    tGrid->addWidget(m_correction, 0, 0, 1, 2);
    m_copper = new QRadioButton("Copper - 234.5 C", temperature);
    m_aluminium = new QRadioButton("Aluminum - 225 C", temperature);
    m_copper->setChecked(true);
    tGrid->addWidget(m_copper, 1, 0, 1, 2);
    tGrid->addWidget(m_aluminium, 2, 0, 1, 2);
    // The index of a field is cast to StaticTestRun::TempField, so the order of these labels has
    // to match that enumeration. The two position arrays give the grid cell: f = 2, "Tm (F):", has
    // its label in row 0, column 4 and its input in column 5.
    const char* const tLabels[4] = {"Tm (C):", "Ts (C):", "Tm (F):", "Ts (F):"};
    const int tRow[4] = {0, 1, 0, 1}, tCol[4] = {2, 2, 4, 4};
    for (int f = 0; f < 4; ++f) {
        m_temp[std::size_t(f)] = new QLineEdit(temperature);
        m_temp[std::size_t(f)]->setObjectName(QString("temp%1").arg(f));
        m_temp[std::size_t(f)]->setMaximumWidth(fontMetrics().horizontalAdvance("0000000000"));
        tGrid->addWidget(new QLabel(tLabels[f], temperature), tRow[f], tCol[f]);
        tGrid->addWidget(m_temp[std::size_t(f)], tRow[f], tCol[f] + 1);
        // textEdited fires only for typing, not for setText, so filling the other three fields
        // does not call this handler again. The field being typed in is skipped, which keeps its
        // text and cursor as the operator left them.
        connect(m_temp[std::size_t(f)], &QLineEdit::textEdited, this, [this, f](const QString& text) {
            m_run->SetTemperature(StaticTestRun::TempField(f), text.toStdString());
            for (int g = 0; g < 4; ++g)
                if (g != f)
                    m_temp[std::size_t(g)]->setText(
                        QString::fromStdString(m_run->Temperature(StaticTestRun::TempField(g))));
        });
    }
    // The rule as shown to the operator, Tk being the constant of the metal. For copper with Tm =
    // 20 and Ts = 75 the factor is (75 + 234.5) / (20 + 234.5) = 309.5 / 254.5, about 1.216.
    tGrid->addWidget(new QLabel("Rs = Rmeas * [(Ts+Tk) / (Tm + Tk)]", temperature), 2, 2, 1, 4);
    connect(m_correction, &QCheckBox::toggled, this, [this](bool on) {
        m_run->SetCorrection(on);
        applyControls();
    });
    // One connection is enough: the two buttons exclude each other, so choosing copper switches
    // this one off and sends false.
    connect(m_aluminium, &QRadioButton::toggled, this, [this](bool on) { m_run->SetAluminium(on); });
    left->addWidget(temperature);
    middle->addLayout(left, 3);

    // Status: the panes.
    auto* status = new QGroupBox("Status", this);
    auto* sColumn = new QVBoxLayout(status);
    // Every pane is as wide as the widest value text.
    const char* const widest = "R1 = 000.00 m-Ohm dt= NA";
    m_status = addPane(sColumn, "status", 3, widest);
    m_elapsed = addPane(sColumn, "elapsed", 1, widest);
    m_values[0] = addPane(sColumn, "R1", 1, widest, false);
    m_values[1] = addPane(sColumn, "R2", 1, widest, false);
    m_values[2] = addPane(sColumn, "R3", 1, widest, false);
    m_current = addPane(sColumn, "current", 1, widest, false);
    sColumn->addStretch(1);
    middle->addWidget(status, 2);
    column->addLayout(middle, 1);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    // An invalid colour, as Save and Exit pass, leaves the button with its normal face.
    auto makeButton = [&](const char* text, const char* name, const QColor& face,
                          const QColor& pressed = {}) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        if (face.isValid()) runui::SetFace(b, face, pressed);
        buttons->addWidget(b);
        return b;
    };
    m_start = makeButton("Start Test", "start", runui::kStartColor);
    m_accept = makeButton("Accept Test", "accept", runui::kAcceptColor);
    m_repeat = makeButton("Repeat Test", "repeat", runui::kRepeatColor);
    m_stop = makeButton("Stop Test", "stop", runui::kStopColor);
    m_raise = makeButton("Raise", "raise", runui::kRaiseColor, runui::kPressedColor);
    m_lower = makeButton("Lower", "lower", runui::kLowerColor, runui::kPressedColor);
    buttons->addStretch(1);
    m_save = makeButton("Save Test", "save", QColor());
    m_exit = makeButton("Exit", "exit", QColor());
    column->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &dlgRunTest::onStart);
    connect(m_accept, &QPushButton::clicked, this, &dlgRunTest::onAccept);
    connect(m_repeat, &QPushButton::clicked, this, &dlgRunTest::onRepeat);
    connect(m_stop, &QPushButton::clicked, this, &dlgRunTest::onStop);
    connect(m_save, &QPushButton::clicked, this, &dlgRunTest::onSave);
    connect(m_exit, &QPushButton::clicked, this, &dlgRunTest::onExit);
    // The first argument tells press from release, the second raise from lower. Both ends of a
    // hold are sent, not a single click.
    connect(m_raise, &QPushButton::pressed, this, [this] { onTap(true, true); });
    connect(m_raise, &QPushButton::released, this, [this] { onTap(false, true); });
    connect(m_lower, &QPushButton::pressed, this, [this] { onTap(true, false); });
    connect(m_lower, &QPushButton::released, this, [this] { onTap(false, false); });
    resize(1180, 760);
}

bool dlgRunTest::prepare() {
    // Comes first, since the table columns and the visible panes below are taken from the opened
    // run.
    if (!m_run->Open()) return false;
    // Raise and Lower: only instruments that drive a tap changer.
    const bool tapControl = m_device.m_isKORA || m_device.m_isDRX;
    m_raise->setVisible(tapControl);
    m_lower->setVisible(tapControl);
    // The third value pane is shown only when the table has columns for it too.
    m_values[2]->setVisible(m_run->HasR3Columns());
    m_description->setText(runui::LinesOf(m_run->Description()));
    runui::LoadHeaders(m_store, m_headers);
    headersToRun();
    // Shows the run's starting temperatures. setText does not trigger the textEdited handler, so
    // they are not sent back.
    for (int f = 0; f < 4; ++f)
        m_temp[std::size_t(f)]->setText(
            QString::fromStdString(m_run->Temperature(StaticTestRun::TempField(f))));
    const std::vector<std::string> titles = ReadingsColumnTitles(m_run->IsDrx403(), m_run->HasR3Columns());
    QStringList labels;
    for (const std::string& t : titles)
        labels << QString::fromStdString(t);
    // The column count must be set before fillTable, which writes no more columns than the table
    // has.
    m_table->setColumnCount(labels.size());
    m_table->setHeaderLabels(labels);
    // Each width is that of a sample text in the current font plus 12 pixels.
    for (int c = 0; c < labels.size(); ++c)
        m_table->setColumnWidth(c, fontMetrics().horizontalAdvance(ReadingsColumnSample(c)) + 12);
    fillTable();
    applyDisplay();
    applyControls();
    return true;
}

// ---------------------------------------------------------------------------------------------
// What the run tells the dialog

void dlgRunTest::runCaptureDue() {
    // Queued even when called on the UI thread, so the caller returns before the reading is
    // accepted. Accept and the retry below use the same path.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A capture that comes while the dialog talks to the instrument waits for it.
            if (m_busy) {
                // The retry calls runCaptureDue, which posts a fresh event and tests m_busy again,
                // so a capture is delayed in steps of at least 50 ms and not lost.
                QTimer::singleShot(50, this, [this] { runCaptureDue(); });
                return;
            }
            runui::BusyScope busy(m_busy, [this] { applyControls(); });
            m_run->AcceptReading();
        },
        Qt::QueuedConnection);
}

void dlgRunTest::runSound() {
    // The application is the context object here, not the dialog, so a beep already posted still
    // sounds if the dialog goes away.
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

NextPhaseChoice dlgRunTest::runAskNextPhase(bool nextTestEnabled, bool nextPhaseEnabled) {
    // Builds and executes a dialog directly instead of queueing, so the run must ask on the UI
    // thread, where it waits for the answer. Closing the question without a choice means Cancel.
    dlgNextPhase dlg(this, nextTestEnabled, nextPhaseEnabled);
    if (dlg.exec() != QDialog::Accepted) return NextPhaseChoice::Cancel;
    return dlg.m_nextPhase ? NextPhaseChoice::NextPhase : NextPhaseChoice::NextTest;
}

void dlgRunTest::runTableChanged() {
    // Touches the table at once, without queueing, so this notice too has to come on the UI
    // thread.
    fillTable();
}

// ---------------------------------------------------------------------------------------------
// Showing the run

void dlgRunTest::applyDisplay() {
    const RunDisplay d = m_run->Display();
    m_status->setText(runui::LinesOf(d.status));
    m_elapsed->setText(QString::fromStdString(d.elapsed));
    // The pane is hidden when no test is running or the run gives no time, so an old time does not
    // stay on the screen.
    m_elapsed->setVisible(m_run->Running() && !d.elapsed.empty());
    // Index i links a value, its inverted flag and its pane. All three are written even when
    // prepare has hidden the third.
    for (std::size_t i = 0; i < 3; ++i) {
        m_values[i]->setText(QString::fromStdString(d.values[i]));
        m_values[i]->setInverted(d.inverted[i]);
    }
    m_current->setText(QString::fromStdString(d.current));
}

void dlgRunTest::applyControls() {
    const StaticControls c = m_run->Controls();
    // A command button needs an idle dialog as well as the run's permission. Exit needs only the
    // idle dialog.
    const bool idle = m_busy == 0 && !m_closing;
    m_start->setEnabled(idle && c.start);
    m_accept->setEnabled(idle && c.accept);
    m_repeat->setEnabled(idle && c.repeat);
    m_stop->setEnabled(idle && c.stop);
    // A held button stays enabled until it is released.
    m_raise->setEnabled(c.raiseLower && (idle || m_raise->isDown()));
    m_lower->setEnabled(c.raiseLower && (idle || m_lower->isDown()));
    m_save->setEnabled(idle && c.save);
    m_exit->setEnabled(idle);
    // The temperature inputs follow the run alone, so an exchange under way does not interrupt
    // typing in them.
    m_copper->setEnabled(c.temperatureInputs);
    m_aluminium->setEnabled(c.temperatureInputs);
    for (QLineEdit* e : m_temp)
        e->setEnabled(c.temperatureInputs);
}

void dlgRunTest::fillTable() {
    const ReadingsTable& t = m_run->Table();
    // Without the blocker, clearSelection below would fire itemSelectionChanged, whose handler
    // calls SelectRow(-1) and so would change the run's selection during a mere redraw.
    const QSignalBlocker block(m_table);
    const int columns = m_table->columnCount();
    // Existing items are reused and only the difference is removed or added: with 7 items and 5
    // rows, items 6 and 5 go. takeTopLevelItem gives up ownership, hence the delete; an item
    // created with the table as parent belongs to the table.
    while (m_table->topLevelItemCount() > t.rowCount())
        delete m_table->takeTopLevelItem(m_table->topLevelItemCount() - 1);
    while (m_table->topLevelItemCount() < t.rowCount())
        new QTreeWidgetItem(m_table);
    for (int r = 0; r < t.rowCount(); ++r) {
        QTreeWidgetItem* item = m_table->topLevelItem(r);
        // Bounded by both the columns shown and the width of the run's table. The cells are held
        // in the configured code page and converted for display.
        for (int c = 0; c < columns && c < kTableColumns; ++c)
            item->setText(c, QString::fromStdString(CodePageToUtf8(t.cell(r, c), m_settings.CodePage)));
    }
    m_table->clearSelection();
    // topLevelItem returns null for an index outside the table, such as -1, and then no row stays
    // selected.
    if (QTreeWidgetItem* selected = m_table->topLevelItem(t.selected())) {
        m_table->setCurrentItem(selected);
        selected->setSelected(true);
        m_table->scrollToItem(selected);
    }
}

// ---------------------------------------------------------------------------------------------
// The operator's commands

void dlgRunTest::headersToRun() {
    // The fields are converted to the configured code page, the encoding in which the run keeps
    // its texts.
    m_run->m_header = runui::HeaderTexts(m_headers, m_settings.CodePage);
}

void dlgRunTest::storeHeaders() {
    runui::StoreHeaders(m_store, m_headers);
}

void dlgRunTest::onStart() {
    if (m_busy || m_closing) return;
    // Copied before Start, so the run begins with the header now on the screen.
    headersToRun();
    runui::BusyScope busy(m_busy, [this] { applyControls(); });
    m_run->Start();
}

void dlgRunTest::onAccept() {
    if (m_busy || m_closing) return;
    // Accept posts the capture, as the timed capture does.
    runCaptureDue();
}

void dlgRunTest::onRepeat() {
    if (m_busy || m_closing) return;
    // The scope covers the whole exchange, so a timed capture that falls due during the repeat
    // finds m_busy raised and waits.
    runui::BusyScope busy(m_busy, [this] { applyControls(); });
    m_run->RepeatTest();
}

void dlgRunTest::onStop() {
    if (m_closing) return;
    if (m_busy) { // a stop the worker posted waits for the exchange under way
        // Each try goes through onStop from the top, so it ends when the dialog has begun to close
        // and goes ahead once m_busy is 0.
        QTimer::singleShot(50, this, [this] { onStop(); });
        return;
    }
    runui::BusyScope busy(m_busy, [this] { applyControls(); });
    m_run->StopRun();
}

void dlgRunTest::onTap(bool pressed, bool raise) {
    // Only closing blocks a tap command. m_busy is left out, because a release has to reach the
    // run even when an exchange started during the press.
    if (m_closing) return;
    m_run->SendTapCommand(pressed, raise);
}

void dlgRunTest::onSave() {
    if (m_busy || m_closing) return;
    headersToRun();
    // An empty table is refused before the operator is asked for a file name.
    if (m_run->Table().rowCount() == 0) {
        ShowWarning("No tests to save");
        return;
    }
    QString path;
    if (chooseSavePath) {
        path = chooseSavePath();
    } else {
        const QString extension = QString::fromStdString(StaticTestExtension(m_device));
        QFileDialog dlg(this, "Save As", QString::fromStdString(m_settings.TestFolder),
                        QString::fromStdString(StaticTestFilter(m_device)));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        // mid(1) drops the leading character, the dot, so ".abc" would give "abc".
        dlg.setDefaultSuffix(extension.mid(1));
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            path = dlg.selectedFiles().front();
    }
    if (path.isEmpty()) return;
    {
        // The scope also ends on the early return, which makes the buttons usable again after a
        // failed save.
        runui::BusyScope busy(m_busy, [this] { applyControls(); });
        // On failure the dialog stays open with its readings; the message says why.
        if (!SaveStaticTest(*m_run, path.toStdString())) return;
    }
    // Set only after the file was written: the caller exports and opens whatever path it finds
    // here.
    m_savedPath = path;
    closeDialog(QDialog::Accepted);
}

// True means the dialog may close. The question appears only when the run asks for it, and
// anything but Yes counts as staying.
bool dlgRunTest::confirmExit() {
    if (!m_run->ExitNeedsQuestion()) return true;
    return QMessageBox::question(this, QApplication::applicationDisplayName(), "Exit test without saving ?",
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void dlgRunTest::onExit() {
    if (m_busy || m_closing) return;
    headersToRun();
    {
        // The run is stopped before the question is put, so answering No keeps the readings on the
        // screen but does not resume the test. The block ends the scope first, so m_busy does not
        // stay raised while the message box waits.
        runui::BusyScope busy(m_busy, [this] { applyControls(); });
        m_run->StopRun();
    }
    m_run->StopWorker();
    if (!confirmExit()) {
        // The dialog stays: its worker reads again, so a new start shows its values.
        m_run->StartWorker();
        return;
    }
    closeDialog(QDialog::Rejected);
}

void dlgRunTest::reject() {
    // Ignored during an exchange, like the Exit button. Here the run is not stopped until
    // closeDialog, so answering No lets a running test go on.
    if (m_closing || m_busy) return;
    headersToRun();
    // Escape or the close box would lose unsaved readings: the same question as Exit.
    if (!confirmExit()) return;
    closeDialog(QDialog::Rejected);
}

void dlgRunTest::closeDialog(int result) {
    // The flag comes first, so applyControls disables the buttons and a waiting stop gives up. The
    // stops are repeated after onExit, and so must be harmless on a run already stopped. done is
    // last, because it ends exec with the result.
    m_closing = true;
    applyControls();
    storeHeaders();
    m_run->StopWorker();
    m_run->StopRun();
    done(result);
}

// ---------------------------------------------------------------------------------------------
dlgNextPhase::dlgNextPhase(QWidget* parent, bool nextTestEnabled, bool nextPhaseEnabled) : QDialog(parent) {
    // Asks between two ways to go on. The answer is left in m_nextPhase, which the caller reads
    // only if the dialog was accepted.
    setWindowTitle("Next Test");
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("Select 'Next Test' to go onto the next tap.\n"
                                 "Or select 'Next Phase' to continue on with the next phase.",
                                 this));
    auto* row = new QHBoxLayout;
    m_nextTest = new QPushButton("Next Test", this);
    m_nextPhaseButton = new QPushButton("Next Phase", this);
    // The caller decides which choices are open. Return takes Next Test when it is enabled and
    // falls back to Next Phase otherwise.
    m_nextTest->setEnabled(nextTestEnabled);
    m_nextPhaseButton->setEnabled(nextPhaseEnabled);
    (nextTestEnabled ? m_nextTest : m_nextPhaseButton)->setDefault(true);
    row->addStretch(1);
    row->addWidget(m_nextTest);
    row->addWidget(m_nextPhaseButton);
    column->addLayout(row);
    // The choice is stored before accept, since accept ends exec and the caller then reads it: 0
    // for the next test, 1 for the next phase.
    connect(m_nextTest, &QPushButton::clicked, this, [this] {
        m_nextPhase = 0;
        accept();
    });
    connect(m_nextPhaseButton, &QPushButton::clicked, this, [this] {
        m_nextPhase = 1;
        accept();
    });
}
