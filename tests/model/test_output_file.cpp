// Output files: what may be replaced, what a failed write leaves, and the temporaries of
// processes that were killed.
#include "Fixtures.h"
#include "KORATest.h"
#include "OutputFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string text(const std::string& path) {
    const auto bytes = fixtures::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Directory order is unspecified, so the names are sorted to let a test compare the whole listing
// with a fixed vector. Names starting with a dot are listed too, so a leftover temporary shows up.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The pid of a process that has ended.
pid_t deadPid() {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and the flushing of buffers inherited from the test process,
    // so no output appears twice.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now. An unreaped zombie would still count as an existing
    // process.
    return pid;
}

// Moves access and modification time back by the given seconds, so a test can have an old file
// without waiting.
void age(const std::string& path, long seconds) {
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
} // namespace

// By default a link at the output path is itself replaced and its target left alone, while a FIFO
// or folder is refused and stays in place.
TEST(OutputFile, ReplacesOnlyRegularFilesAndLinksNeverRedirect) {
    fixtures::TempDir dir;
    fixtures::WriteFile(dir.file("old.xml"), "old");
    ::chmod(dir.file("old.xml").c_str(), 0640);
    fixtures::WriteFile(dir.file("elsewhere"), "not to be touched");
    fs::create_symlink(dir.file("elsewhere"), dir.file("planted.xml"));
    // Nothing reads this FIFO, so a plain blocking open for writing would hang the test here.
    ASSERT_EQ(::mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder.xml"));

    struct Case {
        const char* name;
        const char* refusal; // nullptr: written
    } cases[] = {
        {"new.xml", nullptr},
        {"old.xml", nullptr},
        {"planted.xml", nullptr},
        {"fifo.xml", "not a regular file"},
        {"folder.xml", "it is a folder"},
    };
    for (const Case& c : cases) {
        std::string error;
        // A null refusal means the write must succeed, so !c.refusal is the expected return value.
        EXPECT_EQ(WriteOutputFile(dir.file(c.name), "new bytes", &error), !c.refusal) << c.name;
        if (!c.refusal) {
            // symlink_status looks at the entry itself. With status, planted.xml would pass even
            // if it were still a link to a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(c.name)))) << c.name;
            EXPECT_EQ(text(dir.file(c.name)), "new bytes") << c.name;
        } else {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
        }
    }
    // The replacement takes over the old file's mode, 0640, instead of getting a fresh default
    // one.
    EXPECT_EQ(fs::status(dir.file("old.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(text(dir.file("elsewhere")), "not to be touched");
    EXPECT_TRUE(fs::is_fifo(dir.file("fifo.xml")));
    EXPECT_TRUE(fs::is_directory(dir.file("folder.xml")));
    // The exact listing also shows that neither the written nor the refused cases left a temporary
    // behind.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"elsewhere", "fifo.xml", "folder.xml", "new.xml",
                                                           "old.xml", "planted.xml"}));

    // Test files follow their link: the linked test is replaced, the link stays.
    fs::create_symlink(dir.file("old.xml"), dir.file("linked.test"));
    // With Links::Follow the write lands on old.xml, the target, and linked.test remains a link.
    ASSERT_TRUE(WriteOutputFile(dir.file("linked.test"), "test", nullptr, OutputFile::Links::Follow));
    EXPECT_TRUE(fs::is_symlink(dir.file("linked.test")));
    EXPECT_EQ(text(dir.file("old.xml")), "test");
    // A link to a FIFO is refused the same way.
    fs::create_symlink(dir.file("fifo.xml"), dir.file("fifo.test"));
    EXPECT_FALSE(WriteOutputFile(dir.file("fifo.test"), "test", nullptr, OutputFile::Links::Follow));
    EXPECT_TRUE(fs::is_fifo(dir.file("fifo.xml")));
}

TEST(OutputFile, FullDiskKeepsTheOldFileAndLeavesNoTemporary) {
    fixtures::TempDir dir;
    const std::string path = dir.file("T1.xml");
    fixtures::WriteFile(path, "the export before");
    std::string error;
    {
        // The limit holds only inside these braces, so it is gone before the checks below. 100000
        // bytes against a limit of 4096 make the write fail part-way.
        fixtures::FileSizeLimit full(4096);
        EXPECT_FALSE(WriteOutputFile(path, std::string(100000, 'x'), &error));
    }
    // This is the system's message for EFBIG, so the cause of the failed write reaches the caller
    // unchanged.
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(text(path), "the export before");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"T1.xml"});

    // The file is opened but nothing is written to it. The commit has to fail, or an empty file
    // would take the place of the export.
    OutputFile out(path);
    ASSERT_TRUE(out.open());
    EXPECT_FALSE(out.commit(1)) << "an empty result is not a finished file";
    EXPECT_EQ(out.error(), "nothing was written");
    EXPECT_EQ(text(path), "the export before");
}

TEST(OutputFile, LongNamesSaveAndTemporariesOfDeadProcessesGo) {
    fixtures::TempDir dir;
    // A test file name of 250 bytes: its temporary sibling must still fit the 255-byte limit.
    KORATest t;
    const auto image = fixtures::SampleStaticImage(2);
    ASSERT_TRUE(t.LoadFromImage(image.data(), image.size()));
    // 245 + 5 = 250 bytes. A temporary named by adding more than five characters to this name
    // would no longer fit.
    const std::string longName = std::string(245, 'n') + ".test";
    ASSERT_TRUE(t.SaveToFile(dir.file(longName))) << t.m_saveError;
    KORATest back;
    ASSERT_TRUE(back.LoadFromFile(dir.file(longName)));
    EXPECT_EQ(back.m_numReadings, 2);

    const pid_t dead = deadPid();
    // The name carries the pid of the process that made the temporary, then a number. The four
    // files differ in pid and age, and only the one with a dead pid and an old date may go.
    const std::string stale = ".kora-" + std::to_string(dead) + "-0.tmp";
    const std::string young = ".kora-" + std::to_string(dead) + "-1.tmp";
    // The parent of the test process is still running, so its temporary must stay however old it
    // is.
    const std::string live = ".kora-" + std::to_string(::getppid()) + "-0.tmp";
    // There is no number where the pid belongs, so the file can't be tied to an ended process and
    // is kept.
    const std::string other = ".kora-x-0.tmp";
    for (const std::string& name : {stale, young, live, other})
        fixtures::WriteFile(dir.file(name), std::string(1000, 'p'));
    // The young file is left out and keeps its present date: a dead pid alone is not enough for
    // removal. The extra 60 seconds put the others clearly past the age limit.
    for (const std::string& name : {stale, live, other})
        age(dir.file(name), kStaleTemporaryAgeSeconds + 60);
    // Saving any test into the folder is what triggers the clean-up of stale temporaries there.
    ASSERT_TRUE(t.SaveToFile(dir.file("T2.test")));
    const std::vector<std::string> left = names(dir.path());
    EXPECT_EQ(std::count(left.begin(), left.end(), stale), 0) << "killed while saving long ago";
    for (const std::string& name : {young, live, other})
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
}
