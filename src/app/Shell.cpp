#include "Shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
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

void GuiMessageSink::warning(std::string_view text) {
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Warning"), Text(text));
}

void GuiMessageSink::message(std::string_view text) {
    QMessageBox::information(QApplication::activeWindow(), QStringLiteral("KORA"), Text(text));
}

bool GuiMessageSink::ask(std::string_view question) {
    return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("KORA"), Text(question)) ==
           QMessageBox::Yes;
}
