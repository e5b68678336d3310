/*
 * Writes an output under a temporary name and renames it over the target once it is complete. The
 * calls run open(), write(), commit(), with reopen() before commit() when something else has
 * written the temporary by name. m_fd and m_temp carry the state between them: an empty m_temp
 * means there is nothing to unlink, and a negative m_fd makes write() and commit() fail. A failing
 * step goes through fail(), which keeps the reason and drops the temporary. open() also sweeps the
 * folder for leftovers of processes that have ended.
 */
#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::string_view kTempPrefix = ".kora-";
constexpr std::string_view kTempSuffix = ".tmp";

// Shared by the outputs of this process, so two that are open in one folder at once draw different
// numbers.
std::atomic<unsigned> g_counter{0};

// Why a path that exists can't be replaced; empty when it can.
std::string refusal(const struct stat& st, OutputFile::Links links) {
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode) && links == OutputFile::Links::Replace) return {};
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    return "it exists and is not a regular file (a device, FIFO or socket is never replaced)";
}

bool allDigits(std::string_view s) {
    if (s.empty() || s.size() > 12) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}
} // namespace

OutputFile::OutputFile(std::string path, Links links) : m_path(std::move(path)), m_links(links) {}

OutputFile::~OutputFile() {
    discard();
}

// Callers build the reason from errno before discard() runs, whose close and unlink could change
// it. The stored reason survives, so a later write() or commit() reports the same failure again.
bool OutputFile::fail(const std::string& reason) {
    m_error = reason;
    discard();
    return false;
}

void OutputFile::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

bool OutputFile::open() {
    discard();
    m_error.clear();
    m_target = m_path;
    struct stat st {};
    if (m_links == Links::Follow && ::lstat(m_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(m_path.c_str(), nullptr)) { // a dangling link is replaced
            m_target = resolved;
            std::free(resolved);
        }
    }
    const std::size_t slash = m_target.rfind('/');
    // With no slash the folder is ".", with the last slash at position 0 it is "/", and
    // "out/a.xml" gives "out".
    m_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : m_target.substr(0, slash);
    // Without a slash, npos + 1 wraps to 0, which can't equal the size of a non-empty name.
    if (m_target.empty() || slash + 1 == m_target.size()) return fail("no file name");

    m_exists = false;
    if (::lstat(m_target.c_str(), &st) == 0) {
        const std::string why = refusal(st, m_links);
        if (!why.empty()) return fail(why);
        // False for a link that is to be replaced, so commit() doesn't copy the link's own mode
        // bits.
        m_exists = S_ISREG(st.st_mode);
        m_mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return fail(std::strerror(errno));
    }

    RemoveStaleTemporaries(m_folder);
    const std::string stem =
        m_folder + (m_folder == "/" ? "" : "/") + std::string(kTempPrefix) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = stem + std::to_string(g_counter++) + std::string(kTempSuffix);
        // O_EXCL refuses a name that is already there, even as a link. EEXIST moves on to the next
        // number; other errors end the search.
        m_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_temp = temp;
            return true;
        }
        if (errno != EEXIST) return fail(std::strerror(errno));
    }
    return fail("no free temporary name");
}

bool OutputFile::reopen() {
    if (m_temp.empty()) return fail(m_error.empty() ? "not open" : m_error);
    // The file now under the name may be a different inode from the one opened first. commit()
    // compares descriptor and name, so the descriptor has to be taken afresh.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(m_temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail("the temporary file " + m_temp + " is not a regular file");
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (m_fd < 0) return fail(m_error.empty() ? "not open" : m_error);
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) return fail("nothing could be written");
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool OutputFile::commit(std::size_t minSize) {
    if (m_fd < 0) return fail(m_error.empty() ? "not open" : m_error);
    if (::fsync(m_fd) != 0) return fail(std::strerror(errno));
    // The name must still hold the file created here: what is renamed is what was written.
    struct stat written {
    }, named{};
    if (::fstat(m_fd, &written) != 0) return fail(std::strerror(errno));
    if (::lstat(m_temp.c_str(), &named) != 0 || named.st_dev != written.st_dev ||
        named.st_ino != written.st_ino)
        return fail("the temporary file " + m_temp + " was replaced while it was written");
    if (uint64_t(written.st_size) < minSize)
        return fail(written.st_size == 0 ? "nothing was written" : "the file came out incomplete");
    // A replaced file hands its permission bits to the new one; a new output keeps what the umask
    // left of 0666.
    if (m_exists) ::fchmod(m_fd, m_mode);
    const int fd = m_fd;
    // Reset before the close, so that a failing close doesn't lead discard() to close the same
    // number twice.
    m_fd = -1;
    if (::close(fd) != 0) return fail(std::strerror(errno));

    // What stands at the target may have changed since open(): check it again.
    struct stat now {};
    if (::lstat(m_target.c_str(), &now) == 0) {
        const std::string why = refusal(now, m_links);
        if (!why.empty()) return fail(why);
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return fail(std::strerror(errno));
    // The temporary name is gone after the rename; clearing it leaves the destructor nothing to
    // unlink.
    m_temp.clear();
    // Syncing the folder makes the rename itself durable. Its result is ignored because the target
    // has already been replaced.
    const int dirFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string* error,
                     OutputFile::Links links) {
    OutputFile out(path, links);
    const bool ok = out.open() && out.write(bytes) && out.commit();
    if (!ok && error) *error = out.error();
    return ok;
}

// ".kora-1234-7.tmp" is stripped to "1234-7" and gives pid 1234. Both parts must be digits, so
// ".kora--7.tmp" doesn't match.
bool IsOutputTemporaryName(std::string_view name, long* pid) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
    name.remove_prefix(kTempPrefix.size());
    name.remove_suffix(kTempSuffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || !allDigits(name.substr(0, dash)) ||
        !allDigits(name.substr(dash + 1)))
        return false;
    if (pid) *pid = std::strtol(std::string(name.substr(0, dash)).c_str(), nullptr, 10);
    return true;
}

int RemoveStaleTemporaries(const std::string& folder, long minAgeSeconds) {
    return RemoveStaleFiles(folder, &IsOutputTemporaryName, minAgeSeconds);
}

int RemoveStaleFiles(const std::string& folder, bool (*madeBy)(std::string_view name, long* pid),
                     long minAgeSeconds) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        long pid = 0;
        if (!madeBy(e->d_name, &pid) || pid <= 0 || pid == long(::getpid())) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue; // running, or not ours to ask
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < minAgeSeconds) continue;
        if (::unlinkat(dirFd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}
