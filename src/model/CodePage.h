#pragma once
// Texts of tests are single-byte code-page bytes; only exports speak UTF-8.
#include <string>
#include <string_view>

constexpr const char* kDefaultCodePage = "WINDOWS-1252";

// Why a name can't be the code page of test texts; empty when it can. iconv must know it, each
// byte must stand for one character on its own (a single-byte code page) and bytes below 128 must
// be ASCII, as the instruments write them.
std::string CodePageProblem(const std::string& name);

// Converts code-page bytes to UTF-8 (iconv). Bytes the code page does not define become U+FFFD;
// an unknown code page falls back to Windows-1252.
std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage = kDefaultCodePage);
// Converts UTF-8 (what the desktop's edit boxes hold) to code-page bytes. Characters the code page
// lacks are transliterated where iconv can, else become '?'; invalid UTF-8 bytes become '?'.
std::string Utf8ToCodePage(std::string_view utf8, const std::string& codePage = kDefaultCodePage);

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
