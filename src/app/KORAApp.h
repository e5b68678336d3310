#pragma once
// The application object: owns the settings for the whole run and the store they live in
// (QSettings, organisation "Talvoric-inc", application "KORA", groups "Settings" and "ListCtrls").
#include "Settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

class QPrinter;

class KORAApp {
public:
    static constexpr const char* kOrganisation = "Talvoric-inc";
    static constexpr const char* kApplication = "KORA";
    static constexpr int kRecentFileCount = 10;

    // The user's native store unless a store is given (tests).
    explicit KORAApp(std::unique_ptr<QSettings> store = nullptr);
    ~KORAApp();

    KORASettings& settings() { return m_settings; }
    const KORASettings& settings() const { return m_settings; }
    QSettings& store() { return *m_store; }

    // programFolder empty: the folder of the running program.
    void LoadSettings(const QString& programFolder = {});
    // Writes every stored setting and flushes the store; false (with the store's path in error())
    // when the store could not be written.
    bool SaveSettings();
    QString error() const { return m_error; }

    // The visual style command last chosen, stored at once.
    int applicationLook() const { return m_settings.ApplicationLook; }
    void setApplicationLook(int look);

    // The instrument last connected (group "Instrument"): its version text, the link it was on and
    // when; shown by the start page.
    struct InstrumentSeen {
        QString version, link;
        QDateTime when;
    };
    InstrumentSeen lastInstrument() const;
    void setLastInstrument(const QString& version, const QString& link);

    // Recent documents, newest first (group "Recent File List", File1 to File10).
    QStringList recentFiles() const;
    void addRecentFile(const QString& path);
    void removeRecentFile(const QString& path);

    // A sortable list's saved layout (group "ListCtrls"): "%s-%d" holds what the list's header
    // wrote, "%s-SortColumn-%d" and "%s-SortOrder-%d" the sort state (-1: none). name is the list's
    // name (may be empty), id its control number.
    struct ListLayout {
        QByteArray header;
        int sortColumn = -1;
        int sortOrder = -1;
    };
    ListLayout listLayout(const QString& name, int id) const;
    void setListLayout(const QString& name, int id, const ListLayout& layout);

    // The printer chosen with Print Setup, shared by the print commands.
    QPrinter& printer();

private:
    void storeRecentFiles(const QStringList& files);

    std::unique_ptr<QSettings> m_store;
    KORASettings m_settings;
    std::unique_ptr<QPrinter> m_printer;
    QString m_error;
};
