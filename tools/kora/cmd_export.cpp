// kora export [--excel] [--install-dir DIR] FILE
//
// The export sequence of a test file: {dir}/Xml/{name}.xml, {dir}/PDF/{name}.pdf made by the
// report tool and, with --excel, {dir}/Excel/{name}.xlsx. Where the graph is built, the graph is
// rendered off screen as the desktop program draws it: its image goes beside the XML data and
// its page at the end of the PDF (for a dynamic test without data points, in place of it). The report tool,
// its template, schema and logo are looked for in the installation folder: this program's own folder unless
// --install-dir names another.
#include "Commands.h"

#include "Export.h"
#include "ExportPaths.h"
#include "KORATest.h"
#include "Settings.h"

#include <cstdio>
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
    std::fprintf(stderr, "usage: kora export [--excel] [--install-dir DIR] FILE\n");
    return 2;
}

} // namespace

int CmdExport(const Args& args) {
    bool excel = false;
    std::string installDir, file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--excel") {
            excel = true;
        } else if (args[i] == "--install-dir" && i + 1 < args.size()) {
            installDir = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            return usage();
        } else if (file.empty()) {
            file = args[i];
        } else {
            return usage();
        }
    }
    if (file.empty()) return usage();

    KORASettings settings;
    settings.InstallDir = installDir.empty() ? programFolder() : JoinPath(installDir, "");
    if (settings.InstallDir.back() != '/') settings.InstallDir += '/';
    settings.AutoExportExcel = excel ? 1 : 0;

    auto test = std::make_unique<KORATest>();
    if (!test->LoadFromFile(file)) {
        std::fprintf(stderr, "kora: %s is not a readable test file\n", file.c_str());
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
        std::fprintf(stderr, "kora: cannot write %s\n", result.xmlPath.c_str());
        ++failures;
    }
    if (excel) {
        if (result.excelWritten) {
            std::printf("Excel: %s\n", result.excelPath.c_str());
        } else {
            std::fprintf(stderr, "kora: cannot write %s\n", result.excelPath.c_str());
            ++failures;
        }
    }
    if (!result.tempXmlWritten)
        std::fprintf(stderr, "kora: cannot write the report tool's input %s\n", env.tempXmlPath.c_str());
    if (result.reportMade) {
        std::printf("PDF:   %s\n", result.pdfPath.c_str());
    } else {
        switch (result.reportRun.outcome) {
        case ReportToolRun::Outcome::NotStarted:
            std::fprintf(stderr, "kora: cannot start the report tool %s\n", env.reportTool.tool.c_str());
            break;
        case ReportToolRun::Outcome::Abnormal:
            std::fprintf(stderr, "kora: the report tool ended abnormally (signal %d); no PDF report\n",
                         result.reportRun.signal);
            break;
        case ReportToolRun::Outcome::Exited:
            std::fprintf(stderr, "kora: no PDF report (the report tool ended with code %d)\n",
                         result.reportRun.exitCode);
            break;
        }
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
