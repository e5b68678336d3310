#pragma once
// The argument rules every `kora` command shares: "--word" is an option, "--" ends the options
// (so a file name may begin with "-"), any other word is a file; and the code page of test texts.
#include "Commands.h"

#include <map>
#include <string>
#include <vector>

struct ParsedArgs {
    std::map<std::string, std::string> options; // name -> value ("" for a switch)
    std::vector<std::string> files;
    std::string error; // an unknown option or one without its value
};

// switches take no value, valued ones take the next word.
ParsedArgs ParseArgs(const Args& args, const std::vector<std::string>& switches,
                     const std::vector<std::string>& valued);

// The code page of test texts: --codepage NAME when given, else $KORA_CODEPAGE, else
// Windows-1252. False after printing why a name was refused.
bool ResolveCodePage(const std::string& command, const ParsedArgs& parsed, std::string& codePage);
bool ResolveCodePage(const std::string& command, const std::string& option, std::string& codePage);
