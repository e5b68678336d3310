#pragma once
// The export sequence of one test: XML report data, an Excel workbook when the settings ask for
// it, and the PDF report made by the report tool, all in folders beside the test file.
//
// The chart bitmap and the graph page belong to the viewing layer: it fills the two hooks below
// (and sets the test's m_chart and m_graphViewer). Without them, or for a record that is not
// shown, an export writes no bitmap, names no image and adds no graph page.
#include "CodePage.h"
#include "ReportTool.h"

#include <ctime>
#include <functional>
#include <string>

class KORATest;
struct KORASettings;

struct ExportEnvironment {
    std::string installDir;     // report_logo.bmp named in the XML
    std::string programVersion; // AppVersion
    std::string codePage = kDefaultCodePage;
    bool autoExportExcel = false;
    std::string tempXmlPath;    // the report tool's input (TempXmlPath)
    ReportToolFiles reportTool; // tool, template, schema
    std::time_t reportTime = 0; // 0: now

    // Keeps the user interface alive while the report tool runs (may be empty).
    std::function<void()> pump;
    // Renders the test's chart (m_chart) into a 1280 x 1024 bitmap at the path; true when written.
    std::function<bool(KORATest& test, const std::string& bmpPath)> renderChart;
    // Appends the graph page to the exported PDF (m_graphViewer); the result is not used.
    std::function<bool(KORATest& test, const std::string& pdfPath, const std::string& imagePath)>
        writeGraphPage;
};

// The environment from the settings; the hooks are left empty.
ExportEnvironment ExportEnvironmentFrom(const KORASettings& settings);

// What one export did, for callers that want to say more than the steps' own messages.
struct ExportResult {
    std::string xmlPath;
    bool xmlWritten = false;
    std::string excelPath; // empty when not asked for
    bool excelWritten = false;
    std::string pdfPath;
    bool tempXmlWritten = false;
    ReportToolRun reportRun;
    bool reportMade = false;
};

// Writes {dir}/Xml/{name}.xml (or Overlay/ when the test carries overlay information), with the
// chart bitmap beside it when a chart is attached and the hook can render it. Sets
// m_graphImagePath (cleared when there is no bitmap). Returns the XML writer's result.
bool WriteXmlData(KORATest& test, const ExportEnvironment& env, std::string* xmlPath = nullptr);

// The export sequence; no step's failure stops a later one. Failures show only the messages of
// the steps themselves.
ExportResult ExportTest(KORATest& test, const ExportEnvironment& env);
