/*
 * Gives named text and integer settings a common group prefix in a QSettings object that it
 * borrows.
 */
#pragma once
// SettingsStore over one group of a QSettings store.
#include "SettingsIO.h"

#include <QSettings>
#include <QString>

class QtSettingsStore final : public SettingsStore {
public:
    QtSettingsStore(QSettings& settings, const QString& group) : m_settings(settings), m_group(group) {}

    std::optional<std::string> readString(const std::string& name) override;
    std::optional<int> readInt(const std::string& name) override;
    void writeString(const std::string& name, const std::string& value) override;
    void writeInt(const std::string& name, int value) override;

private:
    QString key(const std::string& name) const;
    // Held by reference, so the QSettings object must outlive this store.
    QSettings& m_settings;
    QString m_group;
};
