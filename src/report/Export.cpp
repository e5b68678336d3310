#include "Export.h"

#include "ExcelExport.h"
#include "ExportPaths.h"
#include "KORATest.h"
#include "Messages.h"
#include "ReportXml.h"
#include "Settings.h"

#include <cerrno>
#include <cstring>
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

bool WriteXmlData(KORATest& test, const ExportEnvironment& env, std::string* xmlPathOut, std::string* error) {
    const std::string xmlPath =
        SiblingPath(test.m_filePath, ".xml", test.m_overlayInfo.empty() ? "Xml" : "Overlay");
    if (xmlPathOut) *xmlPathOut = xmlPath;
    test.m_graphImagePath.clear();
    if (test.m_chart && env.renderChart) {
        const std::string imagePath = withBmpExtension(xmlPath);
        if (env.renderChart(test, imagePath)) test.m_graphImagePath = imagePath;
    }
    return WriteReportXml(test, xmlPath, test.m_graphImagePath, xmlOptions(env), error);
}

ExportResult ExportTest(KORATest& test, const ExportEnvironment& env) {
    ExportResult result;
    result.xmlWritten = WriteXmlData(test, env, &result.xmlPath, &result.xmlError);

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

    // The report tool reads a copy without the image (the graph goes on its own page), in a file
    // of this export's own. Its folder is made again in case it went away since the environment
    // was set up.
    result.pdfPath = SiblingPath(test.m_filePath, ".pdf", "PDF");
    const int fd = CreateTempXmlFile(env.tempFolder, result.tempXmlPath, &result.tempXmlError);
    if (fd >= 0) {
        const std::string bytes = BuildReportXml(test, std::string(), xmlOptions(env));
        result.tempXmlWritten = WriteAll(fd, bytes);
        if (!result.tempXmlWritten) result.tempXmlError = std::strerror(errno);
        result.tempXmlWritten = (close(fd) == 0) && result.tempXmlWritten;
    }
    if (result.tempXmlWritten) {
        result.reportMade = GenerateReport(env.reportTool, result.tempXmlPath, result.pdfPath, env.pump,
                                           &result.reportRun, env.reportWait);
    } else {
        Messages().message("Unable to generate report");
    }
    if (!result.tempXmlPath.empty()) unlink(result.tempXmlPath.c_str());

    // Pages are added only to the report the tool has just written: after a failed run the file at
    // the report path, if any, is an earlier export's.
    if (test.m_graphViewer && env.writeGraphPage && (result.reportMade || GraphPageReplacesReport(test)))
        env.writeGraphPage(test, result.pdfPath, test.m_graphImagePath);
    return result;
}
