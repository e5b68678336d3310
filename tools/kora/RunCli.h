#pragma once
// What the `kora run` commands share: status texts on one line and the --header option.
#include "TestRun.h"

#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// A status or prompt text on one line: its line breaks become " / ", leading ones are dropped.
inline std::string OneLine(const std::string& text) {
    std::string out;
    bool pendingBreak = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            pendingBreak = !out.empty();
            continue;
        }
        if (c == ' ' && out.empty()) continue;
        if (pendingBreak) out += " / ";
        pendingBreak = false;
        out += c;
    }
    return out;
}

// "--header KEY=VALUE": the header text's index in the run (kCompany ...) and its value; -1 when
// KEY is none of Company, Circuit, Model, KVA, Station, Mfr, SN, Operator (any letter case).
inline int HeaderOption(const std::string& keyValue, std::string& value) {
    const std::size_t eq = keyValue.find('=');
    if (eq == std::string::npos) return -1;
    for (int k = 0; k < kRunHeaderCount; ++k)
        if (strcasecmp(keyValue.substr(0, eq).c_str(), kRunHeaderKeys[k]) == 0) {
            value = keyValue.substr(eq + 1);
            return k;
        }
    return -1;
}

inline constexpr const char* kHeaderOptionProblem =
    "--header takes KEY=VALUE with KEY one of Company, Circuit, Model, KVA, Station, Mfr, SN, Operator";

// Where a run will save its test, checked before the instrument is started (a test measured into
// a file that can't be written is lost): the folder must be one we may write into, and the path
// must not name a folder. Empty when it will do, else what is wrong.
inline std::string TestFileProblem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "there is no folder " + folder;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "can't write into the folder " + folder;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + " is a folder";
    return {};
}
