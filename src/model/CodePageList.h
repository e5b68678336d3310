#pragma once
// The code pages a test's texts can be written in, as Application Setup offers them: single-byte
// code pages whose first 128 characters are ASCII and that this system's iconv converts.
#include <string>
#include <vector>

struct CodePageChoice {
    std::string name;        // the iconv name, as the CodePage setting holds it ("WINDOWS-1251")
    std::string description; // "Cyrillic (Windows)"
};

// The offered code pages, Windows pages first, then ISO 8859, KOI8, DOS and Mac pages; each one
// checked once against iconv.
const std::vector<CodePageChoice>& SingleByteCodePages();

// Whether iconv knows `name` as a code page of one byte per character (no byte starts a longer
// sequence), ASCII in its lower half and with characters in its upper half.
bool IsSingleByteCodePage(const std::string& name);
