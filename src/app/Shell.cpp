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

// Message boxes live on the user-interface thread; a worker (a report build) waits there for the
// operator's answer.
template <typename Show> auto OnGuiThread(Show show) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return show();
    decltype(show()) result{};
    QMetaObject::invokeMethod(
        app, [&] { result = show(); }, Qt::BlockingQueuedConnection);
    return result;
}
} // namespace

void GuiMessageSink::warning(std::string_view text) {
    OnGuiThread([&] {
        return QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Warning"), Text(text));
    });
}

void GuiMessageSink::message(std::string_view text) {
    OnGuiThread([&] {
        return QMessageBox::information(QApplication::activeWindow(), QStringLiteral("KORA"), Text(text));
    });
}

bool GuiMessageSink::ask(std::string_view question) {
    return OnGuiThread([&] {
        return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("KORA"), Text(question)) ==
               QMessageBox::Yes;
    });
}
