#include "GraphPage.h"

#include "CodePage.h"
#include "Export.h"
#include "KORATest.h"
#include "OutputFile.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <vector>

namespace {
constexpr double kPageHeight = 792; // US letter, points; the layout below counts y upwards

QString text(const std::string& bytes, const std::string& codePage) {
    return QString::fromStdString(CodePageToUtf8(bytes, codePage));
}

// Qt point y for a y of the page layout (origin at the bottom left).
double down(double y) {
    return kPageHeight - y;
}

// The document information of the graph page, which qpdf sets where QPdfWriter can't (author).
void setDocumentInfo(QPDF& pdf) {
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("Talvoric KORA Test"));
    info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString("Talvoric Instruments Inc."));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Talvoric KORA"));
}

// Writes `pdf` to a temporary sibling of `target` and renames it over the target.
bool writeOver(QPDF& pdf, const std::string& target) {
    OutputFile out(target);
    if (!out.open()) return false;
    try {
        QPDFWriter writer(pdf, out.tempPath().c_str());
        writer.write();
    } catch (...) {
        out.discard();
        return false;
    }
    return out.commit(1);
}

bool drawPage(const KORATest& test, const std::string& path, const QImage& logo, const QImage& graph,
              const GraphPageOptions& options) {
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72); // painter units are points
    writer.setTitle(QStringLiteral("Talvoric KORA Test"));
    writer.setCreator(QStringLiteral("Talvoric KORA"));
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    painter.setRenderHint(QPainter::LosslessImageRendering); // the graph's lines without JPEG blur

    painter.drawImage(QRectF(36, down(768), 576, 57.6), logo, QRectF(logo.rect()));

    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setPointSizeF(7);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(font, &writer);
    const std::string& cp = options.codePage;
    struct Line {
        double y;
        const char* leftLabel;
        QString leftValue;
        const char* rightLabel;
        QString rightValue;
    };
    const Line lines[] = {
        {702, "Filename:", text(test.m_fileName, cp), "Manufacturer:", text(test.m_manufacturer, cp)},
        {691.2, "Date/Time:", text(test.m_testDate, cp), "Model:", text(test.m_model, cp)},
        {680.4, "Company:", text(test.m_company, cp), "SN:", text(test.m_serialNumber, cp)},
        {669.6, "Station:", text(test.m_station, cp), "Operator:", text(test.m_operator, cp)},
        {658.8, "Report Type:", QString::fromStdString(test.TestTypeName()),
         "Circuit:", text(test.m_circuit, cp)},
        {648, "KVA:", text(test.m_kva, cp), "Time:", text(test.m_testTime, cp)},
    };
    for (const Line& line : lines) {
        const double y = down(line.y);
        for (int side = 0; side < 2; ++side) {
            const double x = side == 0 ? 36 : 324;
            const QString label = QString::fromLatin1(side == 0 ? line.leftLabel : line.rightLabel);
            painter.drawText(QPointF(x, y), label);
            // The value stands 72 points after where the label ends.
            painter.drawText(QPointF(x + metrics.horizontalAdvance(label) + 72, y),
                             side == 0 ? line.leftValue : line.rightValue);
        }
    }

    const QString footer =
        QStringLiteral("KORA Software Version: %1\n%2")
            .arg(QString::fromStdString(test.m_programVersion), QString::fromStdString(options.webAddress));
    painter.drawText(QRectF(0, down(36), 612, 36), Qt::AlignCenter, footer);

    painter.drawImage(QRectF(36, down(612), 540, 432), graph, QRectF(graph.rect()));
    return painter.end();
}
} // namespace

bool AppendPages(const std::string& target, const std::string& source) {
    try {
        QPDF joined;
        joined.setSuppressWarnings(true);
        joined.processFile(target.c_str());
        QPDF pages;
        pages.setSuppressWarnings(true);
        pages.processFile(source.c_str());
        std::vector<QPDFPageObjectHelper> added = QPDFPageDocumentHelper(pages).getAllPages();
        // A damaged source (one qpdf had to reconstruct) or one without pages is refused.
        if (added.empty() || pages.anyWarnings()) return false;
        QPDFPageDocumentHelper out(joined);
        for (QPDFPageObjectHelper& page : added)
            out.addPage(page, false);
        // The source's stream data is copied while writing: `pages` lives until then.
        return writeOver(joined, target);
    } catch (...) {
        return false;
    }
}

bool WriteGraphPage(const KORATest& test, const std::string& pdfPath, const std::string& imagePath,
                    const GraphPageOptions& options) {
    QImage logo;
    if (options.logoPath.empty() || !logo.load(QString::fromStdString(options.logoPath))) return false;
    QImage graph;
    if (imagePath.empty() || !graph.load(QString::fromStdString(imagePath))) return false;

    // The page alone goes to a temporary file beside the report, never kept.
    OutputFile page(pdfPath + " - temp.pdf");
    if (!page.open()) return false;
    bool done = false;
    if (drawPage(test, page.tempPath(), logo, graph, options)) {
        if (GraphPageReplacesReport(test)) {
            // The page is the whole report.
            try {
                QPDF pdf;
                pdf.setSuppressWarnings(true);
                pdf.processFile(page.tempPath().c_str());
                setDocumentInfo(pdf);
                done = writeOver(pdf, pdfPath);
            } catch (...) {
                done = false;
            }
        } else {
            done = AppendPages(pdfPath, page.tempPath());
        }
    }
    page.discard();
    return done;
}
