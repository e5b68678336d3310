/*
 * Runs a piece of work on a second thread while a modal dialog keeps the screen alive.
 * RunWorking() blocks in exec(); showing the dialog starts the worker, whose end is posted back as
 * a queued call to onWorkDone(). That joins the thread and starts a short timer, and the timer's
 * accept() ends exec(). The fields are touched on the dialog's thread, apart from m_work, which
 * the worker calls.
 */
#include "WorkingDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QTimerEvent>

dlgWorking::dlgWorking(QWidget* parent, const QString& installDir, const QString& message,
                       std::function<void()> work)
    : QDialog(parent), m_work(std::move(work)) {
    setObjectName(QStringLiteral("dlgWorking"));
    setWindowTitle(QStringLiteral("Please Wait ..."));
    setModal(true);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 24, 14);
    row->setSpacing(14);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("IDC_1054"));
    picture->setFixedSize(48, 48);
    // A missing file leaves the picture empty.
    m_movie = new QMovie(installDir + QStringLiteral("progress.gif"), QByteArray(), this);
    if (m_movie->isValid()) {
        picture->setMovie(m_movie);
        m_movie->start();
    }
    row->addWidget(picture);
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("IDC_1055"));
    row->addWidget(m_message, 1);
    setFixedSize(sizeHint().expandedTo(QSize(320, 80)));
}

dlgWorking::~dlgWorking() {
    // Destroying a std::thread that is still joinable ends the program, so the destructor waits
    // for the work if onWorkDone() has not run.
    if (m_worker.joinable()) m_worker.join();
}

QString dlgWorking::messageText() const {
    return m_message->text();
}

bool dlgWorking::pictureAnimated() const {
    return m_movie->state() == QMovie::Running;
}

void dlgWorking::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the work must start only the first time.
    if (m_worker.joinable() || m_done) return;
    m_worker = std::thread([this] {
        if (m_work) m_work();
        // The worker's only signal back: the dialog's own thread picks it up.
        QMetaObject::invokeMethod(this, &dlgWorking::onWorkDone, Qt::QueuedConnection);
    });
}

void dlgWorking::onWorkDone() {
    // The worker posts this call as its last step, so the join is short.
    if (m_worker.joinable()) m_worker.join();
    m_done = true;
    m_closeTimer = startTimer(10);
}

void dlgWorking::timerEvent(QTimerEvent* event) {
    // Other timers of the dialog go to the base class.
    if (event->timerId() != m_closeTimer) return QDialog::timerEvent(event);
    killTimer(m_closeTimer);
    m_closeTimer = 0;
    accept();
}

void dlgWorking::closeEvent(QCloseEvent* event) {
    // Only the end of the work closes the dialog.
    if (!m_done) event->ignore();
}

void RunWorking(QWidget* parent, const QString& installDir, const QString& message,
                const std::function<void()>& work) {
    dlgWorking dialog(parent, installDir, message, work);
    dialog.exec();
}
