/*
 * Works out where exports go and creates the temporary XML file that feeds the report tool.
 * TempXmlFolder picks a folder, falling back on UserTempFolder, and CreateTempXmlFile takes such a
 * folder, clears old inputs from it and opens a new one. The name it builds there has to keep the
 * form that IsReportInputName accepts, since that function is the filter for the clearing. The
 * caller owns the returned descriptor; WriteAll fills one but leaves it open.
 */
#include "ExportPaths.h"

#include "OutputFile.h"
#include "Settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

std::string JoinPath(const std::string& first, const std::string& second) {
    if (first.empty() || (!second.empty() && second.front() == '/')) return second;
    if (second.empty()) return first;
    if (first.back() == '/') return first + second;
    return first + "/" + second;
}

bool CreateFolderPath(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // create_directories also returns false for a folder that was there already, so the answer
    // comes from looking at the folder afterwards.
    return std::filesystem::is_directory(folder, ec);
}

std::string SiblingPath(const std::string& path, const std::string& extension, const std::string& folder) {
    const std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/a.xml" the part before the slash is empty; without this line the root folder would
    // turn into the current one.
    if (slash == 0) dir = "/";
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes, and a full stop in a folder name doesn't count:
    // "/d.1/run.2.xml" with ".pdf" and "PDF" gives "/d.1/PDF/run.2.pdf".
    if (dot != std::string::npos) name.resize(dot);
    const std::string target = JoinPath(dir, folder);
    CreateFolderPath(target);
    return JoinPath(target, name + extension);
}

namespace {
bool isWritableFolder(const std::string& folder) {
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

bool isPrivateFolder(const std::string& folder) {
    struct stat st {};
    // lstat doesn't follow a symbolic link, so a link to a folder is refused too, as is any
    // permission bit for group or others.
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}
} // namespace

std::string UserTempFolder() {
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder = JoinPath(runtime, "kora");
    } else {
        const char* tmp = std::getenv("TMPDIR");
        folder = JoinPath(tmp && *tmp ? tmp : "/tmp", "kora-" + std::to_string(getuid()));
    }
    // The result is ignored because the folder often exists from an earlier run; isPrivateFolder
    // decides for both cases.
    mkdir(folder.c_str(), 0700);
    if (!isPrivateFolder(folder)) return {};
    return folder + "/";
}

std::string TempXmlFolder(const KORASettings& settings) {
    std::string folder =
        settings.TempFolder.empty() ? JoinPath(settings.InstallDir, "Temp/") : settings.TempFolder;
    if (!CreateFolderPath(folder) || !isWritableFolder(folder)) {
        std::string fallback = UserTempFolder();
        if (!fallback.empty()) folder = fallback;
    }
    return folder;
}

int CreateTempXmlFile(const std::string& folder, std::string& path, std::string* error) {
    path.clear();
    if (!folder.empty() && !CreateFolderPath(folder)) {
        if (error) *error = "the folder " + folder + " can't be made";
        return -1;
    }
    RemoveStaleFiles(folder.empty() ? "." : folder, &IsReportInputName);
    std::string name = JoinPath(folder, "autoexport-" + std::to_string(getpid()) + "-XXXXXX.xml");
    // The 4 is the length of ".xml", which follows the X's. The call writes the chosen characters
    // into name itself, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    path = name;
    return fd;
}

bool IsReportInputName(std::string_view name, long* pid) {
    constexpr std::string_view prefix = "autoexport-", suffix = ".xml";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    // <pid>-XXXXXX, the last part as mkstemp makes it.
    const std::size_t dash = name.find('-');
    // "autoexport-1234-a1B2c3.xml" is "1234-a1B2c3" by now: dash is 4 and 11 - 4 - 1 = 6
    // characters follow it.
    if (dash == 0 || dash == std::string_view::npos || dash > 12 || name.size() - dash - 1 != 6) return false;
    long value = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    for (char c : name.substr(dash + 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    if (pid) *pid = value;
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // EINTR means that nothing was written yet, so the same rest is tried again; a short write
        // only moves done forward.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}
