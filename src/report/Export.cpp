#include "Export.h"

#include "ExcelExport.h"
#include "ExportPaths.h"
#include "KORATest.h"
#include "Messages.h"
#include "ReportXml.h"
#include "Settings.h"

#include <cstdio>
#include <filesystem>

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
    env.tempXmlPath = TempXmlPath(settings);
    env.reportTool = ReportToolFilesFrom(settings);
    return env;
}

bool WriteXmlData(KORATest& test, const ExportEnvironment& env, std::string* xmlPathOut) {
    const std::string xmlPath =
        SiblingPath(test.m_filePath, ".xml", test.m_overlayInfo.empty() ? "Xml" : "Overlay");
    if (xmlPathOut) *xmlPathOut = xmlPath;
    test.m_graphImagePath.clear();
    if (test.m_chart && env.renderChart) {
        const std::string imagePath = withBmpExtension(xmlPath);
        if (env.renderChart(test, imagePath)) test.m_graphImagePath = imagePath;
    }
    return WriteReportXml(test, xmlPath, test.m_graphImagePath, xmlOptions(env));
}

ExportResult ExportTest(KORATest& test, const ExportEnvironment& env) {
    ExportResult result;
    result.xmlWritten = WriteXmlData(test, env, &result.xmlPath);

    if (env.autoExportExcel) {
        result.excelPath = SiblingPath(test.m_filePath, ".xlsx", "Excel");
        result.excelWritten = WriteExcelWorkbook(result.excelPath, test, test.m_graphImagePath, env.codePage);
        if (!result.excelWritten) ShowWarning("Error exporting to Excel");
    }

    // The report tool reads a copy without the image: the graph goes on its own page. Its folder
    // is made again in case it went away since the environment was set up; an old copy is removed
    // first, so a failed write can't hand the tool another test's data.
    const std::string tempFolder = std::filesystem::path(env.tempXmlPath).parent_path().string();
    if (!tempFolder.empty()) CreateFolderPath(tempFolder);
    std::remove(env.tempXmlPath.c_str());
    result.tempXmlWritten = WriteReportXml(test, env.tempXmlPath, std::string(), xmlOptions(env));
    result.pdfPath = SiblingPath(test.m_filePath, ".pdf", "PDF");
    result.reportMade =
        GenerateReport(env.reportTool, env.tempXmlPath, result.pdfPath, env.pump, &result.reportRun);

    if (test.m_graphViewer && env.writeGraphPage)
        env.writeGraphPage(test, result.pdfPath, test.m_graphImagePath);
    return result;
}
