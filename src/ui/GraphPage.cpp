/*
 * Draws a test's graph page as a PDF in memory and puts it into the report file. WriteGraphPage
 * loads the logo and the graph image, has drawPage lay out the page, and then either joins it to
 * the report through AppendPdfBytes or writes it as the whole report. Both ways end in writeOver,
 * the one place that writes the target file, so everything that can fail while reading or drawing
 * fails before the report is changed. The errors travel back as text through the `why` arguments.
 */
#include "GraphPage.h"

#include "CodePage.h"
#include "Export.h"
#include "KORATest.h"
#include "OutputFile.h"
#include "RegularFile.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <memory>
#include <qpdf/Buffer.hh>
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
    // A layout y of 702 becomes 90, so that text stands 90 points below the top edge.
    return kPageHeight - y;
}

// The document information of the graph page, which qpdf sets where QPdfWriter can't (author).
void setDocumentInfo(QPDF& pdf) {
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    // A missing dictionary is made as an indirect object, because a PDF trailer has to refer to
    // /Info by reference.
    if (!info.isDictionary()) {
        info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("Talvoric KORA Test"));
    info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString("Talvoric Instruments Inc."));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Talvoric KORA"));
}

// Writes `pdf` into memory, then to a temporary sibling of `target`, which is flushed, checked to
// hold every byte and renamed over the target. No write error is lost on the way.
bool writeOver(QPDF& pdf, const std::string& target, std::string& why) {
    std::shared_ptr<Buffer> bytes;
    try {
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        // The buffer can be fetched only after write has finished the document.
        bytes = writer.getBufferSharedPointer();
    } catch (const std::exception& e) {
        why = std::string("the joined PDF could not be made: ") + e.what();
        return false;
    }
    if (!bytes || bytes->getSize() == 0) {
        why = "the joined PDF came out empty";
        return false;
    }
    OutputFile out(target);
    // The view points into `bytes`, which therefore has to live until the commit is done.
    const std::string_view data(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
    if (!out.open() || !out.write(data) || !out.commit(data.size())) {
        why = out.error();
        return false;
    }
    return true;
}

// A PDF in memory, for qpdf; the bytes must outlive it.
void loadPdf(QPDF& pdf, const std::string& bytes, const char* description) {
    // This only keeps warnings off the error stream. They are still recorded, and AppendPdfBytes
    // relies on that when it asks anyWarnings.
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile(description, bytes.data(), bytes.size());
}

// An image the page shows, read only when it is a regular file.
bool loadImage(const std::string& path, QImage& image, std::string& why) {
    std::string bytes;
    if (!ReadRegularFile(path, bytes, &why)) return false;
    // The format is found from the bytes themselves, not from the file's name.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size())) ||
        image.isNull()) {
        why = "it is not an image that can be read";
        return false;
    }
    return true;
}

// The page as the bytes of a one-page PDF document.
bool drawPage(const KORATest& test, QByteArray& pdf, const QImage& logo, const QImage& graph,
              const GraphPageOptions& options) {
    QBuffer buffer(&pdf);
    if (!buffer.open(QIODevice::WriteOnly)) return false;
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    // Zero margins put the painter's origin at the corner of the paper, which the absolute
    // positions below count on.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72); // painter units are points
    writer.setTitle(QStringLiteral("Talvoric KORA Test"));
    writer.setCreator(QStringLiteral("Talvoric KORA"));
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    painter.setRenderHint(QPainter::LosslessImageRendering); // the graph's lines without JPEG blur

    // The logo starts 24 points below the top edge and is stretched to 576 by 57.6 points,
    // whatever its own proportions are.
    painter.drawImage(QRectF(36, down(768), 576, 57.6), logo, QRectF(logo.rect()));

    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setPointSizeF(7);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Measured against the writer, so that label widths come in the same points as the positions.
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
            // A left label 30 points wide puts its value at 36 + 30 + 72 = 138, so the values line
            // up with their own labels and not in a column.
            const double x = side == 0 ? 36 : 324;
            const QString label = QString::fromLatin1(side == 0 ? line.leftLabel : line.rightLabel);
            painter.drawText(QPointF(x, y), label);
            // The value stands 72 points after where the label ends.
            painter.drawText(QPointF(x + metrics.horizontalAdvance(label) + 72, y),
                             side == 0 ? line.leftValue : line.rightValue);
        }
    }

    // Both values go in with a single arg call, so a place marker such as %2 inside the version
    // text would not be replaced by the address.
    const QString footer =
        QStringLiteral("KORA Software Version: %1\n%2")
            .arg(QString::fromStdString(test.m_programVersion), QString::fromStdString(options.webAddress));
    // The box runs from 756 to 792 points below the top, which is the bottom strip of the page.
    painter.drawText(QRectF(0, down(36), 612, 36), Qt::AlignCenter, footer);

    // The graph fills 180 to 612 points below the top, under the last header line at 144, and is
    // stretched to this box like the logo.
    painter.drawImage(QRectF(36, down(612), 540, 432), graph, QRectF(graph.rect()));
    // Ending the painter completes the PDF in the buffer, so the bytes are usable only when this
    // succeeds.
    return painter.end();
}
} // namespace

// Both documents are parsed from memory and checked before the target is written. The report is
// read completely first, so its file is no longer needed as a source when writeOver replaces it.
bool AppendPdfBytes(const std::string& target, const std::string& source, std::string* why) {
    auto failed = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    std::string reportBytes, reason;
    if (!ReadRegularFile(target, reportBytes, &reason)) return failed("the report can't be read: " + reason);
    try {
        QPDF joined;
        loadPdf(joined, reportBytes, "report");
        QPDF pages;
        loadPdf(pages, source, "pages");
        // Walking the page tree can itself raise warnings, so the pages are collected before
        // anyWarnings is asked. The check of the report below keeps the same order.
        std::vector<QPDFPageObjectHelper> added = QPDFPageDocumentHelper(pages).getAllPages();
        // A damaged source (one qpdf had to reconstruct) or one without pages is refused, and so
        // is a damaged report.
        if (added.empty() || pages.anyWarnings()) return failed("the pages to add are damaged");
        if (QPDFPageDocumentHelper(joined).getAllPages().empty() || joined.anyWarnings())
            return failed("the report is damaged");
        // With false as the second argument each page goes behind the last one, so the added pages
        // keep their own order.
        QPDFPageDocumentHelper out(joined);
        for (QPDFPageObjectHelper& page : added)
            out.addPage(page, false);
        // The source's stream data is copied while writing: `pages` lives until then.
        return writeOver(joined, target, reason) || failed(reason);
    } catch (const std::exception&) {
        return failed("the report is damaged");
    }
}

bool AppendPages(const std::string& target, const std::string& source, std::string* why) {
    std::string bytes, reason;
    // The source is read before the target is looked at, so an unreadable source ends here with
    // its own message.
    if (!ReadRegularFile(source, bytes, &reason)) {
        if (why) *why = "the pages to add can't be read: " + reason;
        return false;
    }
    return AppendPdfBytes(target, bytes, why);
}

// The inputs are checked in the order logo, graph image, drawing, and the first failure decides
// the message. pdfFailed becomes true only for failures while the report is joined or written. On
// success neither `why` nor `pdfFailed` is changed, so the caller must look at the return value
// first.
bool WriteGraphPage(const KORATest& test, const std::string& pdfPath, const std::string& imagePath,
                    const GraphPageOptions& options, std::string* why, bool* pdfFailed) {
    auto failed = [why, pdfFailed](const std::string& reason, bool ofPdf) {
        if (why) *why = reason;
        if (pdfFailed) *pdfFailed = ofPdf;
        return false;
    };
    std::string reason;
    QImage logo;
    if (options.logoPath.empty()) return failed("no logo is set (AppLogo)", false);
    if (!loadImage(options.logoPath, logo, reason))
        return failed("the logo " + options.logoPath + " can't be read: " + reason, false);
    QImage graph;
    if (imagePath.empty()) return failed("there is no graph image", false);
    if (!loadImage(imagePath, graph, reason))
        return failed("the graph image " + imagePath + " can't be read: " + reason, false);

    QByteArray drawn;
    if (!drawPage(test, drawn, logo, graph, options) || drawn.isEmpty())
        return failed("the page could not be drawn", false);
    const std::string page(drawn.constData(), std::size_t(drawn.size()));
    // `failed` returns false, so this gives true after a successful append and otherwise stores
    // the reason and returns false.
    if (!GraphPageReplacesReport(test)) return AppendPdfBytes(pdfPath, page, &reason) || failed(reason, true);
    // The page is the whole report.
    try {
        QPDF pdf;
        loadPdf(pdf, page, "graph page");
        // Only a page that is the whole report gets this information; an appended page leaves the
        // report's own in place.
        setDocumentInfo(pdf);
        return writeOver(pdf, pdfPath, reason) || failed(reason, true);
    } catch (const std::exception&) {
        // writeOver catches the exceptions of QPDFWriter itself, so what arrives here comes from
        // handling the drawn page, and the report is not blamed.
        return failed("the page could not be drawn", false);
    }
}
