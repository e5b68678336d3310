#include "Export.h"

#include "ExcelExport.h"
#include "ExportPaths.h"
#include "KORATest.h"
#include "Messages.h"
#include "OutputFile.h"
#include "ReportXml.h"
#include "Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
ReportXmlOptions xmlOptions(const ExportEnvironment& env) {
    ReportXmlOptions options;
    options.installDir = env.installDir;
    options.programVersion = env.programVersion;
    options.codePage = env.codePage;
    options.reportTime = env.reportTime;
    return options;
}

constexpr const char* kIncompletePdf = "the PDF came out incomplete";

// A PDF file is complete when it begins with its header and its last kilobyte holds the end mark
// that follows the trailer: a file cut off by a full disk or a killed writer has no end mark.
bool pdfLooksComplete(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 16) return false;
    char head[5];
    if (pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) || std::memcmp(head, "%PDF-", 5) != 0)
        return false;
    const std::size_t tailSize = std::size_t(std::min<off_t>(st.st_size, 1024));
    std::string tail(tailSize, '\0');
    if (pread(fd, tail.data(), tailSize, st.st_size - off_t(tailSize)) != ssize_t(tailSize)) return false;
    return tail.find("%%EOF") != std::string::npos;
}

std::string withBmpExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".bmp";
    return path.substr(0, dot) + ".bmp";
}
} // namespace

ExportEnvironment ExportEnvironmentFrom(const KORASettings& settings) {
    ExportEnvironment env;
    env.installDir = settings.InstallDir;
    env.programVersion = settings.AppVersion;
    env.codePage = settings.CodePage.empty() ? std::string(kDefaultCodePage) : settings.CodePage;
    env.autoExportExcel = settings.AutoExportExcel != 0;
    env.tempFolder = TempXmlFolder(settings);
    env.reportTool = ReportToolFilesFrom(settings);
    return env;
}

bool GraphPageReplacesReport(const KORATest& test) {
    return test.IsDynamic() && test.m_numDataPoints == 0;
}

bool WriteXmlData(KORATest& test, const ExportEnvironment& env, std::string* xmlPathOut, std::string* error,
                  std::string* imageError) {
    const std::string xmlPath =
        SiblingPath(test.m_filePath, ".xml", test.m_overlayInfo.empty() ? "Xml" : "Overlay");
    if (xmlPathOut) *xmlPathOut = xmlPath;
    test.m_graphImagePath.clear();
    if (test.m_chart && env.renderChart) {
        const std::string imagePath = withBmpExtension(xmlPath);
        std::string why;
        if (env.renderChart(test, imagePath, why)) {
            test.m_graphImagePath = imagePath;
        } else {
            ShowWarning("Unable to write the graph image %s: %s", imagePath.c_str(), why.c_str());
            if (imageError) *imageError = why.empty() ? std::string("it could not be written") : why;
        }
    }
    return WriteReportXml(test, xmlPath, test.m_graphImagePath, xmlOptions(env), error);
}

ExportResult ExportTest(KORATest& test, const ExportEnvironment& env) {
    ExportResult result;
    result.xmlWritten = WriteXmlData(test, env, &result.xmlPath, &result.xmlError, &result.imageError);

    if (env.autoExportExcel) {
        result.excelPath = SiblingPath(test.m_filePath, ".xlsx", "Excel");
        const ExcelResult excel = WriteExcelWorkbook(result.excelPath, test, test.m_graphImagePath,
                                                     env.codePage, &result.excelError);
        result.excelWritten = excel != ExcelResult::Failed;
        result.excelWithoutPicture = excel == ExcelResult::WrittenWithoutPicture;
        if (excel == ExcelResult::Failed) ShowWarning("Error exporting to Excel");
        if (result.excelWithoutPicture)
            ShowWarning("%s", ExcelWithoutPictureWarning(result.excelPath).c_str());
    }

    // The PDF is built in a private temporary file beside the report (named with this process's
    // pid, so a killed export's is removed later) and renamed over it once complete.
    result.pdfPath = SiblingPath(test.m_filePath, ".pdf", "PDF");
    OutputFile pdf(result.pdfPath);
    const bool pdfOpen = pdf.open();
    if (!pdfOpen) result.pdfError = pdf.error();

    // The report tool reads a copy without the image (the graph goes on its own page), in a file
    // of this export's own. Its folder is made again in case it went away since the environment
    // was set up.
    const int fd = CreateTempXmlFile(env.tempFolder, result.tempXmlPath, &result.tempXmlError);
    if (fd >= 0) {
        const std::string bytes = BuildReportXml(test, std::string(), xmlOptions(env));
        result.tempXmlWritten = WriteAll(fd, bytes);
        if (!result.tempXmlWritten) result.tempXmlError = std::strerror(errno);
        result.tempXmlWritten = (close(fd) == 0) && result.tempXmlWritten;
    }
    bool toolMade = false;
    if (!result.tempXmlWritten) {
        Messages().message("Unable to generate report");
    } else if (pdfOpen) {
        toolMade = GenerateReport(env.reportTool, result.tempXmlPath, pdf.tempPath(), env.pump,
                                  &result.reportRun, env.reportWait);
    }
    if (!result.tempXmlPath.empty()) unlink(result.tempXmlPath.c_str());

    // What stands in the private file now: a complete report of the tool, or nothing usable.
    bool complete = false;
    if (toolMade) {
        complete = pdf.reopen() && pdfLooksComplete(pdf.fd());
        if (!complete) result.pdfError = pdf.error().empty() ? kIncompletePdf : pdf.error();
    }

    // Pages are added only to the report the tool has just written, or make the whole report.
    const bool pageDue = test.m_graphViewer && env.writeGraphPage && pdfOpen && result.pdfError.empty() &&
                         (complete || GraphPageReplacesReport(test));
    if (pageDue) {
        const GraphPageOutcome page = test.m_graphImagePath.empty() && !result.imageError.empty()
                                          ? GraphPageOutcome{false, "the graph image could not be written"}
                                          : env.writeGraphPage(test, pdf.tempPath(), test.m_graphImagePath);
        result.graphPage = page.graphPage;
        result.graphMissing = page.graphMissing;
        result.analysisMissing = page.analysisMissing;
        if (!page.failure.empty()) {
            complete = false;
            result.pdfError = page.failure;
        } else if (page.graphPage) {
            complete = pdf.reopen() && pdfLooksComplete(pdf.fd());
            if (!complete) result.pdfError = pdf.error().empty() ? kIncompletePdf : pdf.error();
        }
    }

    if (complete) {
        struct stat st {};
        const std::size_t size = fstat(pdf.fd(), &st) == 0 ? std::size_t(st.st_size) : 1;
        result.pdfWritten = pdf.commit(size);
        if (!result.pdfWritten) result.pdfError = pdf.error();
    } else {
        pdf.discard();
    }
    result.reportMade = toolMade && result.pdfWritten;

    if (!result.pdfError.empty())
        ShowWarning("Unable to write the PDF report %s: %s. The file there is left as it was.",
                    result.pdfPath.c_str(), result.pdfError.c_str());
    if (!result.graphMissing.empty())
        ShowWarning("No graph page in the PDF report %s: %s", result.pdfPath.c_str(),
                    result.graphMissing.c_str());
    if (!result.analysisMissing.empty())
        ShowWarning("No analysis page in the PDF report %s: %s", result.pdfPath.c_str(),
                    result.analysisMissing.c_str());
    return result;
}
