/*
 * Converts test texts between a single-byte code page and UTF-8 through iconv, and checks whether
 * a name can serve as such a page. Both converters return pure ASCII unchanged without opening
 * iconv, and otherwise loop over a fixed buffer, replacing what can't be converted and going on.
 * They report no errors, so a name should pass CodePageProblem first. IsValidUtf8 stands apart and
 * decodes by hand.
 */
#include "CodePage.h"

#include <cerrno>
#include <iconv.h>

namespace {
iconv_t openConverter(const std::string& codePage) {
    iconv_t cd = iconv_open("UTF-8", codePage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", kDefaultCodePage);
    return cd;
}
} // namespace

std::string CodePageProblem(const std::string& name) {
    if (name.empty()) return "no code page is named";
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return "iconv does not know the code page '" + name + "'";
    bool singleByte = true, ascii = true;
    for (int b = 0; b < 256 && singleByte; ++b) {
        // Returns the converter to its initial state, so that each byte is judged alone.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in[1] = {char(b)};
        char out[16];
        char* inPtr = in;
        char* outPtr = out;
        size_t inLeft = 1, outLeft = sizeof out;
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const std::string got(out, std::size_t(outPtr - out));
        // A hole in the upper half is acceptable; below 128 every byte must convert.
        if (rc == static_cast<size_t>(-1) && errno == EILSEQ && b >= 0x80) continue; // undefined byte
        // A lead byte of a multi-byte page, such as 0x81 in Shift_JIS, fails with EINVAL and ends
        // up here.
        if (rc == static_cast<size_t>(-1) || inLeft != 0 || got.empty())
            singleByte = false;
        else if (b < 0x80 && got != std::string(1, char(b)))
            ascii = false;
    }
    iconv_close(cd);
    if (!singleByte) return "'" + name + "' is not a single-byte code page";
    if (!ascii) return "'" + name + "' does not keep ASCII in its lower half";
    return {};
}

std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage) {
    std::string out;
    bool ascii = true;
    for (unsigned char c : bytes)
        ascii = ascii && c < 0x80;
    if (ascii) return std::string(bytes);

    iconv_t cd = openConverter(codePage);
    // With no converter even for the default page, the bytes go back unconverted rather than being
    // lost.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc == static_cast<size_t>(-1)) {
            // iconv has already advanced in and inLeft, so the next pass resumes where the full
            // buffer stopped it.
            if (errno == E2BIG) continue;
            // A byte the code page leaves undefined (0x81 in Windows-1252): replacement character.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

std::string Utf8ToCodePage(std::string_view utf8, const std::string& codePage) {
    bool ascii = true;
    for (unsigned char c : utf8)
        ascii = ascii && c < 0x80;
    if (ascii) return std::string(utf8);

    iconv_t cd = iconv_open((codePage + "//TRANSLIT").c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        cd = iconv_open((std::string(kDefaultCodePage) + "//TRANSLIT").c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string out;
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // Not UTF-8, or a character with no form in the code page: skip one character.
            out += '?';
            // Steps over the lead byte and its continuation bytes (10xxxxxx), so a three-byte
            // character yields one '?' and not three.
            do {
                ++in;
                --inLeft;
            } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The lead byte's top bits give the number of continuation bytes: 0xE2 >> 4 is 14, so 2
        // follow. A stray continuation byte such as 0x82 matches nothing and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The second test rejects a sequence cut off by the end of the text, before the loop could
        // read past it.
        if (extra < 0 || i + extra >= bytes.size()) return false;
        // The mask keeps the lead byte's payload bits. For E2 82 AC it is 0x0F, leaving 2; the
        // loop then makes 0x82 and finally 0x20AC, the euro sign.
        unsigned cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(bytes[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        // C0 80, for example, decodes to 0, below the 0x80 that a two-byte form must reach.
        if (cp < kMin[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}
