// LoadFromFile on any bytes. The first byte chooses the file name's extension (which decides
// whether a text file is considered); the rest is the file. A record that loads is also saved
// and loaded again.
#include "FuzzCommon.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string folder() {
    // A memory-backed folder where there is one, so inputs never touch the disk.
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = folder() + "/kora-fuzz-" + std::to_string(::getpid());
    static const char* const kExtensions[] = {".test", ".tst-kora", ".tst-hpz"};
    InstallSilentSink();
    if (size < 1) return 0;
    const std::string path = base + kExtensions[data[0] % 3];
    if (!writeFile(path, data + 1, size - 1)) return 0;

    KORATest* test = &FreshRecord(0);
    if (test->LoadFromFile(path)) {
        ExerciseRecord(*test);
        const std::string copy = base + "-copy.test";
        if (test->SaveToFile(copy)) {
            KORATest* back = &FreshRecord(1);
            if (back->LoadFromFile(copy)) ExerciseRecord(*back);
        }
        std::remove(copy.c_str());
    }
    std::remove(path.c_str());
    return 0;
}
