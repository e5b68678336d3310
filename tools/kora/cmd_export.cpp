// kora export [--excel] [--install-dir DIR] [--codepage NAME] FILE
//
// The export sequence of a test file: {dir}/Xml/{name}.xml, {dir}/PDF/{name}.pdf made by the
// report tool and, with --excel, {dir}/Excel/{name}.xlsx. Where the graph is built, the graph is
// rendered off screen as the desktop program draws it: its image goes beside the XML data and its
// page at the end of the PDF (for a dynamic test without data points, in place of it). The report
// tool, its template, schema and logo are looked for in the installation folder: this program's
// own folder unless --install-dir names another. Test texts are read in the code page --codepage
// names (else KORA_CODEPAGE, else Windows-1252). Exit status 0 only when every file was written
// whole, the PDF with every page it is due; what is missing is named on stderr.
#include "Commands.h"

#include "Export.h"
#include "ExportPaths.h"
#include "KORATest.h"
#include "Options.h"
#include "Settings.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

std::string programFolder() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "./";
    buffer.resize(static_cast<std::size_t>(n));
    return buffer.substr(0, buffer.rfind('/') + 1);
}

int usage() {
    std::fprintf(stderr, "usage: kora export [--excel] [--install-dir DIR] [--codepage NAME] FILE\n");
    return 2;
}

} // namespace

int CmdExport(const Args& args) {
    // A file-size limit reached while writing is a write error to report, not a silent death.
    std::signal(SIGXFSZ, SIG_IGN);
    const ParsedArgs p = ParseArgs(args, {"--excel"}, {"--install-dir", "--codepage"});
    if (!p.error.empty() || p.files.size() != 1) return usage();
    const bool excel = p.options.count("--excel") != 0;
    const std::string installDir = p.options.count("--install-dir") ? p.options.at("--install-dir") : "";
    const std::string& file = p.files[0];

    KORASettings settings;
    if (!ResolveCodePage("export", p, settings.CodePage)) return 2;
    settings.InstallDir = installDir.empty() ? programFolder() : JoinPath(installDir, "");
    if (settings.InstallDir.back() != '/') settings.InstallDir += '/';
    settings.AutoExportExcel = excel ? 1 : 0;

    auto test = std::make_unique<KORATest>();
    if (!test->LoadFromFile(file)) {
        std::fprintf(stderr, "kora: %s is not a readable test file", file.c_str());
        if (test->m_loadFailure == KORATest::LoadFailure::CannotOpen)
            std::fprintf(stderr, ": %s", std::strerror(test->m_loadErrno));
        std::fputc('\n', stderr);
        return 1;
    }
    test->m_programVersion = settings.AppVersion;

    if (settings.AppLogo.empty()) settings.AppLogo = settings.InstallDir + "report_logo.bmp";

    ExportEnvironment env = ExportEnvironmentFrom(settings);
#ifdef KORA_WITH_GRAPH
    AttachCommandLineGraph(*test, settings, env);
#endif
    const ExportResult result = ExportTest(*test, env);

    int failures = 0;
    if (result.xmlWritten) {
        std::printf("XML:   %s\n", result.xmlPath.c_str());
    } else {
        std::fprintf(stderr, "kora: cannot write %s: %s\n", result.xmlPath.c_str(), result.xmlError.c_str());
        ++failures;
    }
    if (excel) {
        if (result.excelWritten) {
            std::printf("Excel: %s\n", result.excelPath.c_str());
            if (result.excelWithoutPicture) std::fprintf(stderr, "kora: %s\n", result.excelError.c_str());
        } else {
            std::fprintf(stderr, "kora: cannot write %s: %s\n", result.excelPath.c_str(),
                         result.excelError.c_str());
            ++failures;
        }
    }
    if (!result.tempXmlWritten)
        std::fprintf(stderr, "kora: cannot write the report tool's input in %s: %s\n", env.tempFolder.c_str(),
                     result.tempXmlError.c_str());
    // What went wrong with the PDF beyond the report tool (a file that can't be written, a missing
    // graph or analysis page) the export's own warnings have said; each counts as a failure.
    if (result.pdfWritten) std::printf("PDF:   %s\n", result.pdfPath.c_str());
    if (!result.pdfWritten || !result.graphMissing.empty() || !result.analysisMissing.empty() ||
        !result.imageError.empty())
        ++failures;
    if (!result.reportMade && result.tempXmlWritten && result.pdfError.empty()) {
        switch (result.reportRun.outcome) {
        case ReportToolRun::Outcome::NotStarted:
            std::fprintf(stderr, "kora: cannot start the report tool %s\n", env.reportTool.tool.c_str());
            break;
        case ReportToolRun::Outcome::Abnormal:
            std::fprintf(stderr, "kora: the report tool ended abnormally (signal %d) and made no report\n",
                         result.reportRun.signal);
            break;
        case ReportToolRun::Outcome::Exited:
            std::fprintf(stderr, "kora: the report tool made no report (it ended with code %d)\n",
                         result.reportRun.exitCode);
            break;
        case ReportToolRun::Outcome::TimedOut:
            std::fprintf(stderr, "kora: the report tool made no report (it was stopped after %d s)\n",
                         env.reportWait.limitMs / 1000);
            break;
        }
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
