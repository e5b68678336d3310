#pragma once
// Output helpers of the kora commands: test texts in UTF-8 and JSON written by hand.
#include "CodePage.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Texts of tests are code-page bytes; KORA_CODEPAGE names the code page (default Windows-1252).
inline std::string utf8(const std::string& bytes) {
    const char* codePage = std::getenv("KORA_CODEPAGE");
    return CodePageToUtf8(bytes, codePage && *codePage ? codePage : kDefaultCodePage);
}

// Why a test file could not be loaded, in one line.
inline std::string LoadFailureReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "cannot open " + path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return path + " is not a file";
    return path + " is not a test file KORA can read";
}

// JSON output: one object; numbers in their shortest form that reads back to the same double.
class Json {
public:
    std::string out;

    void key(const char* name) {
        comma();
        string(name);
        out += ':';
        m_afterKey = true;
    }
    void open(char bracket) {
        comma();
        out += bracket;
        m_first = true;
    }
    void close(char bracket) {
        out += bracket;
        m_first = false;
    }
    void number(double v) {
        comma();
        if (!std::isfinite(v)) {
            out += "null";
            return;
        }
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        out.append(buffer, ec == std::errc() ? end : buffer);
    }
    void integer(long long v) {
        comma();
        out += std::to_string(v);
    }
    void boolean(bool v) {
        comma();
        out += v ? "true" : "false";
    }
    void null() {
        comma();
        out += "null";
    }
    // A text that is already UTF-8 (a path, a fixed word).
    void utf8Text(const std::string& s) {
        comma();
        string(s);
    }
    // A test text: code page to UTF-8, then escaped.
    void text(const std::string& bytes) {
        comma();
        string(utf8(bytes));
    }
    void pair(double a, double b) {
        open('[');
        number(a);
        number(b);
        close(']');
    }

private:
    void comma() {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        if (!m_first) out += ',';
        m_first = false;
    }
    void string(const std::string& s) {
        out += '"';
        for (unsigned char c : s) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += char(c);
                }
            }
        }
        out += '"';
    }

    bool m_first = true;
    bool m_afterKey = false;
};
