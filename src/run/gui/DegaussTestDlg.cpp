/*
 * Builds and drives the window of a demagnetising run: the run object in m_run holds the state,
 * and the dialog copies that state into its panes, list and buttons. Start, Stop and the queued
 * next phase call the run first and then applyDisplay and applyControls, so the window shows what
 * the call left behind. prepare has to succeed before the dialog is executed, because it opens the
 * run. Once closeDialog has set m_closing, commands and queued phases that still arrive return at
 * once.
 */
#include "DegaussTestDlg.h"

#include "RunWidgets.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
Q_LOGGING_CATEGORY(lcDegauss, "kora.run.degauss", QtInfoMsg)
} // namespace

dlgDegaussTest::dlgDegaussTest(QWidget* parent, KORADevice& device, DegaussRunParams params, RunClock* clock)
    : RunDialog(parent, clock) {
    setWindowTitle("Degauss Transformer");
    setObjectName("dlgDegaussTest");
    m_run = std::make_unique<DegaussTestRun>(device, m_clock, static_cast<RunListener&>(*this),
                                             std::move(params));
    // The sink set before this one is kept so that the destructor can put it back.
    m_previousTrace = SetRunTraceSink([](const std::string& line) {
        // Tested first, so no line is converted while debug logging is off.
        if (!lcDegauss().isDebugEnabled()) return;
        QString text = QString::fromLatin1(line.data(), qsizetype(line.size()));
        // The logger ends its messages itself, so trailing newlines are cut, however many there
        // are: "abc\n\n" is logged as "abc".
        while (text.endsWith('\n'))
            text.chop(1);
        qCDebug(lcDegauss).noquote() << text;
    });
    build();
}

dlgDegaussTest::~dlgDegaussTest() {
    // The worker stops before the old sink returns and the widgets go, since its notices are
    // addressed to this dialog.
    m_run->StopWorker();
    SetRunTraceSink(std::move(m_previousTrace));
}

void dlgDegaussTest::build() {
    auto* column = new QVBoxLayout(this);
    auto* status = new QGroupBox("Status", this);
    auto* sColumn = new QVBoxLayout(status);
    m_status = addPane(sColumn, "status", 2, "*** PRESS START TO BEGIN ***");
    m_elapsed = addPane(sColumn, "elapsed", 1, "00:00:00");
    column->addWidget(status);

    m_list = new QListWidget(this);
    m_list->setObjectName("lines");
    m_list->setMinimumHeight(fontMetrics().height() * 12);
    column->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton("Start Test", this);
    m_stop = new QPushButton("Stop Test", this);
    m_exit = new QPushButton("Exit", this);
    m_start->setObjectName("start");
    m_stop->setObjectName("stop");
    m_exit->setObjectName("exit");
    runui::SetFace(m_start, runui::kStartColor);
    runui::SetFace(m_stop, runui::kStopColor);
    for (QPushButton* b : {m_start, m_stop, m_exit}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
        if (b == m_stop) buttons->addStretch(1);
    }
    column->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &dlgDegaussTest::onStart);
    connect(m_stop, &QPushButton::clicked, this, &dlgDegaussTest::onStop);
    connect(m_exit, &QPushButton::clicked, this, &dlgDegaussTest::onExit);
    resize(560, 520);
}

bool dlgDegaussTest::prepare() {
    if (!m_run->Open()) return false;
    applyDisplay();
    applyControls();
    return true;
}

// ---------------------------------------------------------------------------------------------
// What the run tells the dialog

void dlgDegaussTest::runNextPhaseDue() {
    // Posted as an event, so the caller does not wait for the phase. With the dialog as context
    // object, Qt drops the call if the dialog is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_closing) return;
            m_run->NextPhase(); // waits 2000 ms with the window alive, then starts the phase
            applyDisplay();
            applyControls();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Showing the run

void dlgDegaussTest::applyDisplay() {
    const RunDisplay d = m_run->Display();
    m_status->setText(runui::LinesOf(d.status));
    m_elapsed->setText(QString::fromStdString(d.elapsed));
    int generation = 0;
    const std::vector<std::string> lines = m_run->ListLines(&generation);
    // A new generation number discards the shown rows even when the counts happen to match.
    if (generation != m_listGeneration) {
        m_list->clear();
        m_listGeneration = generation;
    }
    if (m_list->count() > int(lines.size())) m_list->clear();
    if (m_list->count() < int(lines.size())) {
        for (std::size_t i = std::size_t(m_list->count()); i < lines.size(); ++i)
            m_list->addItem(QString::fromLatin1(lines[i].data(), qsizetype(lines[i].size())));
        m_list->scrollToBottom();
    }
}

void dlgDegaussTest::applyControls() {
    m_start->setEnabled(!m_closing && m_run->CanStart());
    m_stop->setEnabled(!m_closing && m_run->CanStop());
    m_exit->setEnabled(!m_closing);
}

// ---------------------------------------------------------------------------------------------
// The operator's commands

void dlgDegaussTest::onStart() {
    if (m_closing || !m_run->CanStart()) return;
    m_run->Start(); // lets window events through while it waits: Stop and Exit stay alive
    applyDisplay();
    applyControls();
}

void dlgDegaussTest::onStop() {
    if (m_closing) return;
    m_run->StopRun(); // during a start: the start gives up and stops the instrument
    applyDisplay();
    applyControls();
}

void dlgDegaussTest::onExit() {
    if (m_closing) return;
    // closeDialog stops the run and the worker again, so both calls must tolerate being repeated.
    m_run->StopRun();
    m_run->StopWorker();
    closeDialog();
}

void dlgDegaussTest::reject() {
    onExit();
}

void dlgDegaussTest::closeDialog() {
    // Set before the stops, so a command or queued phase that arrives during them does nothing.
    m_closing = true;
    applyControls();
    m_run->StopWorker();
    m_run->StopRun();
    done(QDialog::Rejected);
}
