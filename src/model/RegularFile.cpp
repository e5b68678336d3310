#include "RegularFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFile(const std::string& path, std::string* error) {
    auto failed = [error](const std::string& why) {
        if (error) *error = why;
        return -1;
    };
    if (path.empty()) return failed("no file named");
    // What is not a regular file is refused before it is opened (opening a device can act on it);
    // O_NONBLOCK keeps the open from waiting if a FIFO took the name meanwhile, and O_NOCTTY keeps
    // a terminal from becoming ours.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed(kNotARegularFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failed(std::strerror(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(kNotARegularFile);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool ReadRegularFile(const std::string& path, std::string& bytes, std::string* error, std::size_t maxBytes) {
    bytes.clear();
    const int fd = OpenRegularFile(path, error);
    if (fd < 0) return false;
    auto failed = [&](const std::string& why) {
        ::close(fd);
        bytes.clear();
        if (error) *error = why;
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
    if (uint64_t(st.st_size) > maxBytes)
        return failed("it is larger than " + std::to_string(maxBytes) + " bytes");
    bytes.reserve(std::size_t(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(std::strerror(errno));
        if (n == 0) break;
        if (bytes.size() + std::size_t(n) > maxBytes)
            return failed("it is larger than " + std::to_string(maxBytes) + " bytes");
        bytes.append(chunk, std::size_t(n));
    }
    ::close(fd);
    return true;
}
