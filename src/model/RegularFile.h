#pragma once
// Reading a file that must be a regular file: a logo, a template, a schema, the viewer's layout, a
// report. The open never blocks (a FIFO named in a setting would hold the program in open() for
// ever) and anything but a regular file (a FIFO, device, folder or socket) is refused with a
// reason the operator can act on.
#include <cstddef>
#include <string>

// Opens path for reading. Returns a blocking descriptor (close-on-exec) of a regular file, or -1
// with *error set: the system's reason ("No such file or directory") or kNotARegularFile.
int OpenRegularFile(const std::string& path, std::string* error = nullptr);

// Reads a whole regular file into bytes, at most maxBytes of it (more is refused). False with
// *error set.
constexpr std::size_t kRegularFileReadLimit = 256u << 20;
bool ReadRegularFile(const std::string& path, std::string& bytes, std::string* error = nullptr,
                     std::size_t maxBytes = kRegularFileReadLimit);

constexpr const char* kNotARegularFile =
    "it is not a regular file (a FIFO, device, folder or socket is not read)";
