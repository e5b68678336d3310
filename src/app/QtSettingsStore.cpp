/*
 * Reads and writes settings under keys of the form group/name. Both readers go through AsText
 * first, so a number stored as text and one stored as an integer read back alike.
 */
#include "QtSettingsStore.h"

#include <QVariant>

namespace {
// Values read as text: strings and numbers; lists and other stored types count as absent.
std::optional<QString> AsText(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    // A missing key yields an invalid QVariant, which also lands here and so reads as absent.
    default:
        return std::nullopt;
    }
}
} // namespace

QString QtSettingsStore::key(const std::string& name) const {
    return m_group + QLatin1Char('/') + QString::fromStdString(name);
}

std::optional<std::string> QtSettingsStore::readString(const std::string& name) {
    const auto text = AsText(m_settings.value(key(name)));
    if (!text) return std::nullopt;
    return text->toStdString();
}

std::optional<int> QtSettingsStore::readInt(const std::string& name) {
    const auto text = AsText(m_settings.value(key(name)));
    if (!text) return std::nullopt;
    bool ok = false;
    // ok turns false for text that is no whole number or does not fit an int: " 42 " gives 42,
    // "4.5" gives no value.
    const int value = text->trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return value;
}

void QtSettingsStore::writeString(const std::string& name, const std::string& value) {
    m_settings.setValue(key(name), QString::fromStdString(value));
}

void QtSettingsStore::writeInt(const std::string& name, int value) {
    m_settings.setValue(key(name), value);
}
