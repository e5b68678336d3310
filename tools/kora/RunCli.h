#pragma once
// What the `kora run` commands share: status texts on one line and the --header option.
#include "TestRun.h"

#include <string>
#include <strings.h>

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
