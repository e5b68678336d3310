/*
 * Builds and inspects folder paths as plain strings, with a few POSIX calls for what only the
 * system knows. Joining and splitting never touch the disk, so those paths need not exist. The two
 * functions that locate a folder return it with a closing slash, so a file name can be appended
 * directly.
 */
#include "Paths.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kSep = '/';

bool IsAbsolute(const std::string& part) {
    return !part.empty() && part[0] == kSep;
}
} // namespace

std::string AppendPath(const std::string& path, const std::string& part) {
    if (part.empty()) return path;
    if (IsAbsolute(part) || path.empty()) return part;
    std::string joined = path;
    if (joined.back() != kSep) joined += kSep;
    return joined + part;
}

std::string EnsureTrailingBackslash(const std::string& path) {
    if (path.empty() || path.back() != kSep) return path + kSep;
    return path;
}

std::string FolderOf(const std::string& path) {
    const auto pos = path.rfind(kSep);
    if (pos == std::string::npos) return path;
    return path.substr(0, pos + 1);
}

std::string ProgramFolder() {
    std::string buffer(4096, '\0');
    // readlink writes no terminating zero and returns the length, so the buffer is cut to n before
    // FolderOf strips the program's name.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "./";
    buffer.resize(static_cast<std::size_t>(n));
    return FolderOf(buffer);
}

// An XDG_DATA_HOME that is not absolute is passed over for HOME: /home/u gives the base
// /home/u/.local/share. The folder is only named here, not created.
std::string UserDataFolder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == kSep) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0]) {
        base = AppendPath(home, ".local/share");
    } else {
        base = "/tmp";
    }
    return EnsureTrailingBackslash(AppendPath(base, "Talvoric-inc/KORA"));
}

bool IsWritableFolder(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

bool TouchFile(const std::string& path) {
    // Without O_CREAT a missing file fails to open instead of being created.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool renewed = false;
    unsigned char first = 0;
    if (pread(fd, &first, 1, 0) == 1) renewed = pwrite(fd, &first, 1, 0) == 1;
    // An empty file has no byte to write back; give it the current time directly.
    if (!renewed) renewed = futimens(fd, nullptr) == 0;
    close(fd);
    return renewed;
}
