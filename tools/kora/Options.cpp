/*
 * Sorts a command's words into options, files and at most one error, and settles which code page
 * its test texts use. ParseArgs prints nothing and reports through ParsedArgs::error, while
 * ResolveCodePage prints its own refusal. The ParsedArgs overload looks up --codepage and passes
 * it to the string overload, which chooses and checks the name.
 */
#include "Options.h"

#include "CodePage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

ParsedArgs ParseArgs(const Args& args, const std::vector<std::string>& switches,
                     const std::vector<std::string>& valued) {
    ParsedArgs parsed;
    auto known = [](const std::vector<std::string>& list, const std::string& word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            parsed.files.insert(parsed.files.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        if (!a.starts_with("--")) {
            parsed.files.push_back(a);
        } else if (known(switches, a)) {
            // operator[] creates the entry with an empty value, so a switch is tested by its
            // presence in the map.
            parsed.options[a];
        } else if (known(valued, a)) {
            if (i + 1 >= args.size()) {
                parsed.error = a + " needs a value";
                break;
            }
            // The next word is taken even if it begins with "--"; a repeated option keeps its last
            // value.
            parsed.options[a] = args[++i];
        } else {
            parsed.error = "unknown option " + a;
            break;
        }
    }
    return parsed;
}

bool ResolveCodePage(const std::string& command, const std::string& option, std::string& codePage) {
    const char* fromEnvironment = std::getenv("KORA_CODEPAGE");
    const bool named = !option.empty();
    // An environment variable set to nothing counts as unset.
    codePage = named ? option : fromEnvironment && *fromEnvironment ? fromEnvironment : kDefaultCodePage;
    const std::string problem = CodePageProblem(codePage);
    if (problem.empty()) return true;
    std::fprintf(stderr,
                 "kora %s: %s: %s; test texts need a single-byte code page such as WINDOWS-1250, "
                 "WINDOWS-1251 or ISO-8859-2\n",
                 command.c_str(), named ? "--codepage" : "KORA_CODEPAGE", problem.c_str());
    return false;
}

bool ResolveCodePage(const std::string& command, const ParsedArgs& parsed, std::string& codePage) {
    const auto it = parsed.options.find("--codepage");
    // Refused here because the other overload takes an empty name as not given and would fall back
    // to the environment.
    if (it != parsed.options.end() && it->second.empty()) {
        std::fprintf(stderr, "kora %s: --codepage needs the name of a code page\n", command.c_str());
        return false;
    }
    return ResolveCodePage(command, it == parsed.options.end() ? std::string() : it->second, codePage);
}
