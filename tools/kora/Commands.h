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
int CmdRun(const Args& args);
// `kora run dynamic` and `kora run degauss` (args: the words after "dynamic" or "degauss").
int CmdRunDynamic(const Args& args);
int CmdRunDegauss(const Args& args);
// The options of `kora run`, for `kora --help`.
extern const char* const kRunHelp;
extern const char* const kRunDynamicHelp;

#ifdef KORA_WITH_GRAPH
struct ExportEnvironment;
struct KORASettings;
class KORATest;
int CmdGraph(const Args& args);
// Renders the test's graph off screen and makes the export write its image and graph page.
void AttachCommandLineGraph(KORATest& test, KORASettings& settings, ExportEnvironment& env);
#endif
