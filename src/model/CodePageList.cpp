/*
 * Builds the list of code pages a user can choose from by testing a fixed table of candidates
 * against the iconv of the running system. SingleByteCodePages filters the table through
 * IsSingleByteCodePage on its first call and hands out the same list from then on. The test
 * converts all 256 byte values one at a time and stops at the first that breaks the rules.
 */
#include "CodePageList.h"

#include <cerrno>
#include <iconv.h>

namespace {
// The order here is the order of the offered list. An entry that iconv lacks or that fails the
// test is left out silently, so a name may be added without knowing whether every system has it.
const CodePageChoice kCandidates[] = {
    {"WINDOWS-1250", "Central European (Windows)"},
    {"WINDOWS-1251", "Cyrillic (Windows)"},
    {"WINDOWS-1252", "Western European (Windows)"},
    {"WINDOWS-1253", "Greek (Windows)"},
    {"WINDOWS-1254", "Turkish (Windows)"},
    {"WINDOWS-1255", "Hebrew (Windows)"},
    {"WINDOWS-1256", "Arabic (Windows)"},
    {"WINDOWS-1257", "Baltic (Windows)"},
    {"WINDOWS-1258", "Vietnamese (Windows)"},
    {"WINDOWS-874", "Thai (Windows)"},
    {"ISO-8859-1", "Western European (ISO)"},
    {"ISO-8859-2", "Central European (ISO)"},
    {"ISO-8859-3", "South European (ISO)"},
    {"ISO-8859-4", "North European (ISO)"},
    {"ISO-8859-5", "Cyrillic (ISO)"},
    {"ISO-8859-6", "Arabic (ISO)"},
    {"ISO-8859-7", "Greek (ISO)"},
    {"ISO-8859-8", "Hebrew (ISO)"},
    {"ISO-8859-9", "Turkish (ISO)"},
    {"ISO-8859-10", "Nordic (ISO)"},
    {"ISO-8859-11", "Thai (ISO)"},
    {"ISO-8859-13", "Baltic (ISO)"},
    {"ISO-8859-14", "Celtic (ISO)"},
    {"ISO-8859-15", "Western European with euro (ISO)"},
    {"ISO-8859-16", "South-East European (ISO)"},
    {"KOI8-R", "Russian (KOI8-R)"},
    {"KOI8-U", "Ukrainian (KOI8-U)"},
    {"CP437", "United States (DOS)"},
    {"CP737", "Greek (DOS)"},
    {"CP775", "Baltic (DOS)"},
    {"CP850", "Western European (DOS)"},
    {"CP852", "Central European (DOS)"},
    {"CP855", "Cyrillic (DOS)"},
    {"CP857", "Turkish (DOS)"},
    {"CP858", "Western European with euro (DOS)"},
    {"CP860", "Portuguese (DOS)"},
    {"CP861", "Icelandic (DOS)"},
    {"CP862", "Hebrew (DOS)"},
    {"CP863", "French Canadian (DOS)"},
    {"CP865", "Nordic (DOS)"},
    {"CP866", "Cyrillic (DOS)"},
    {"CP869", "Greek (DOS)"},
    {"MACINTOSH", "Western European (Mac)"},
    {"MAC-CENTRALEUROPE", "Central European (Mac)"},
    {"MAC-CYRILLIC", "Cyrillic (Mac)"},
    {"TIS-620", "Thai (TIS-620)"},
};
} // namespace

bool IsSingleByteCodePage(const std::string& name) {
    if (name.empty()) return false;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    bool singleByte = true;
    // Counts the bytes from 128 up that yield a character; see the final test.
    int upperDefined = 0;
    for (int b = 0; b < 256 && singleByte; ++b) {
        char byte = char(b);
        char out[16];
        char* in = &byte;
        char* at = out;
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr); // no state carried from the byte before
        const size_t rc = iconv(cd, &in, &inLeft, &at, &outLeft);
        const std::size_t produced = sizeof out - outLeft;
        if (rc == size_t(-1)) {
            // EILSEQ: a byte the page leaves undefined. EINVAL: the byte begins a longer sequence.
            singleByte = errno == EILSEQ && b >= 0x80;
        } else if (b < 0x80) {
            // If a converter holds a letter back to combine it with a following mark, produced is
            // 0 and the page is rejected.
            singleByte = produced == 1 && out[0] == byte; // ASCII where ASCII is
        } else {
            upperDefined += produced > 0;
        }
    }
    iconv_close(cd);
    // Plain ASCII passes each byte test, as its whole upper half is merely undefined, but the
    // count stays 0 and it is refused. CodePageProblem has no such condition.
    return singleByte && upperDefined > 0;
}

const std::vector<CodePageChoice>& SingleByteCodePages() {
    // A local static is initialised once, even with several threads calling, and the returned
    // reference stays valid until the program exits.
    static const std::vector<CodePageChoice> pages = [] {
        std::vector<CodePageChoice> found;
        for (const CodePageChoice& page : kCandidates)
            if (IsSingleByteCodePage(page.name)) found.push_back(page);
        return found;
    }();
    return pages;
}
