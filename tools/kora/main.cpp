// kora: inspect, convert, export and retrieve tests without the desktop program.
#include "Commands.h"

#include <cstdio>
#include <cstring>

namespace {
// One entry ties the word on the command line to its function and its help text, so dispatch and
// usage can't drift apart.
struct Command {
    const char* name;
    // Receives the words after the command name; what it returns becomes the exit status of the
    // program.
    int (*run)(const Args&);
    // Starts without indentation because usage() puts two spaces before it and a line feed after
    // it. Further lines within the text bring their own spaces.
    const char* usage;
};

// The order here is the order in the usage text. The graph entry exists only in builds with
// KORA_WITH_GRAPH; in others "kora graph" is answered as an unknown command.
const Command kCommands[] = {
    {"info", CmdInfo,
     "info [--json [--samples]] [--codepage NAME] FILE\n"
     "                                         summary of a test file"},
    {"convert", CmdConvert,
     "convert IN OUT                         load any test file, write a test data file"},
    {"image", CmdImage,
     "image --family kora|drx|drx403|hpzs2|hpz1 [--record-seconds N] IMAGE OUT\n"
     "                                         decode an instrument image into a test file"},
    {"identify", CmdIdentify,
     "identify --port DEV|--usb              wake the instrument and show its model"},
    {"dir", CmdDir, "dir --port DEV|--usb [--codepage NAME]  list the tests stored in the instrument"},
    {"retrieve", CmdRetrieve,
     "retrieve --port DEV|--usb [--prefix P] [--folder DIR] N...\n"
     "                                         download stored tests into test files"},
    {"drying-log", CmdDryingLog, "drying-log --port DEV|--usb [--folder DIR]  download the drying-run log"},
    {"run", CmdRun,
     "run static|ltc --port DEV|--usb --out FILE [OPTIONS]\n"
     "                                         run a static resistance test and save it (kora run --help)\n"
     "  run dynamic --port DEV|--usb --out FILE [OPTIONS]\n"
     "                                         run a dynamic resistance test and download its recording\n"
     "  run degauss --port DEV|--usb [OPTIONS]   demagnetise the transformer, phase by phase"},
    {"export", CmdExport,
     "export [--excel] [--install-dir DIR] [--codepage NAME] FILE\n"
     "                                         write the Xml, PDF (and Excel) folders beside a test"},
    {"analyse", CmdAnalyse,
     "analyse [--json] [--limit NAME=VALUE]... FILE...\n"
     "                                         switching events, motor current, tap steps and\n"
     "                                         imbalance, judged against the limits"},
#ifdef KORA_WITH_GRAPH
    {"graph", CmdGraph,
     "graph FILE [--overlay FILE]... [--analysis] --png OUT [--size WIDTHxHEIGHT]\n"
     "                                         draw a test's graph (default 1280x1024) into a PNG;\n"
     "                                         --analysis marks the switching events"},
#endif
};

// How the commands read their words and the texts of tests.
const char* const kCommonOptions =
    "\nfile names: \"--\" ends the options, so a name may begin with \"-\"\n"
    "--codepage NAME: the single-byte code page of test texts (an iconv name such as WINDOWS-1251,\n"
    "  ISO-8859-2 or KOI8-R); without it KORA_CODEPAGE, else WINDOWS-1252\n";

// Options every instrument command takes.
const char* const kLinkOptions =
    "\ninstrument options: --baud 115200|19200 (skip the rate detection), --yes (replace existing\n"
    "  files; without it they are kept unless a terminal answers), --usb-vendor N, --usb-product N\n"
    "  (the USB instrument's vendor and first product number)\n";

// The limits `kora analyse --limit` takes, by their setting names.
const char* const kAnalyseLimits =
    "\nanalysis limits (--limit NAME=VALUE): AnalysisTransitionMinMs (20), AnalysisTransitionMaxMs (120),\n"
    "  AnalysisRippleMaxPct (50), AnalysisOpenCircuitFails (1), AnalysisStepDeviationMaxPct (10),\n"
    "  AnalysisImbalanceMaxPct (2), AnalysisDropPct (2: an event begins below I0 x (1 - d))\n";

// The caller picks the stream: stdout when help was asked for, stderr when the text follows a
// mistake, so that piped output stays free of it.
void usage(FILE* out) {
    std::fprintf(out, "usage: kora COMMAND [ARGS]\n\ncommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(out, "  %s\n", c.usage);
    std::fputs(kCommonOptions, out);
    std::fputs(kLinkOptions, out);
    std::fputs(kAnalyseLimits, out);
    // Leaves an empty line before the run options, whose help texts are kept with their own
    // commands.
    std::fputc('\n', out);
    std::fputs(kRunHelp, out);
    std::fputs(kRunDynamicHelp, out);
}
} // namespace

int main(int argc, char** argv) {
    // The argument count is tested first, so argv[1] is compared only when it exists. Help is
    // recognised here only as the first word; after a command name it is passed on to that
    // command.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage(argc < 2 ? stderr : stdout);
        // Calling kora without a command counts as wrong usage and gives 2, while asked-for help
        // gives 0.
        return argc < 2 ? 2 : 0;
    }
    for (const Command& c : kCommands) {
        // The name must match exactly; abbreviations are not accepted. For "kora run dynamic
        // --usb" argc is 4 and the command gets "dynamic" and "--usb"; for a bare "kora dir" both
        // pointers are equal and the list is empty.
        if (!std::strcmp(argv[1], c.name)) return c.run(Args(argv + 2, argv + argc));
    }
    // The reason is printed ahead of the long usage text, and the status is 2 as for other wrong
    // arguments.
    std::fprintf(stderr, "kora: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
}
