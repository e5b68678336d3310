#pragma once
// Texts between the edit dialogs (UTF-8) and the test record (single-byte code-page bytes).
#include "CodePage.h"

#include <QString>
#include <string>

// The record's bytes as text.
QString FromTestText(const std::string& bytes, const std::string& codePage);
// The text as the record's bytes; characters the code page lacks become '?' (or their nearest
// letter when the code page has one).
std::string ToTestText(const QString& text, const std::string& codePage);
