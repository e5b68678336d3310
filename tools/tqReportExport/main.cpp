// tqReportExport TEMPLATE SCHEMA XML PDF
//
// Makes the PDF report of one KORA test: validates the XML report data against the schema,
// transforms it with the template (an XSLT stylesheet giving an HTML page) and lays the page out
// on letter-size PDF pages with a running header, a footer with the program version and page
// numbers; the header row of each table repeats on every page.
//
// Exit code 0 only when the PDF is complete at PDF. The PDF is drawn in memory, written to a
// temporary file beside PDF with every write checked, flushed to disk, checked to hold every byte
// and renamed into place, so a failed run (a full disk included) never leaves a PDF that looks
// finished and never damages the one that was there. Only a regular file is replaced: a device or
// FIFO named as PDF is refused. The inputs (template, schema, XML data, pictures) are read only
// when they are regular files, so a FIFO never blocks the tool. The template may read nothing but
// its input and write nothing. Each kind of failure has its own exit code and one line on stderr
// (see ReportExit).
#include "OutputFile.h"
#include "RegularFile.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// KORA_REPORT_TIMING=1 prints the time of each step on stderr (for measuring, not for users).
class StepTimer {
public:
    StepTimer() : m_on(!qgetenv("KORA_REPORT_TIMING").isEmpty()) { m_clock.start(); }
    void step(const char* name) {
        if (!m_on) return;
        const qint64 now = m_clock.nsecsElapsed();
        std::fprintf(stderr, "tqReportExport: %-10s %8.2f ms\n", name, (now - m_last) / 1e6);
        m_last = now;
    }

private:
    bool m_on;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};
StepTimer* g_timer = nullptr;
void timeStep(const char* name) {
    if (g_timer) g_timer->step(name);
}

enum ReportExit {
    kOk = 0,
    kBadArguments = 2,
    kSchemaError = 3,   // schema missing or not a schema
    kXmlUnreadable = 4, // XML data missing or not well-formed
    kXmlInvalid = 5,    // XML data do not match the schema
    kTemplateError = 6, // template missing, not a stylesheet, or the transform failed
    kPdfUnwritable = 7, // the PDF can't be created, written or moved into place
    kLayoutError = 8,   // the report page could not be laid out
};

// First error message of a libxml2 / libxslt step, on one line.
std::string g_firstError;

void collectStructured(void*, xmlError* error) {
    if (!g_firstError.empty() || !error || !error->message) return;
    g_firstError = error->message;
    if (error->line > 0) g_firstError = "line " + std::to_string(error->line) + ": " + g_firstError;
}

void collectGeneric(void*, const char* format, ...) {
    if (!g_firstError.empty()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_firstError = text;
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

int fail(int code, const std::string& what) {
    std::fprintf(stderr, "tqReportExport: %s\n", oneLine(what).c_str());
    return code;
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Text of the first node an XPath expression selects, or empty.
std::string xpathText(xmlDoc* doc, const char* expression) {
    std::string out;
    xmlXPathContext* ctx = xmlXPathNewContext(doc);
    if (!ctx) return out;
    xmlXPathObject* result = xmlXPathEvalExpression(BAD_CAST expression, ctx);
    if (result && result->nodesetval && result->nodesetval->nodeNr > 0) {
        xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
        if (content) out = reinterpret_cast<const char*>(content);
        xmlFree(content);
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

// Only a regular file is read: a FIFO named as the logo would block the report for ever.
bool readableImage(const std::string& path, QImage* image) {
    std::string bytes;
    if (!ReadRegularFile(path, bytes)) return false;
    return image->loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size())) &&
           !image->isNull();
}

// An XML input (data, schema or template), read only when it is a regular file. Null with *why
// set when it can't be read or is not well-formed.
DocPtr readXml(const std::string& path, std::string* why) {
    std::string bytes;
    if (!ReadRegularFile(path, bytes, why)) return nullptr;
    g_firstError.clear();
    DocPtr doc(xmlReadMemory(bytes.data(), int(bytes.size()), path.c_str(), nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) *why = g_firstError;
    return doc;
}

// Page geometry in layout units (96 per inch) on US letter.
constexpr double kUnitsPerInch = 96.0;
constexpr double kPageWidth = 8.5 * kUnitsPerInch;
constexpr double kPageHeight = 11.0 * kUnitsPerInch;
constexpr double kMarginX = 0.6 * kUnitsPerInch;
constexpr double kBodyTop = 0.85 * kUnitsPerInch;
constexpr double kBodyBottom = 0.75 * kUnitsPerInch;

bool drawReport(QTextDocument& doc, QIODevice* pdf, const QString& header, const QString& footer,
                const QString& title) {
    QPdfWriter writer(pdf);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(300);
    writer.setTitle(title);
    writer.setCreator("Talvoric KORA");

    const QSizeF body(kPageWidth - 2 * kMarginX, kPageHeight - kBodyTop - kBodyBottom);
    doc.setPageSize(body);
    const int pages = doc.pageCount();
    timeStep("layout");

    QPainter painter;
    if (!painter.begin(&writer)) return false;
    const double scale = writer.resolution() / kUnitsPerInch;
    painter.scale(scale, scale);

    QFont small("DejaVu Sans");
    small.setPixelSize(10); // layout units: about 7.5 pt once scaled to the page
    const QColor ink(0x1f, 0x3a, 0x5f);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();

        painter.setFont(small);
        painter.setPen(ink);
        const QRectF headerBand(kMarginX, 0.45 * kUnitsPerInch, body.width(), 0.25 * kUnitsPerInch);
        painter.drawText(headerBand, Qt::AlignLeft | Qt::AlignBottom, header);
        painter.drawLine(QPointF(kMarginX, headerBand.bottom() + 3),
                         QPointF(kMarginX + body.width(), headerBand.bottom() + 3));

        const double footerTop = kPageHeight - kBodyBottom + 0.2 * kUnitsPerInch;
        painter.drawLine(QPointF(kMarginX, footerTop), QPointF(kMarginX + body.width(), footerTop));
        const QRectF footerBand(kMarginX, footerTop + 3, body.width(), 0.25 * kUnitsPerInch);
        painter.drawText(footerBand, Qt::AlignLeft | Qt::AlignTop, footer);
        painter.drawText(footerBand, Qt::AlignRight | Qt::AlignTop,
                         QString("Page %1 of %2").arg(page + 1).arg(pages));

        painter.save();
        painter.translate(kMarginX, kBodyTop - page * body.height());
        const QRectF clip(0, page * body.height(), body.width(), body.height());
        doc.drawContents(&painter, clip);
        painter.restore();
    }
    const bool ended = painter.end();
    timeStep("draw");
    return ended;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fail(kBadArguments, "usage: tqReportExport TEMPLATE SCHEMA XML PDF");
    const std::string templatePath = argv[1], schemaPath = argv[2], xmlPath = argv[3], pdfPath = argv[4];
    if (templatePath.empty() || schemaPath.empty() || xmlPath.empty() || pdfPath.empty())
        return fail(kBadArguments,
                    "usage: tqReportExport TEMPLATE SCHEMA XML PDF (no argument may be empty)");

    // A file-size limit reached while writing is a write error to report, not a silent death.
    std::signal(SIGXFSZ, SIG_IGN);
    StepTimer timer;
    g_timer = &timer;
    xmlSetStructuredErrorFunc(nullptr, collectStructured);
    xmlSetGenericErrorFunc(nullptr, collectGeneric);
    xsltSetGenericErrorFunc(nullptr, collectGeneric);

    // Schema.
    std::string why;
    DocPtr schemaDoc = readXml(schemaPath, &why);
    g_firstError.clear();
    xmlSchemaParserCtxt* schemaParser = schemaDoc ? xmlSchemaNewDocParserCtxt(schemaDoc.get()) : nullptr;
    xmlSchema* schema = schemaParser ? xmlSchemaParse(schemaParser) : nullptr;
    if (schemaParser) xmlSchemaFreeParserCtxt(schemaParser);
    if (schemaDoc && !schema) why = g_firstError;
    if (!schema) return fail(kSchemaError, "cannot load schema " + schemaPath + ": " + why);

    // XML data: well-formed, then valid.
    DocPtr data = readXml(xmlPath, &why);
    if (!data) {
        xmlSchemaFree(schema);
        return fail(kXmlUnreadable, "cannot read XML data " + xmlPath + ": " + why);
    }
    g_firstError.clear();
    xmlSchemaValidCtxt* validator = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(validator, collectStructured, nullptr);
    const int invalid = validator ? xmlSchemaValidateDoc(validator, data.get()) : -1;
    if (validator) xmlSchemaFreeValidCtxt(validator);
    xmlSchemaFree(schema);
    schemaDoc.reset();
    if (invalid != 0)
        return fail(kXmlInvalid, "XML data " + xmlPath + " do not match the schema: " + g_firstError);
    timeStep("validate");

    // The tool never shows a window; Qt's own chatter would break the one-line stderr contract.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QGuiApplication app(argc, argv);
    timeStep("qt start");

    // The program's pictures, named in the data.
    const std::string logoPath = xpathText(data.get(), "/talvoricreport/reportinfo/reportlogo");
    const std::string imagePath = xpathText(data.get(), "/talvoricreport/reportinfo/imagefile");
    QImage logo, graph;
    const bool logoOk = readableImage(logoPath, &logo);
    const bool imageOk = readableImage(imagePath, &graph);
    if (!logoOk)
        std::fprintf(stderr, "tqReportExport: warning: logo %s can't be read; the report has none\n",
                     logoPath.c_str());
    if (!imagePath.empty() && !imageOk)
        std::fprintf(stderr, "tqReportExport: warning: graph image %s can't be read; the report has none\n",
                     imagePath.c_str());

    // Template: the stylesheet may read nothing but its input and may write nothing.
    g_firstError.clear();
    xsltSecurityPrefs* prefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_FILE, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(prefs);
    DocPtr templateDoc = readXml(templatePath, &why);
    g_firstError.clear();
    xsltStylesheet* sheet = templateDoc ? xsltParseStylesheetDoc(templateDoc.get()) : nullptr;
    if (templateDoc && !sheet) why = g_firstError;
    if (!sheet) return fail(kTemplateError, "cannot load template " + templatePath + ": " + why);
    templateDoc.release(); // owned by the stylesheet now

    const char* params[] = {"logo-ok", logoOk ? "'1'" : "'0'", "image-ok", imageOk ? "'1'" : "'0'", nullptr};
    g_firstError.clear();
    xsltTransformContext* transform = xsltNewTransformContext(sheet, data.get());
    DocPtr page(transform ? xsltApplyStylesheetUser(sheet, data.get(), params, nullptr, nullptr, transform)
                          : nullptr);
    const bool transformFailed = !transform || transform->state != XSLT_STATE_OK;
    if (transform) xsltFreeTransformContext(transform);
    xmlChar* html = nullptr;
    int htmlSize = 0;
    if (page && !transformFailed) xsltSaveResultToString(&html, &htmlSize, page.get(), sheet);
    const std::string header = page ? xpathText(page.get(), "//meta[@name='kora-page-header']/@content") : "";
    const std::string footer = page ? xpathText(page.get(), "//meta[@name='kora-page-footer']/@content") : "";
    const std::string title = page ? xpathText(page.get(), "//title") : "";
    xsltFreeStylesheet(sheet);
    xsltSetDefaultSecurityPrefs(nullptr);
    xsltFreeSecurityPrefs(prefs);
    if (!html || transformFailed) {
        xmlFree(html);
        return fail(kTemplateError,
                    "template " + templatePath + " failed on " + xmlPath + ": " + g_firstError);
    }
    const QString htmlText = QString::fromUtf8(reinterpret_cast<const char*>(html), htmlSize);
    xmlFree(html);
    timeStep("transform");

    QTextDocument doc;
    QFont base("DejaVu Sans");
    base.setPointSizeF(8);
    doc.setDefaultFont(base);
    doc.setDocumentMargin(0);
    // The template names the pictures "kora:logo" and "kora:graph"; their paths never pass through
    // URL parsing.
    if (logoOk) doc.addResource(QTextDocument::ImageResource, QUrl("kora:logo"), logo);
    if (imageOk) doc.addResource(QTextDocument::ImageResource, QUrl("kora:graph"), graph);
    doc.setHtml(htmlText);
    timeStep("html");
    if (doc.isEmpty()) return fail(kLayoutError, "the template gave an empty report for " + xmlPath);

    // Drawn in memory, then written to a temporary file beside the target with every write
    // checked, and renamed into place once flushed and complete.
    OutputFile out(pdfPath);
    if (!out.open()) return fail(kPdfUnwritable, "cannot write " + pdfPath + ": " + out.error());
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    const bool drawn = drawReport(doc, &buffer, QString::fromStdString(header),
                                  QString::fromStdString(footer), QString::fromStdString(title));
    buffer.close();
    if (!drawn || pdf.isEmpty())
        return fail(kPdfUnwritable, "cannot write " + pdfPath + ": the report could not be drawn");
    const std::string_view bytes(pdf.constData(), std::size_t(pdf.size()));
    if (!out.write(bytes) || !out.commit(bytes.size()))
        return fail(kPdfUnwritable, "cannot write " + pdfPath + ": " + out.error());
    timeStep("finish");
    return kOk;
}
