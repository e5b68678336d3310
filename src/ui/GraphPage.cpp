#include "GraphPage.h"

#include "CodePage.h"
#include "KORATest.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr double kPageHeight = 792; // US letter, points; the layout below counts y upwards

// A new empty file beside `path` ("{path}{tag}.XXXXXX.pdf"), private to this process; empty when
// none can be made.
std::string uniqueSibling(const std::string& path, const char* tag) {
    std::string name = path + tag + ".XXXXXX.pdf";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return std::string(buffer.data());
}

bool syncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// Moves `temp` over `target`, with the target's permissions (or the usual ones for a new file).
bool replaceWith(const std::string& temp, const std::string& target) {
    struct stat st {};
    mode_t mode = 0;
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    chmod(temp.c_str(), mode);
    if (!syncFile(temp)) return false;
    return std::rename(temp.c_str(), target.c_str()) == 0;
}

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
    const std::string temp = uniqueSibling(target, ".join");
    if (temp.empty()) return false;
    try {
        QPDFWriter writer(pdf, temp.c_str());
        writer.write();
    } catch (...) {
        std::remove(temp.c_str());
        return false;
    }
    if (!replaceWith(temp, target)) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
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

    const std::string page = uniqueSibling(pdfPath, " - temp");
    if (page.empty()) return false;
    bool done = false;
    if (drawPage(test, page, logo, graph, options)) {
        if (test.IsDynamic() && test.m_numDataPoints == 0) {
            // The page is the whole report.
            try {
                QPDF pdf;
                pdf.setSuppressWarnings(true);
                pdf.processFile(page.c_str());
                setDocumentInfo(pdf);
                done = writeOver(pdf, pdfPath);
            } catch (...) {
                done = false;
            }
        } else {
            done = AppendPages(pdfPath, page);
        }
    }
    std::remove(page.c_str());
    return done;
}
