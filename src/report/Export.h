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

// What the graph-page step made of the PDF it was given.
struct GraphPageOutcome {
    bool graphPage = false;      // the graph page was added (or is now the whole report)
    std::string graphMissing;    // why it was not: its logo or image can't be read or drawn
    std::string analysisMissing; // why the analysis page, which the settings ask for, is not there
    std::string failure;         // the PDF could not be read or written: it is not to be used
};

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
    // Renders the test's chart (m_chart) into a 1280 x 1024 bitmap at the path; true when written,
    // else false with the reason in error.
    std::function<bool(KORATest& test, const std::string& bmpPath, std::string& error)> renderChart;
    // Adds the graph page (m_graphViewer) after the last page of the PDF at pdfPath, followed by
    // the analysis page where the settings ask for it; for a dynamic test without data points the
    // page replaces the PDF's pages. The file is replaced whole or not at all. pdfPath is the
    // export's private file, renamed over the report once complete: the hook shows no messages
    // (they would name that file), it says what it did.
    std::function<GraphPageOutcome(KORATest& test, const std::string& pdfPath, const std::string& imagePath)>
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
    std::string imageError;           // why the graph bitmap (m_chart) could not be written
    std::string pdfPath;
    std::string tempXmlPath; // this export's own input for the report tool, removed after the run
    bool tempXmlWritten = false;
    std::string tempXmlError;
    ReportToolRun reportRun;
    bool reportMade = false;     // the report tool's report is now at pdfPath
    bool pdfWritten = false;     // pdfPath was replaced (also by a graph page that is the whole report)
    std::string pdfError;        // why pdfPath could not be replaced (it is left as it was)
    bool graphPage = false;      // the graph page is in the PDF
    std::string graphMissing;    // why the graph page is not, where one was due
    std::string analysisMissing; // why the analysis page is not, where one was due
};

// Writes {dir}/Xml/{name}.xml (or Overlay/ when the test carries overlay information), with the
// chart bitmap beside it when a chart is attached and the hook can render it. Sets
// m_graphImagePath (cleared when there is no bitmap; *imageError then says why, when a chart was
// attached). Returns the XML writer's result.
bool WriteXmlData(KORATest& test, const ExportEnvironment& env, std::string* xmlPath = nullptr,
                  std::string* error = nullptr, std::string* imageError = nullptr);

// The export sequence; no step's failure stops a later one. Failures show only the messages of
// the steps themselves. Each export gives the report tool an input file of its own, made
// exclusively in the temporary folder and removed once the tool has run, so exports running at
// the same time (two commands, the desktop program beside the command line) never read each
// other's data. When that input can't be written the tool is not started ("Unable to generate
// report").
// The whole PDF (the report tool's pages, then the graph page and the analysis page) is built in a
// private temporary file beside the report, checked to be complete, and renamed over the report
// once at the end: two exports of one test, an export killed half-way or a disk that fills never
// leave a report with pages missing, added twice or cut off. When anything fails the report there
// before stays as it was, and a warning says why; a graph or analysis page that can't be made
// (a logo or image that can't be read) is named in a warning, and the report is written without it.
// The graph-page hook runs after a report the tool has just written, and also after a failed run
// when the graph page is the whole report.
ExportResult ExportTest(KORATest& test, const ExportEnvironment& env);
