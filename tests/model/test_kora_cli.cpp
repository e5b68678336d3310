// The kora command's model commands, run as a user would.
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace {
struct Result {
    int exitCode;
    std::string out;
};

Result run(const std::string& args) {
    Result r{-1, {}};
    FILE* pipe = ::popen((std::string(KORA_EXE) + " " + args + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A strict JSON syntax check (objects, arrays, strings, numbers, literals): true when `text`
// is exactly one value followed by white space.
class JsonSyntax {
public:
    explicit JsonSyntax(const std::string& text) : m_s(text) {}
    bool valid() {
        space();
        if (!value()) return false;
        space();
        return m_i == m_s.size();
    }

private:
    bool value() {
        if (m_i >= m_s.size()) return false;
        const char c = m_s[m_i];
        if (c == '{') return sequence('}', true);
        if (c == '[') return sequence(']', false);
        if (c == '"') return string();
        for (const char* word : {"true", "false", "null"})
            if (m_s.compare(m_i, std::strlen(word), word) == 0) return m_i += std::strlen(word), true;
        return number();
    }
    bool sequence(char close, bool object) {
        ++m_i;
        space();
        if (peek(close)) return ++m_i, true;
        for (;;) {
            space();
            if (object) {
                if (!string()) return false;
                space();
                if (!peek(':')) return false;
                ++m_i;
                space();
            }
            if (!value()) return false;
            space();
            if (peek(close)) return ++m_i, true;
            if (!peek(',')) return false;
            ++m_i;
        }
    }
    bool string() {
        if (!peek('"')) return false;
        for (++m_i; m_i < m_s.size(); ++m_i) {
            const unsigned char c = m_s[m_i];
            if (c == '"') return ++m_i, true;
            if (c < 0x20) return false;
            if (c == '\\') ++m_i;
        }
        return false;
    }
    bool number() {
        const std::size_t start = m_i;
        while (m_i < m_s.size() && std::strchr("+-0123456789.eE", m_s[m_i]))
            ++m_i;
        const std::string token = m_s.substr(start, m_i - start);
        char* end = nullptr;
        std::strtod(token.c_str(), &end);
        return !token.empty() && *end == '\0';
    }
    bool peek(char c) const { return m_i < m_s.size() && m_s[m_i] == c; }
    void space() {
        while (m_i < m_s.size() && std::strchr(" \t\r\n", m_s[m_i]))
            ++m_i;
    }

    const std::string& m_s;
    std::size_t m_i = 0;
};
} // namespace

TEST(KoraCli, InfoJsonListsTheRecord) {
    fixtures::TempDir dir;
    const std::string path = dir.file("s.test");
    fixtures::WriteFile(
        path, fixtures::TestFileBuilder(7).image(fixtures::SampleStaticImage(2)).comment("n\t").bytes());
    const Result r = run("info --json '" + path + "'");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(JsonSyntax(r.out).valid()) << r.out;
    for (const char* key :
         {"\"fileName\":\"s.test\"", "\"testType\":19", "\"family\":\"KORA\"",
          "\"typeName\":\"V1,V2,V3 Static LTC Test\"", "\"company\":\"Talvoric Power      \"",
          "\"tempReference\":75", "\"tempCorrection\":true", "\"label\":\" 1L\"", "\"r1\":5000",
          "\"rangeCurrent\":[0,0]", "\"comment\":\"n\\t\"", "\"dryingLog\":[]"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
    EXPECT_EQ(r.out.find("\"samples\""), std::string::npos);
}

TEST(KoraCli, ImageConvertAndFailures) {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir.file("d.img"), fixtures::SampleDynamicImage(1500));
    Result r = run("image --family kora --record-seconds 1 '" + dir.file("d.img") + "' '" +
                   dir.file("d.test") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = run("convert '" + dir.file("d.test") + "' '" + dir.file("e.test") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = run("info --json --samples '" + dir.file("e.test") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\"numSamples\":1000"), std::string::npos);
    EXPECT_NE(r.out.find("\"samples\":[[5000,"), std::string::npos);
    EXPECT_TRUE(JsonSyntax(r.out).valid());
    r = run("info --json '" + dir.file("missing.test") + "'");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    r = run("image --family nope a b");
    EXPECT_NE(r.exitCode, 0);
}
