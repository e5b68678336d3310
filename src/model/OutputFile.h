#pragma once
// Writing one output file (a test file, an XML export, a PDF report, a workbook) so that a
// failure never damages what was there: the bytes go to a temporary sibling in the same folder,
// named ".kora-<pid>-<n>.tmp" (short, so any target name that fits the folder fits), are flushed
// to disk and checked, and the sibling is then renamed over the target.
//
// Only regular files are replaced. A target that exists as anything else (a device, a FIFO, a
// folder, a socket) is refused, so an output path can never turn a device node into a file.
// A symbolic link at the target is itself replaced, so a link planted at an output name can't
// redirect the write; test files ask to follow links instead (a linked test stays linked).
//
// Temporaries left behind by a process that was killed are removed by the next output into
// their folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class OutputFile {
public:
    enum class Links { Replace, Follow };

    explicit OutputFile(std::string path, Links links = Links::Replace);
    ~OutputFile(); // a file never committed leaves nothing behind
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks the target and creates the temporary sibling. False with error() set.
    bool open();
    // The temporary sibling, open for writing; a library that writes by name may use tempPath().
    int fd() const { return m_fd; }
    const std::string& tempPath() const { return m_temp; }
    // The file that is replaced: the path, or the file its link names when links are followed.
    const std::string& target() const { return m_target; }

    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }

    // Flushes the sibling to disk, checks that the name still holds the file created here and that
    // it has at least minSize bytes, then renames it over the target. False with error() set (the
    // target is then untouched and the sibling removed).
    bool commit(std::size_t minSize = 0);
    // Gives up: the sibling is removed, the target untouched.
    void discard();

    // Takes the temporary sibling up again after another program has written it under the same
    // name (the report tool writes the PDF at tempPath() and renames it there): it must still be a
    // regular file. False with error() set (the sibling is then removed).
    bool reopen();

    // Why the last step failed, as a short reason ("No space left on device").
    const std::string& error() const { return m_error; }

private:
    bool fail(const std::string& reason);

    std::string m_path;
    Links m_links;
    std::string m_target;
    std::string m_folder;
    std::string m_temp;
    int m_fd = -1;
    bool m_exists = false;
    uint32_t m_mode = 0;
    std::string m_error;
};

// Writes bytes to path as one output (see OutputFile). error, when given, gets the reason of a
// failure.
bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                     OutputFile::Links links = OutputFile::Links::Replace);

// True when the name is one of the temporary siblings (".kora-<pid>-<n>.tmp"); *pid gets its pid.
bool IsOutputTemporaryName(std::string_view name, long* pid = nullptr);

// Removes the temporary siblings in folder whose process no longer runs and that have not been
// written for minAgeSeconds (a folder shared with another machine may hold a live one of a pid
// that is free here). Returns how many were removed.
constexpr long kStaleTemporaryAgeSeconds = 600;
int RemoveStaleTemporaries(const std::string& folder, long minAgeSeconds = kStaleTemporaryAgeSeconds);

// The same for any temporary whose name carries the pid of the process that made it: madeBy
// recognises the names and gives their pid.
int RemoveStaleFiles(const std::string& folder, bool (*madeBy)(std::string_view name, long* pid),
                     long minAgeSeconds = kStaleTemporaryAgeSeconds);
