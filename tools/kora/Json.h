#pragma once
// Output helpers of the kora commands: test texts in UTF-8 and JSON written by hand.
#include "CodePage.h"
#include "KORATest.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The code page of test texts in this run: a command that shows texts sets it from --codepage,
// KORA_CODEPAGE or the default (ResolveCodePage, Options.h).
inline std::string& TextCodePage() {
    static std::string codePage = kDefaultCodePage;
    return codePage;
}

// Texts of tests are code-page bytes.
inline std::string utf8(const std::string& bytes) {
    return CodePageToUtf8(bytes, TextCodePage());
}

// File names are the file system's bytes, UTF-8 on this machine; others are read as code page.
inline std::string utf8Name(const std::string& bytes) {
    return IsValidUtf8(bytes) ? bytes : utf8(bytes);
}

// Why LoadFromFile refused a test file, in one line.
inline std::string LoadFailureReason(const KORATest& t, const std::string& path) {
    switch (t.m_loadFailure) {
    case KORATest::LoadFailure::CannotOpen:
        return "cannot open " + path + ": " + std::strerror(t.m_loadErrno);
    case KORATest::LoadFailure::NotAFile:
        return path + " is not a file";
    case KORATest::LoadFailure::TooLarge:
        return path + " is not a test file KORA can read: it holds a text larger than the " +
               std::to_string(kMaxTestTextSize >> 20) + " MiB a test may hold";
    case KORATest::LoadFailure::OutOfMemory:
        return "not enough memory to read " + path;
    case KORATest::LoadFailure::None:
    case KORATest::LoadFailure::NotRecognised:
        break;
    }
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
