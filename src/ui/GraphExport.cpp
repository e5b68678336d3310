#include "GraphExport.h"

#include <QBuffer>

#include "Export.h"
#include "GraphPage.h"
#include "GraphPanel.h"
#include "KORATest.h"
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
    env.writeGraphPage = [options](KORATest& test, const std::string& pdfPath, const std::string& imagePath) {
        return WriteGraphPage(test, pdfPath, imagePath, options);
    };
}

QImage RenderTestGraph(KORATest& test, const KORASettings& settings, int width, int height) {
    QObject* const chart = test.m_chart;
    QImage image;
    {
        KORAGraphPanel panel(settings);
        panel.resize(width, height);
        panel.SetTests(&test, {test.m_overlays[0], test.m_overlays[1]}, test.m_numOverlays);
        panel.BuildGraph();
        image = panel.RenderImage(width, height);
    }
    test.m_chart = chart;
    return image;
}
