/*
 * Connects the rendered graph to the export: one hook writes the chart bitmap, the other the PDF
 * pages, and RenderTestGraph draws the picture with a temporary panel. The image has to be
 * rendered before AttachGraphExport is called, because the hooks hold copies of the image and
 * settings taken at that moment. The page hook writes the graph page first and then, if the
 * settings ask for it, analyses the test and has AppendAnalysisPage add a page behind it.
 */
#include "GraphExport.h"

#include <QBuffer>

#include "AnalysisPage.h"
#include "Export.h"
#include "GraphPage.h"
#include "GraphPanel.h"
#include "KORATest.h"
#include "OutputFile.h"
#include "Settings.h"

void AttachGraphExport(ExportEnvironment& env, const QImage& chartImage, const KORASettings& settings) {
    // QImage shares its pixels by reference count, so capturing it by value is cheap and keeps the
    // picture alive as long as the hook.
    const QImage image = chartImage;
    env.renderChart = [image](KORATest&, const std::string& bmpPath, std::string& error) {
        if (image.isNull()) {
            error = "the graph could not be drawn";
            return false;
        }
        // The bitmap is encoded in memory first, so a failed encoding never touches the file at
        // bmpPath.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "BMP")) {
            error = "the graph could not be encoded";
            return false;
        }
        return WriteOutputFile(bmpPath, std::string_view(bytes.constData(), std::size_t(bytes.size())),
                               &error);
    };
    GraphPageOptions options;
    options.logoPath = settings.AppLogo;
    options.webAddress = settings.WebAddress;
    options.codePage = settings.CodePage.empty() ? std::string("WINDOWS-1252") : settings.CodePage;
    // The analysis page follows the graph page; without a graph page it has nothing to follow.
    const KORASettings analysis = settings;
    env.writeGraphPage = [options, analysis](KORATest& test, const std::string& pdfPath,
                                             const std::string& imagePath) {
        GraphPageOutcome outcome;
        std::string why;
        bool pdfFailed = false;
        if (!WriteGraphPage(test, pdfPath, imagePath, options, &why, &pdfFailed)) {
            (pdfFailed ? outcome.failure : outcome.graphMissing) = why;
            return outcome;
        }
        // Set before the analysis is tried, so a failure there still reports the graph page as
        // written.
        outcome.graphPage = true;
        if (!analysis.AnalysisPdfPage) return outcome;
        const TestAnalysis result = AnalyseTest(test, analysis.analysisLimits);
        if (result.kind == AnalysisKind::None) return outcome; // a page saying so would only be noise
        if (!AppendAnalysisPage(test, result, pdfPath, analysis, &why, &pdfFailed))
            (pdfFailed ? outcome.failure : outcome.analysisMissing) = why;
        return outcome;
    };
}

bool AppendAnalysisPage(const KORATest& test, const TestAnalysis& analysis, const std::string& pdfPath,
                        const KORASettings& settings, std::string* error, bool* pdfFailed) {
    auto failed = [&](const std::string& why, bool ofPdf) {
        if (error) *error = why;
        if (pdfFailed) *pdfFailed = ofPdf;
        return false;
    };
    AnalysisPageOptions options;
    options.codePage = settings.CodePage.empty() ? std::string(kDefaultCodePage) : settings.CodePage;
    options.logoPath = settings.AppLogo;
    std::string page;
    std::string why;
    // The report has not been touched up to here, so a drawing failure is passed on with ofPdf
    // false.
    if (!RenderAnalysisPage(test, analysis, page, options, &why)) return failed(why, false);
    // The page goes from memory into the report, which is replaced whole.
    return AppendPdfBytes(pdfPath, page, &why) || failed(why, true);
}

QImage RenderTestGraph(KORATest& test, const KORASettings& settings, int width, int height, bool analysis) {
    QObject* const chart = test.m_chart;
    QImage image;
    {
        KORAGraphPanel panel(settings);
        panel.resize(width, height);
        panel.SetTests(&test, {test.m_overlays[0], test.m_overlays[1]}, test.m_numOverlays);
        panel.SetAnalysisShown(analysis);
        panel.BuildGraph();
        image = panel.RenderImage(width, height);
    }
    // BuildGraph pointed m_chart at the panel's chart and the panel's destructor set it to null,
    // so the saved pointer goes back only after the scope above has ended.
    test.m_chart = chart;
    return image;
}
