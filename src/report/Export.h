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
    std::string tempFolder;     // where each export writes the report tool's input (TempXmlFolder)
    ReportToolFiles reportTool; // tool, template, schema
    ReportToolWait reportWait;  // the limit of the report tool's run
    std::time_t reportTime = 0; // 0: now

    // Keeps the user interface alive while the report tool runs (may be empty).
    std::function<void()> pump;
    // Renders the test's chart (m_chart) into a 1280 x 1024 bitmap at the path; true when written.
    std::function<bool(KORATest& test, const std::string& bmpPath)> renderChart;
    // Appends the graph page to the exported PDF (m_graphViewer); the result is not used.
    std::function<bool(KORATest& test, const std::string& pdfPath, const std::string& imagePath)>
        writeGraphPage;
};

// True when the test's graph page is its whole PDF report (a dynamic test without data points);
// otherwise the page follows the report tool's pages.
bool GraphPageReplacesReport(const KORATest& test);

// The environment from the settings; the hooks are left empty.
ExportEnvironment ExportEnvironmentFrom(const KORASettings& settings);

// What one export did, for callers that want to say more than the steps' own messages.
struct ExportResult {
    std::string xmlPath;
    bool xmlWritten = false;
    std::string xmlError;  // why the XML export could not be written
    std::string excelPath; // empty when not asked for
    bool excelWritten = false;
    bool excelWithoutPicture = false; // written, but the graph picture could not be placed
    std::string excelError;           // why it failed, or why the picture is missing
    std::string pdfPath;
    std::string tempXmlPath; // this export's own input for the report tool, removed after the run
    bool tempXmlWritten = false;
    std::string tempXmlError;
    ReportToolRun reportRun;
    bool reportMade = false;
};

// Writes {dir}/Xml/{name}.xml (or Overlay/ when the test carries overlay information), with the
// chart bitmap beside it when a chart is attached and the hook can render it. Sets
// m_graphImagePath (cleared when there is no bitmap). Returns the XML writer's result.
bool WriteXmlData(KORATest& test, const ExportEnvironment& env, std::string* xmlPath = nullptr,
                  std::string* error = nullptr);

// The export sequence; no step's failure stops a later one. Failures show only the messages of
// the steps themselves. Each export gives the report tool an input file of its own, made
// exclusively in the temporary folder and removed once the tool has run, so exports running at
// the same time (two commands, the desktop program beside the command line) never read each
// other's data. When that input can't be written the tool is not started ("Unable to generate
// report").
// The graph-page hook runs after a report the tool has just written, and also after a failed run
// when the graph page is the whole report; it is never asked to add pages to a PDF the tool did
// not write in this export (an earlier export's report would get stale pages added twice).
ExportResult ExportTest(KORATest& test, const ExportEnvironment& env);
