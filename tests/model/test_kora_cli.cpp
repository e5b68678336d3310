// The kora command's model commands, run as a user would.
#include "Fixtures.h"
#include "ReportText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {
// The exit status and the combined output of one finished command.
struct Result {
    int exitCode;
    std::string out;
};

// prefix: words that run the command (as another user, say).
Result run(const std::string& args, const std::string& prefix = "") {
    // The shell merges stderr into the captured text, so the tests can search error messages and
    // count their lines. Since a shell splits the words, callers put paths in single quotes.
    const fixtures::CommandResult c = fixtures::RunCommand(prefix + KORA_EXE + " " + args + " 2>&1");
    return {c.exitCode, c.output};
}

// A strict JSON syntax check (objects, arrays, strings, numbers, literals): true when `text`
// is exactly one value followed by white space.
class JsonSyntax {
public:
    // Keeps a reference, not a copy: the text must outlive the checker.
    explicit JsonSyntax(const std::string& text) : m_s(text) {}
    // Meant to be called once, since the position only moves forward. The final comparison refuses
    // anything after the value, such as a second object or a stray message from stderr.
    bool valid() {
        space();
        if (!value()) return false;
        space();
        return m_i == m_s.size();
    }

private:
    // Chooses by the first character and leaves the position just past the value on success.
    // Anything unknown ends up in number(), which fails on it because no numeric character is
    // found.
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
    // Objects and arrays share this loop; an object only adds a string and a colon before each
    // value.
    bool sequence(char close, bool object) {
        ++m_i;
        space();
        // The closing mark is accepted here only for an empty sequence. After a comma the loop
        // demands another element, so "[1,]" fails: value() meets "]" and finds no number.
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
            // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and get refused as
            // control characters.
            const unsigned char c = m_s[m_i];
            if (c == '"') return ++m_i, true;
            if (c < 0x20) return false;
            // Steps over the escaped character, so an escaped quote doesn't end the string.
            if (c == '\\') ++m_i;
        }
        return false;
    }
    // Gathers all characters that can occur in a number, then requires strtod to use up the whole
    // token. "1-2" is gathered whole, but strtod stops at the minus, so it fails.
    bool number() {
        const std::size_t start = m_i;
        while (m_i < m_s.size() && std::strchr("+-0123456789.eE", m_s[m_i]))
            ++m_i;
        const std::string token = m_s.substr(start, m_i - start);
        char* end = nullptr;
        std::strtod(token.c_str(), &end);
        return !token.empty() && *end == '\0';
    }
    // Tests the bound first, so it is false at the end of the text and callers needn't check.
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
    // The comment holds a real tab. The checker refuses raw control characters inside strings, so
    // this passes only if the tab is written as an escape.
    EXPECT_TRUE(JsonSyntax(r.out).valid()) << r.out;
    for (const char* key :
         {"\"fileName\":\"s.test\"", "\"testType\":19", "\"family\":\"KORA\"",
          "\"typeName\":\"V1,V2,V3 Static LTC Test\"", "\"company\":\"Talvoric Power      \"",
          "\"tempReference\":75", "\"tempCorrection\":true", "\"label\":\" 1L\"", "\"r1\":5000",
          "\"rangeCurrent\":[0,0]", "\"comment\":\"n\\t\"", "\"dryingLog\":[]"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
    // Samples are listed only on request, with --samples.
    EXPECT_EQ(r.out.find("\"samples\""), std::string::npos);
}

// Each step reads the file the previous one wrote, so an early failure is asserted at once. The
// one-second limit cuts 1500 samples to 1000, and the count must survive both the test file and
// its conversion.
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
    // A missing file gives a single line of explanation even when JSON was asked for.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    r = run("image --family nope a b");
    EXPECT_NE(r.exitCode, 0);
}

TEST(KoraCli, FailuresSayWhatWentWrong) {
    fixtures::TempDir dir;
    ::chmod(dir.path().c_str(), 0711); // another user may pass through, not list
    // A text file of 8 GiB (a hole: no disk space) and one above the 16 MiB limit.
    fixtures::WriteFile(dir.file("huge.tst-kora"), fixtures::SampleReportText());
    // Growing the file by truncate leaves a hole, which makes 8 GiB cheap to test.
    ASSERT_EQ(::truncate(dir.file("huge.tst-kora").c_str(), off_t(8) << 30), 0);
    fixtures::WriteFile(dir.file("locked.test"),
                        fixtures::TestFileBuilder(7).image(fixtures::SampleStaticImage(1)).bytes());
    ::chmod(dir.file("locked.test").c_str(), 0);
    // A plain open of a FIFO with no writer blocks, so the command has to look at the file's type
    // before it opens it for reading.
    ASSERT_EQ(::mkfifo(dir.file("pipe.test").c_str(), 0666), 0);
    fixtures::WriteFile(dir.file("-dash.test"),
                        fixtures::TestFileBuilder(7).image(fixtures::SampleStaticImage(1)).bytes());
    // Root reads any file: the locked one is tried as another user.
    const std::string asOtherUser =
        ::geteuid() == 0 ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";

    // Rows that leave out the prefix run as the current user. Code 1 stands for a file that can't
    // be used, code 2 for a wrong command line.
    struct Case {
        std::string args;
        int code;
        std::string text;
        std::string prefix = "";
    } cases[] = {
        {"info '" + dir.file("huge.tst-kora") + "'", 1, "larger than the 16 MiB a test may hold"},
        {"info '" + dir.file("locked.test") + "'", 1,
         "cannot open " + dir.file("locked.test") + ": Permission denied", asOtherUser},
        {"info '" + dir.file("pipe.test") + "'", 1, "pipe.test is not a file"},
        {"convert '" + dir.file("-dash.test") + "' '" + dir.file("pipe.test") + "'", 1,
         "cannot write " + dir.file("pipe.test") + ": it exists and is not a regular file"},
        {"info --frobnicate x.test", 2, "usage: kora info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = run(c.args, c.prefix);
        EXPECT_EQ(r.exitCode, c.code) << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        // Exactly one line break: the message is complete, and nothing else such as a usage text
        // follows it.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    struct stat st {};
    // lstat looks at the name itself, so a link put in place of the FIFO would be noticed too.
    ASSERT_EQ(::lstat(dir.file("pipe.test").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was not replaced";

    // Names that begin with "-" read like any other, before and after "--".
    const std::string copy = dir.file("-copy.test");
    // These paths are absolute and so start with "/"; the names really begin with a dash only
    // after the change of directory below.
    Result r = run("convert -- '" + dir.file("-dash.test") + "' '" + copy + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ::chdir(dir.path().c_str());
    // A single dash followed by a name is taken as a file, while the unknown --frobnicate above is
    // a usage error.
    r = run("info -copy.test");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("File:          -copy.test"), std::string::npos) << r.out;
    // After "--" nothing is an option any more, so --json has to come before it.
    r = run("info --json -- -copy.test");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ::chdir("/");
}

TEST(KoraCli, ReportTextCurrentsAreAmperesInEitherSeries) {
    fixtures::TempDir dir;
    // Both series run through the same row, written by WriteReportText and read back by the
    // command. The current must come out in amperes with its three decimals, and never under the
    // label "Current count".
    for (int series : {1, 2}) {
        ReportTextHeader h;
        h.series = series;
        std::vector<ReportTextReading> rows(1);
        rows[0].number = "1";
        rows[0].typeOrTap = "V1";
        rows[0].r1 = "5.1234 m-Ohm";
        rows[0].current = "9.876 A";
        rows[0].time = "00:00:30";
        const std::string path = dir.file("s" + std::to_string(series) + ".tst-kora");
        fixtures::WriteFile(path, WriteReportText(h, rows));
        const Result r = run("info '" + path + "'");
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("9.876 A"), std::string::npos) << "series " << series << "\n" << r.out;
        EXPECT_EQ(r.out.find("Current count"), std::string::npos) << r.out;
    }
}
