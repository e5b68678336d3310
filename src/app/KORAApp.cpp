/*
 * Keeps the program's settings in memory and moves them to and from a QSettings store. The bulk of
 * them passes through LoadSettings and SaveSettings, while the look, the last instrument, the
 * recent files and the list layouts are written directly under their own keys. Recent files are
 * changed by syncing, reading the list, editing it and writing it back as a whole, so that several
 * running copies can share it.
 */
#include "KORAApp.h"

#include "Paths.h"
#include "QtSettingsStore.h"
#include "SettingsIO.h"

#include <QFileInfo>
#include <QPrinter>
#include <algorithm>

namespace {
// These names are part of the stored keys; with a changed one, values saved earlier would no
// longer be found.
const QString kSettingsGroup = QStringLiteral("Settings");
const QString kRecentGroup = QStringLiteral("Recent File List");
const QString kListGroup = QStringLiteral("ListCtrls");
const QString kInstrumentGroup = QStringLiteral("Instrument");

// Goes through text because some store formats return numbers as strings. A list with one element
// also converts to text, so lists are refused explicitly; "12" gives 12, "abc" or a missing value
// gives the fallback.
int IntOr(const QVariant& value, int fallback) {
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok && value.metaType().id() != QMetaType::QStringList ? number : fallback;
}
} // namespace

KORAApp::KORAApp(std::unique_ptr<QSettings> store) : m_store(std::move(store)) {
    if (!m_store)
        m_store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganisation,
                                              kApplication);
}

// Defined here because the header knows QPrinter by forward declaration only, and the unique_ptr
// needs the complete type to delete it.
KORAApp::~KORAApp() = default;

// The leading :: on the call below reaches the free function, which this member of the same name
// would otherwise hide.
void KORAApp::LoadSettings(const QString& programFolder) {
    QtSettingsStore store(*m_store, kSettingsGroup);
    const std::string folder = programFolder.isEmpty() ? ProgramFolder() : programFolder.toStdString();
    ::LoadSettings(store, m_settings, folder, UserDataFolder());
}

bool KORAApp::SaveSettings() {
    QtSettingsStore store(*m_store, kSettingsGroup);
    ::SaveSettings(store, m_settings);
    m_store->sync();
    // The status keeps the first error met: a malformed line read at start-up stays a FormatError
    // although the store has since been written whole.
    const QSettings::Status status = m_store->status();
    // A FormatError counts as success only if the store's file exists and can be written; other
    // errors fill m_error.
    if (status == QSettings::NoError ||
        (status == QSettings::FormatError && QFileInfo(m_store->fileName()).isWritable())) {
        m_error.clear();
        return true;
    }
    m_error = QStringLiteral("Unable to store the settings in %1").arg(m_store->fileName());
    return false;
}

// Writes this one key, so other settings changed in memory stay unsaved until SaveSettings.
void KORAApp::setApplicationLook(int look) {
    m_settings.ApplicationLook = look;
    m_store->setValue(kSettingsGroup + QStringLiteral("/ApplicationLook"), look);
    m_store->sync();
}

// Keys not yet stored give empty texts and an invalid date.
KORAApp::InstrumentSeen KORAApp::lastInstrument() const {
    InstrumentSeen seen;
    seen.version = m_store->value(kInstrumentGroup + QStringLiteral("/Version")).toString();
    seen.link = m_store->value(kInstrumentGroup + QStringLiteral("/Link")).toString();
    seen.when = QDateTime::fromString(m_store->value(kInstrumentGroup + QStringLiteral("/Seen")).toString(),
                                      Qt::ISODate);
    return seen;
}

void KORAApp::setLastInstrument(const QString& version, const QString& link) {
    m_store->setValue(kInstrumentGroup + QStringLiteral("/Version"), version);
    m_store->setValue(kInstrumentGroup + QStringLiteral("/Link"), link);
    m_store->setValue(kInstrumentGroup + QStringLiteral("/Seen"),
                      QDateTime::currentDateTime().toString(Qt::ISODate));
}

// Reads File1 to File10 and skips gaps, empty values, values that are not strings and repeats, so
// the result may be shorter than the stored numbering suggests.
QStringList KORAApp::recentFiles() const {
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QVariant value = m_store->value(kRecentGroup + QStringLiteral("/File%1").arg(i));
        if (value.metaType().id() == QMetaType::QString && !value.toString().isEmpty() &&
            !files.contains(value.toString()))
            files << value.toString();
    }
    return files;
}

void KORAApp::addRecentFile(const QString& path) {
    m_store->sync(); // the list as another copy of the program may have left it
    // The absolute form makes one file count once, whichever folder it was named from.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    files.removeAll(absolute);
    files.prepend(absolute);
    storeRecentFiles(files);
}

// The path is compared as text with the stored absolute paths, so callers pass the absolute form.
void KORAApp::removeRecentFile(const QString& path) {
    m_store->sync(); // the list as another copy of the program may have left it
    QStringList files = recentFiles();
    files.removeAll(path);
    storeRecentFiles(files);
}

void KORAApp::storeRecentFiles(const QStringList& files) {
    // Removing the group removes only the entries this copy of the program has read: the callers
    // read the stored list afresh first, so that none another copy wrote since stays behind.
    m_store->remove(kRecentGroup);
    // The list may hold one entry too many after an addition; with eleven files the last one is
    // dropped here.
    for (int i = 0; i < files.size() && i < kRecentFileCount; ++i)
        m_store->setValue(kRecentGroup + QStringLiteral("/File%1").arg(i + 1), files[i]);
}

// For name "Tests" and id 5 the keys are "Tests-5", "Tests-SortColumn-5" and "Tests-SortOrder-5".
// setListLayout must build the same ones.
KORAApp::ListLayout KORAApp::listLayout(const QString& name, int id) const {
    ListLayout layout;
    const QString base = kListGroup + QLatin1Char('/') + name;
    const QVariant header = m_store->value(base + QStringLiteral("-%1").arg(id));
    if (header.metaType().id() == QMetaType::QByteArray) layout.header = header.toByteArray();
    // Unreadable numbers and those below -1 both become -1, the mark for no sorting.
    layout.sortColumn =
        std::max(-1, IntOr(m_store->value(base + QStringLiteral("-SortColumn-%1").arg(id)), -1));
    layout.sortOrder =
        std::max(-1, IntOr(m_store->value(base + QStringLiteral("-SortOrder-%1").arg(id)), -1));
    return layout;
}

void KORAApp::setListLayout(const QString& name, int id, const ListLayout& layout) {
    const QString base = kListGroup + QLatin1Char('/') + name;
    m_store->setValue(base + QStringLiteral("-%1").arg(id), layout.header);
    m_store->setValue(base + QStringLiteral("-SortColumn-%1").arg(id), layout.sortColumn);
    m_store->setValue(base + QStringLiteral("-SortOrder-%1").arg(id), layout.sortOrder);
}

// Created at the first request and kept, so a choice made in one dialog holds for later prints.
QPrinter& KORAApp::printer() {
    if (!m_printer) m_printer = std::make_unique<QPrinter>();
    return *m_printer;
}
