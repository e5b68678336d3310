// Where the exports of a test go.
#include "ExportPaths.h"
#include "ReportFixtures.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(ExportPaths, JoinPutsExactlyOneSeparator) {
    struct Case {
        const char *a, *b, *out;
    } cases[] = {
        {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/x/y", "/x/y"},
        {"", "Xml", "Xml"},  {"/a", "", "/a"},     {"rel", "b", "rel/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinPath(c.a, c.b), c.out) << c.a << " + " << c.b;
}

TEST(ExportPaths, SiblingPathPlacesTheFileInAFolderBesideTheTestAndCreatesIt) {
    reportfx::TempDir dir;
    struct Case {
        std::string test, ext, folder, out;
    } cases[] = {
        {dir.file("T1.test"), ".xml", "Xml", dir.file("Xml/T1.xml")},
        {dir.file("a.b.test"), ".pdf", "PDF", dir.file("PDF/a.b.pdf")},
        {dir.file("NoDot"), ".xlsx", "Excel", dir.file("Excel/NoDot.xlsx")}, // extension appended
        {dir.file("deep/er/T2.tst-kora"), ".xml", "Overlay", dir.file("deep/er/Overlay/T2.xml")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SiblingPath(c.test, c.ext, c.folder), c.out);
        EXPECT_TRUE(fs::is_directory(fs::path(c.out).parent_path())) << c.out;
    }
}

TEST(ExportPaths, TestFileWithoutFolderExportsBelowTheCurrentFolder) {
    reportfx::TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(SiblingPath("T3.test", ".xml", "Xml"), "Xml/T3.xml");
    EXPECT_TRUE(fs::is_directory(dir.file("Xml")));
    fs::current_path(previous);
}

TEST(ExportPaths, TempXmlGoesToTheInstallationTempFolderOrAPrivateOne) {
    reportfx::TempDir dir;
    KORASettings settings;
    settings.InstallDir = dir.path() + "/";
    EXPECT_EQ(TempXmlFolder(settings), dir.file("Temp/"));
    EXPECT_TRUE(fs::is_directory(dir.file("Temp")));

    // An installation folder where nothing can be created (a file stands in its way).
    reportfx::WriteFile(dir.file("blocked"), "x");
    settings.InstallDir = dir.file("blocked") + "/";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::string fallback = TempXmlFolder(settings);
    EXPECT_EQ(fallback, dir.file("kora/"));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("kora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (runtime)
        setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}
