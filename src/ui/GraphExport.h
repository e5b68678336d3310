#pragma once
// The graph in exports: the chart image beside the XML report data and the graph page of the PDF
// report. The image is rendered on the user-interface thread first; the export hooks only write
// files, so the export sequence may run on a worker thread.
#include <QImage>

class KORATest;
struct ExportEnvironment;
struct KORASettings;

// Fills env.renderChart and env.writeGraphPage so that they write the given image (as the BMP
// the XML names) and the graph page (logo AppLogo, footer address WebAddress). The export calls
// them only for a test whose m_chart and m_graphViewer are set.
void AttachGraphExport(ExportEnvironment& env, const QImage& chartImage, const KORASettings& settings);

// Off screen (needs a QApplication, no display): builds the graph of `test` and its overlays
// (m_overlays, m_numOverlays) exactly as the view does and renders it. The test's m_chart is left
// as it was.
QImage RenderTestGraph(KORATest& test, const KORASettings& settings, int width = 1280, int height = 1024);
