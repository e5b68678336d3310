#include "GraphExport.h"

#include <QBuffer>

#include "AnalysisPage.h"
#include "Export.h"
#include "GraphPage.h"
#include "GraphPanel.h"
#include "KORATest.h"
#include "Messages.h"
#include "OutputFile.h"
#include "Settings.h"

void AttachGraphExport(ExportEnvironment& env, const QImage& chartImage, const KORASettings& settings) {
    const QImage image = chartImage;
    env.renderChart = [image](KORATest&, const std::string& bmpPath) {
        if (image.isNull()) return false;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "BMP")) return false;
        return WriteOutputFile(bmpPath, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    };
    GraphPageOptions options;
    options.logoPath = settings.AppLogo;
    options.webAddress = settings.WebAddress;
    options.codePage = settings.CodePage.empty() ? std::string("WINDOWS-1252") : settings.CodePage;
    // The analysis page follows the graph page; without a graph page it has nothing to follow.
    const KORASettings analysis = settings;
    env.writeGraphPage = [options, analysis](KORATest& test, const std::string& pdfPath,
                                             const std::string& imagePath) {
        if (!WriteGraphPage(test, pdfPath, imagePath, options)) return false;
        if (!analysis.AnalysisPdfPage) return true;
        const TestAnalysis result = AnalyseTest(test, analysis.analysisLimits);
        if (result.kind == AnalysisKind::None) return true; // a page saying so would only be noise
        std::string error;
        if (!AppendAnalysisPage(test, result, pdfPath, analysis, &error))
            ShowWarning("Unable to add the analysis page to %s: %s. The report is as it was.",
                        pdfPath.c_str(), error.c_str());
        return true;
    };
}

bool AppendAnalysisPage(const KORATest& test, const TestAnalysis& analysis, const std::string& pdfPath,
                        const KORASettings& settings, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    AnalysisPageOptions options;
    options.codePage = settings.CodePage.empty() ? std::string(kDefaultCodePage) : settings.CodePage;
    options.logoPath = settings.AppLogo;
    std::string page;
    std::string why;
    if (!RenderAnalysisPage(test, analysis, page, options, &why)) return failed(why);
    // The page alone goes to a temporary file beside the report, never kept.
    OutputFile pageFile(pdfPath + " - analysis.pdf");
    if (!pageFile.open() || !pageFile.write(page)) return failed(pageFile.error());
    const bool appended = AppendPages(pdfPath, pageFile.tempPath());
    pageFile.discard();
    return appended || failed("the report could not be read or replaced");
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
    test.m_chart = chart;
    return image;
}
