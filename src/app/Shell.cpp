#include "Shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

bool BrowseForFolder(QWidget* parent, const QString& initialFolder, QString& folder) {
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("Select Folder to store files"), initialFolder, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return false;
    folder = chosen;
    return true;
}

bool OpenExplorer(const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

namespace {
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
} // namespace

namespace {
// A run's worker thread may meet a message (a command that can't be sent): windows belong to the
// user-interface thread, so the box is shown there, and the worker goes on without waiting.
bool OnWorkerThread() {
    return QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread();
}
} // namespace

void GuiMessageSink::warning(std::string_view text) {
    const QString t = Text(text);
    if (OnWorkerThread()) {
        QMetaObject::invokeMethod(
            qApp, [t] { QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Warning"), t); },
            Qt::QueuedConnection);
        return;
    }
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Warning"), t);
}

void GuiMessageSink::message(std::string_view text) {
    const QString t = Text(text);
    if (OnWorkerThread()) {
        QMetaObject::invokeMethod(
            qApp, [t] { QMessageBox::information(QApplication::activeWindow(), QStringLiteral("KORA"), t); },
            Qt::QueuedConnection);
        return;
    }
    QMessageBox::information(QApplication::activeWindow(), QStringLiteral("KORA"), t);
}

bool GuiMessageSink::ask(std::string_view question) {
    if (OnWorkerThread()) return false; // no worker asks; it could not wait for the answer anyway
    return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("KORA"), Text(question)) ==
           QMessageBox::Yes;
}
