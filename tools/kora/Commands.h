#pragma once
// Each `kora` sub-command: argv holds the words after the command name. Returns the exit code.
#include <string>
#include <vector>

using Args = std::vector<std::string>;

int CmdInfo(const Args& args);
int CmdConvert(const Args& args);
int CmdImage(const Args& args);
int CmdIdentify(const Args& args);
int CmdDir(const Args& args);
int CmdRetrieve(const Args& args);
int CmdDryingLog(const Args& args);
int CmdExport(const Args& args);
int CmdAnalyse(const Args& args);
