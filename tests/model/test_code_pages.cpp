// The code pages offered for test texts: single-byte, ASCII-based pages that iconv converts.
#include "CodePage.h"
#include "CodePageList.h"

#include <gtest/gtest.h>

#include <set>

TEST(CodePages, OnlySingleByteAsciiBasedPagesThatIconvKnowsQualify) {
    const struct {
        const char* name;
        bool single;
    } cases[] = {
        {"WINDOWS-1251", true},  {"ISO-8859-2", true}, {"KOI8-R", true}, {"CP866", true},
        {"UTF-8", false},        {"SHIFT_JIS", false}, {"GBK", false},   {"UTF-16", false},
        {"ISO-2022-JP", false},  {"CP037", false}, // EBCDIC: one byte, but not ASCII below 0x80
        {"ASCII", false},                          // nothing in the upper half
        {"NO-SUCH-PAGE", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSingleByteCodePage(c.name), c.single) << c.name;
}

TEST(CodePages, OfferedListHoldsTheDefaultAndTheCommonPagesOnce) {
    const std::vector<CodePageChoice>& pages = SingleByteCodePages();
    std::set<std::string> names;
    for (const CodePageChoice& p : pages) {
        EXPECT_TRUE(names.insert(p.name).second) << p.name << " twice";
        EXPECT_FALSE(p.description.empty()) << p.name;
    }
    for (const char* common : {kDefaultCodePage, "WINDOWS-1250", "WINDOWS-1251", "ISO-8859-15", "KOI8-U"})
        EXPECT_TRUE(names.count(common)) << common;
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.front().name, "WINDOWS-1250");
}
