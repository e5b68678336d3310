/*
 * Converts texts between the record's code-page bytes and QString, through UTF-8 both ways.
 */
#include "DocText.h"

QString FromTestText(const std::string& bytes, const std::string& codePage) {
    return QString::fromStdString(CodePageToUtf8(bytes, codePage));
}

std::string ToTestText(const QString& text, const std::string& codePage) {
    return Utf8ToCodePage(text.toStdString(), codePage);
}
