// Where the exports of a test go.
#include "ExportPaths.h"
#include "OutputFile.h"
#include "ReportFixtures.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// An absolute second part replaces the first, so "/a" with "/x/y" gives "/x/y". An empty part adds
// no separator: "" with "Xml" stays relative, and "/a" with "" keeps no trailing slash.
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

// Just the last extension is exchanged: "a.b.test" becomes "a.b.pdf", not "a.pdf". The folder name
// goes between the test's directory and its file name.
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
    // The current folder belongs to the whole process, so it is put back at the end. The checks
    // between are EXPECT, which goes on after a failure and so still reaches that line.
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
    // A regular file as a path component makes creating a folder below it fail, even for root,
    // whom permission bits would not stop.
    settings.InstallDir = dir.file("blocked") + "/";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before setenv, which may invalidate what getenv returned. Afterwards the
    // pointer serves just to tell a set variable from an unset one.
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

namespace {
// The child is reaped before its pid is returned. Without waitpid it would stay a zombie, and its
// pid would still count as an existing process.
pid_t deadPid() {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio buffers that the child copied from the test program.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void age(const std::string& path, long seconds) {
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
} // namespace

// The report tool's inputs carry the pid of the export that wrote them, so those of exports that
// were killed are found and removed by a later export, wherever the temporary folder is.
TEST(ExportPaths, ReportInputsOfKilledExportsAreRemovedByTheNextExport) {
    reportfx::TempDir dir;
    const std::string dead = std::to_string(deadPid());
    // The parent process serves as a running export whose pid differs from this process's own.
    const std::string live = std::to_string(::getppid());
    struct Case {
        std::string name;
        bool aged;
        bool removed;
    } cases[] = {
        {"autoexport-" + dead + "-a1B2c3.xml", true, true},
        {"autoexport-" + dead + "-d4E5f6.xml", false, false}, // written a moment ago: maybe not ours
        {"autoexport-" + live + "-g7H8i9.xml", true, false},  // its export still runs
        {"autoexport-j0K1l2.xml", true, false},               // no pid to tell
        {"autoexport-" + dead + "-a1B2c3.xml.bak", true, false},
    };
    for (const Case& c : cases) {
        reportfx::WriteFile(dir.file(c.name), "<talvoricreport/>");
        // A minute beyond the limit puts the file clearly on the stale side.
        if (c.aged) age(dir.file(c.name), kStaleTemporaryAgeSeconds + 60);
    }

    std::string path, error;
    // Creating a new input is what sweeps the folder, so the files above must exist and have their
    // ages by now.
    const int fd = CreateTempXmlFile(dir.path(), path, &error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    long pid = 0;
    EXPECT_TRUE(IsReportInputName(fs::path(path).filename().string(), &pid)) << path;
    EXPECT_EQ(pid, long(::getpid()));
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(dir.file(c.name)), !c.removed) << c.name;
}
