#pragma once
// The graph in exports: the chart image beside the XML report data and the graph page of the PDF
// report. The image is rendered on the user-interface thread first; the export hooks only write
// files, so the export sequence may run on a worker thread.
#include <QImage>
#include <string>

class KORATest;
struct ExportEnvironment;
struct KORASettings;
struct TestAnalysis;

// Fills env.renderChart and env.writeGraphPage so that they write the given image (as the BMP
// the XML names) and the graph page (logo AppLogo, footer address WebAddress), followed by the
// analysis page when the setting AnalysisPdfPage is on and the test holds something the analysis
// judges (a dynamic recording or a static tap-changer test). The export calls them only for a
// test whose m_chart and m_graphViewer are set, and the graph page only after the report tool has
// written the report or where the page is the whole report.
void AttachGraphExport(ExportEnvironment& env, const QImage& chartImage, const KORASettings& settings);

// Appends the analysis page of `test` (logo AppLogo, texts in CodePage) after the last page of the
// PDF report at `pdfPath`. The report is replaced whole or not at all: false, with the reason in
// `error` when given, leaves it as it was; *pdfFailed then tells whether the report itself could
// not be read or written (rather than the page be drawn).
bool AppendAnalysisPage(const KORATest& test, const TestAnalysis& analysis, const std::string& pdfPath,
                        const KORASettings& settings, std::string* error = nullptr,
                        bool* pdfFailed = nullptr);

// Off screen (needs a QApplication, no display): builds the graph of `test` and its overlays
// (m_overlays, m_numOverlays) exactly as the view does and renders it, with the analysis's event
// markers when `analysis` is set. The test's m_chart is left as it was.
QImage RenderTestGraph(KORATest& test, const KORASettings& settings, int width = 1280, int height = 1024,
                       bool analysis = false);
