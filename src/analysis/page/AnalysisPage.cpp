/*
 * Turns the analysis of one test into a PDF report, in memory or written to a file. PageContent
 * decides what is shown and Layout where it goes, moving a cursor down the page and breaking
 * pages. The same content is laid out twice: first without a painter to learn the number of pages,
 * then with one to draw them. Both passes must therefore move the cursor by the same amounts, so
 * code that draws is conditional while code that advances is not.
 */
#include "AnalysisPage.h"

#include "Format.h"
#include "KORATest.h"
#include "OutputFile.h"
#include "RegularFile.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>

#include <cmath>
#include <vector>

namespace {
// Page geometry in points (1/72 inch) on US letter, as the graph page.
constexpr double kPageWidth = 612, kPageHeight = 792;
constexpr double kMargin = 36;
constexpr double kBodyWidth = kPageWidth - 2 * kMargin;
// The body ends at 738 points and the footer starts at 756.
constexpr double kBodyBottom = kPageHeight - 54; // the footer lies below
constexpr double kRow = 10;                      // a table row or a text line
constexpr int kResolution = 300;

const QColor kInk(0, 0, 0);
const QColor kWarn(0xC0, 0x10, 0x10); // out of limits
const QColor kGood(0x10, 0x70, 0x20);
const QColor kRule(0x90, 0x90, 0x90);
const QColor kShade(0xEE, 0xEE, 0xEE);

// A size in points would be converted with the writer's resolution and then enlarged again by the
// painter's scale, so the pixel size is set instead.
QFont Font(int size, bool bold = false) {
    QFont f("DejaVu Sans");
    f.setPixelSize(size); // the painter works in points
    f.setBold(bold);
    return f;
}

// NaN marks a value that is missing or does not apply, and is printed as a dash.
QString Number(double v, int decimals) {
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : QStringLiteral("-");
}

QString Resistance(double microOhms) {
    return std::isfinite(microOhms) ? QString::fromStdString(FormatResistance(microOhms, true))
                                    : QStringLiteral("-");
}

// The width is in points and includes 2 points of padding on each side of the text.
struct Column {
    QString title;
    double width;
    Qt::Alignment align = Qt::AlignRight;
};

// May hold fewer cells than the table has columns; the rest stay blank.
struct Row {
    QStringList cells;
    bool warn = false; // drawn in the warning colour
};

// Lays the pages out top to bottom. Without a painter it only counts the pages, so the footer of
// the drawing pass can say "Page n of N".
class Layout {
public:
    // Painter and writer are borrowed, and both are null in the counting pass. The total is used
    // only by the footer, which that pass does not draw.
    Layout(QPainter* painter, QPdfWriter* writer, int totalPages, QString title, QString footer)
        : m_painter(painter), m_writer(writer), m_total(totalPages), m_title(std::move(title)),
          m_footer(std::move(footer)) {}

    bool drawing() const { return m_painter != nullptr; }
    QPainter* painter() const { return m_painter; }
    int pages() const { return m_page; }
    double y() const { return m_y; }
    void advance(double height) { m_y += height; }

    // Does not ask the writer for a page, since beginning to paint has already opened the first
    // one. `top` leaves room for whatever was drawn above the text.
    void firstPage(double top) {
        m_page = 1;
        m_y = top;
        footer();
    }

    // Keeps `height` together on one page.
    void need(double height) {
        // A block may end exactly at the limit: 10 points fit at 728 but not at 729. It breaks at
        // most once, so a block taller than a page is not split.
        if (m_y + height > kBodyBottom) newPage();
    }

    void heading(const QString& text) {
        // Asks for 38 points but uses 24, so a line of text still fits below the heading and it is
        // not left alone at the foot of a page.
        need(18 + 2 * kRow);
        m_y += 8;
        if (drawing()) {
            m_painter->setFont(Font(9, true));
            m_painter->setPen(kInk);
            m_painter->drawText(QRectF(kMargin, m_y, kBodyWidth, 12), Qt::AlignLeft | Qt::AlignVCenter, text);
            m_painter->setPen(kRule);
            m_painter->drawLine(QPointF(kMargin, m_y + 12.5), QPointF(kMargin + kBodyWidth, m_y + 12.5));
        }
        // Outside the drawing block, as the counting pass has to advance too.
        m_y += 16;
    }

    // Takes one row whatever the length of the text; long text is not wrapped, which keeps the
    // page count independent of font metrics.
    void line(const QString& text, const QColor& color = kInk, bool bold = false) {
        need(kRow);
        if (drawing()) {
            m_painter->setFont(Font(7, bold));
            m_painter->setPen(color);
            m_painter->drawText(QRectF(kMargin, m_y, kBodyWidth, kRow), Qt::AlignLeft | Qt::AlignVCenter,
                                text);
        }
        m_y += kRow;
    }

    // A table whose header is repeated on every page it runs onto.
    void table(const std::vector<Column>& columns, const std::vector<Row>& rows) {
        need(2 * kRow);
        tableHeader(columns);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Checked here rather than through need(), because the header has to be drawn again
            // after a break.
            if (m_y + kRow > kBodyBottom) {
                newPage();
                tableHeader(columns);
            }
            if (drawing()) {
                // Every second row is shaded. The fill comes before the text, which it would
                // otherwise cover.
                if (r % 2) m_painter->fillRect(QRectF(kMargin, m_y, width(columns), kRow), kShade);
                m_painter->setFont(Font(7, rows[r].warn));
                m_painter->setPen(rows[r].warn ? kWarn : kInk);
                double x = kMargin;
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    const QString cell =
                        c < std::size_t(rows[r].cells.size()) ? rows[r].cells[qsizetype(c)] : QString();
                    m_painter->drawText(QRectF(x + 2, m_y, columns[c].width - 4, kRow),
                                        columns[c].align | Qt::AlignVCenter, cell);
                    x += columns[c].width;
                }
            }
            m_y += kRow;
        }
    }

private:
    static double width(const std::vector<Column>& columns) {
        double w = 0;
        for (const Column& c : columns)
            w += c.width;
        return w;
    }

    // Each header takes one point more than a row, which keeps the rule clear of the first row's
    // shading.
    void tableHeader(const std::vector<Column>& columns) {
        if (drawing()) {
            m_painter->setFont(Font(7, true));
            m_painter->setPen(kInk);
            double x = kMargin;
            for (const Column& c : columns) {
                m_painter->drawText(QRectF(x + 2, m_y, c.width - 4, kRow), c.align | Qt::AlignVCenter,
                                    c.title);
                x += c.width;
            }
            m_painter->setPen(kRule);
            m_painter->drawLine(QPointF(kMargin, m_y + kRow), QPointF(kMargin + width(columns), m_y + kRow));
        }
        m_y += kRow + 1;
    }

    void newPage() {
        // Counted in both passes: this is how the first pass arrives at the total.
        ++m_page;
        // Must come before anything is drawn for the new page, since the painter carries on
        // wherever the writer stands.
        if (drawing()) m_writer->newPage();
        m_y = kMargin;
        if (drawing()) { // a continuation page names its test
            m_painter->setFont(Font(7));
            m_painter->setPen(kInk);
            m_painter->drawText(QRectF(kMargin, m_y, kBodyWidth, kRow), Qt::AlignLeft | Qt::AlignVCenter,
                                m_title);
            m_painter->setPen(kRule);
            m_painter->drawLine(QPointF(kMargin, m_y + kRow + 2),
                                QPointF(kMargin + kBodyWidth, m_y + kRow + 2));
        }
        // The body of a continuation page starts at 54 points, below the title and its rule.
        m_y += kRow + 8;
        footer();
    }

    // Drawn when a page begins rather than when it is full. It sits at a fixed place and leaves
    // the cursor alone, but m_page must already hold the new number.
    void footer() {
        if (!drawing()) return;
        m_painter->setFont(Font(7));
        m_painter->setPen(kInk);
        const QRectF band(0, kPageHeight - 36, kPageWidth, 24);
        m_painter->drawText(band, Qt::AlignHCenter | Qt::AlignTop, m_footer);
        m_painter->drawText(QRectF(kMargin, kPageHeight - 36, kBodyWidth, 12), Qt::AlignRight | Qt::AlignTop,
                            QString("Page %1 of %2").arg(m_page).arg(m_total));
    }

    QPainter* m_painter;
    QPdfWriter* m_writer;
    int m_total;
    QString m_title, m_footer;
    int m_page = 0;
    double m_y = 0;
};

// Keeps references to the test, the analysis and the options, so these must outlive it. Laying out
// changes nothing in it, so both passes see the same content.
class PageContent {
public:
    PageContent(const KORATest& test, const TestAnalysis& analysis, const AnalysisPageOptions& options)
        : m_test(test), m_a(analysis), m_options(options) {
        // Only a regular file is read: a FIFO named as the logo would block the export.
        std::string logo;
        // If the file can't be read or decoded, m_logo stays null and the report is laid out
        // without a logo.
        if (ReadRegularFile(options.logoPath, logo))
            m_logo.loadFromData(reinterpret_cast<const uchar*>(logo.data()), int(logo.size()));
    }

    // The record's text is in the code page given by the options. Text taken from it goes through
    // here before it is shown, and loses its surrounding blanks.
    QString text(const std::string& bytes) const {
        return QString::fromStdString(CodePageToUtf8(bytes, m_options.codePage)).trimmed();
    }

    QString title() const { return "Automatic Analysis - " + text(m_test.m_fileName); }
    QString footer() const {
        return QString("KORA Software Version: %1").arg(QString::fromStdString(m_test.m_programVersion));
    }

    // Runs once per pass. Without a logo the text starts at 24 points, with one at 89.6.
    void lay(Layout& l) const {
        double top = kMargin - 12;
        if (!m_logo.isNull()) {
            // The image is stretched to this rectangle, whatever its own proportions.
            if (l.drawing()) l.painter()->drawImage(QRectF(kMargin, top, kBodyWidth, 57.6), m_logo);
            top += 57.6 + 8;
        }
        l.firstPage(top);
        header(l);
        if (m_a.kind == AnalysisKind::Dynamic)
            dynamic(l);
        else if (m_a.kind == AnalysisKind::Static)
            statics(l);
        else
            l.line("This test holds nothing the analysis judges (" + text(m_test.TestTypeName()) + ").");
    }

private:
    void header(Layout& l) const {
        if (l.drawing()) {
            QPainter* p = l.painter();
            p->setFont(Font(14, true));
            p->setPen(kInk);
            p->drawText(QRectF(kMargin, l.y(), kBodyWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                        "Automatic Analysis");
            p->setFont(Font(9, true));
            // Black when there was nothing to judge, otherwise green or red by the overall result.
            p->setPen(m_a.kind == AnalysisKind::None ? kInk : m_a.withinLimits ? kGood : kWarn);
            p->drawText(QRectF(kMargin, l.y(), kBodyWidth, 20), Qt::AlignRight | Qt::AlignVCenter, verdict());
        }
        // The title and the verdict share one line, left and right, so the cursor moves once for
        // both.
        l.advance(26);
        const std::pair<QString, QString> left[] = {
            {"Filename:", text(m_test.m_fileName)},
            {"Date/Time:", text(m_test.m_testDate) + " " + text(m_test.m_testTime)},
            {"Company:", text(m_test.m_company)},
            {"Station:", text(m_test.m_station)},
            {"Report Type:", text(m_test.TestTypeName())},
            {"KVA:", text(m_test.m_kva)},
        };
        // The blank pair pads the list to six entries, because the loop below reads both lists
        // with one index.
        const std::pair<QString, QString> right[] = {
            {"Manufacturer:", text(m_test.m_manufacturer)}, {"Model:", text(m_test.m_model)},
            {"SN:", text(m_test.m_serialNumber)},           {"Operator:", text(m_test.m_operator)},
            {"Circuit:", text(m_test.m_circuit)},           {"", ""},
        };
        for (int i = 0; i < 6; ++i) {
            if (l.drawing()) {
                QPainter* p = l.painter();
                p->setFont(Font(7));
                p->setPen(kInk);
                const double y = l.y();
                p->drawText(QRectF(kMargin, y, 60, kRow), Qt::AlignLeft | Qt::AlignVCenter, left[i].first);
                p->drawText(QRectF(kMargin + 60, y, 210, kRow), Qt::AlignLeft | Qt::AlignVCenter,
                            left[i].second);
                p->drawText(QRectF(kMargin + 288, y, 60, kRow), Qt::AlignLeft | Qt::AlignVCenter,
                            right[i].first);
                // The right-hand values end at 540 points from the margin, exactly the body width.
                p->drawText(QRectF(kMargin + 348, y, 192, kRow), Qt::AlignLeft | Qt::AlignVCenter,
                            right[i].second);
            }
            l.advance(kRow + 0.8);
        }
    }

    // The kind is tested first: without an analysis, withinLimits says nothing about the test.
    QString verdict() const {
        if (m_a.kind == AnalysisKind::None) return "Nothing to analyse";
        return m_a.withinLimits ? "Result: within limits" : "Result: OUT OF LIMITS";
    }

    // The limits come first so that the verdicts in the table can be read against them. They are
    // those stored with the analysis, not the current settings.
    void dynamic(Layout& l) const {
        const AnalysisLimits& lim = m_a.limits;
        l.heading("Limits");
        l.line(QString("Transition time %1 to %2 ms").arg(lim.transitionMinMs).arg(lim.transitionMaxMs));
        if (m_a.voltageOnly) {
            l.line("Voltage recording (83 samples per second): events are where the voltage leaves V0 +- " +
                   QString::number(lim.dropPct) + " %; they are judged by their transition time alone.");
        } else {
            l.line(QString("Ripple (I0 - Imin) / I0 at most %1 %").arg(lim.rippleMaxPct));
            l.line(lim.openCircuitFails ? "No open circuit (Imin below 5 % of I0)"
                                        : "Open circuit (Imin below 5 % of I0) allowed");
            l.line(QString(
                       "An event begins where the test current falls below I0 x (1 - %1 %), I0 the median of "
                       "the 100 ms before it, and ends once it stays above for 5 ms.")
                       .arg(lim.dropPct));
        }

        l.heading(QString("Switching events (%1)").arg(m_a.events.size()));
        // An empty list gets a sentence instead of a table with only a header.
        if (m_a.events.empty()) {
            l.line("No switching events found in the recording.");
        } else {
            // A voltage recording knows no current, slope or resistances: those columns are left out.
            std::vector<Column> columns = {{"#", 18}, {"Start s", 42}, {"End s", 42}, {"Duration ms", 54}};
            if (m_a.voltageOnly)
                columns.push_back({"Deviation %", 56});
            else
                columns.insert(columns.end(), {{"Ripple %", 40},
                                               {"Imin A", 40},
                                               {"Slope A/s", 46},
                                               {"R before", 66, Qt::AlignLeft},
                                               {"R after", 66, Qt::AlignLeft},
                                               {"Open", 26, Qt::AlignLeft}});
            // With the current columns the widths add up to 538 of the 540 points available, so a
            // wider column has to take its space from another.
            columns.push_back({"Verdict", 98, Qt::AlignLeft});
            std::vector<Row> rows;
            int n = 0;
            for (const SwitchingEvent& e : m_a.events) {
                Row r;
                r.warn = !e.withinLimits;
                // The cells must follow the order of the columns above. The fifth is the ripple
                // for a current and the largest deviation in either direction for a voltage, hence
                // its two titles.
                r.cells << QString::number(++n) << Number(e.start, 4) << Number(e.end, 4)
                        << Number(e.durationMs, 1) << Number(e.ripplePct, 1);
                if (!m_a.voltageOnly)
                    r.cells << Number(e.minCurrent, 3) << Number(e.slope, 0) << Resistance(e.rBefore)
                            << Resistance(e.rAfter) << (e.openCircuit ? "yes" : "no");
                // A failed event lists the limits it broke, taken from its failure bits.
                r.cells << (e.withinLimits ? QString("within limits")
                                           : QString::fromStdString(FailureText(e.failures)));
                rows.push_back(r);
            }
            l.table(columns, rows);
        }

        if (m_a.voltageOnly) return; // DRX recordings hold no motor current
        l.heading("Motor current");
        // The summary is also absent when the motor channel hardly moved or held nothing but short
        // spikes.
        if (!m_a.motor) {
            l.line("No motor current recorded.");
            return;
        }
        const MotorSummary& m = *m_a.motor;
        l.line(QString("Start %1 s, end %2 s, peak (inrush) %3 A, run time %4 s")
                   .arg(Number(m.start, 3), Number(m.end, 3), Number(m.peak, 2), Number(m.runTime, 3)));
        // With a single run the table would only repeat the line above.
        if (m.runs.size() > 1) {
            std::vector<Row> rows;
            int n = 0;
            for (const MotorRun& r : m.runs) {
                Row row;
                row.cells << QString::number(++n) << Number(r.start, 3) << Number(r.end, 3)
                          << Number(r.peak, 2) << Number(r.runTime, 3);
                rows.push_back(row);
            }
            l.advance(4);
            l.table({{"Run", 30}, {"Start s", 60}, {"End s", 60}, {"Peak A", 60}, {"Run time s", 60}}, rows);
        }
    }

    void statics(Layout& l) const {
        const AnalysisLimits& lim = m_a.limits;
        l.heading("Limits");
        l.line(QString("Step deviation from the median step at most %1 %").arg(lim.stepDeviationMaxPct));
        if (!m_a.imbalance.empty())
            l.line(QString("Three-phase imbalance (max - min) / mean at most %1 %").arg(lim.imbalanceMaxPct));

        l.heading("Steps between adjacent tap positions");
        // Each series has the same number of steps, one fewer than the tap positions, so the first
        // one stands for all.
        if (m_a.steps.empty() || m_a.steps.front().steps.empty()) {
            l.line("Fewer than two tap positions: no steps.");
        } else {
            std::vector<Column> columns = {{"Step", 70, Qt::AlignLeft}};
            // Two columns per phase: three phases take 70 + 3 x 126 = 448 points.
            for (const PhaseSteps& p : m_a.steps) {
                columns.push_back({QString::fromStdString(p.phase) + " (u-Ohm)", 70});
                columns.push_back({"Deviation", 56});
            }
            std::vector<Row> rows;
            // The median leads the table as its own row. An empty cell fills each deviation
            // column, so that the next phase's median lands under its own title.
            Row median;
            median.cells << "Median";
            for (const PhaseSteps& p : m_a.steps)
                median.cells << Number(p.medianStep, 2) << "";
            rows.push_back(median);
            // One index serves all phases, because AnalyseStatic builds their lists in step.
            for (std::size_t k = 0; k < m_a.steps.front().steps.size(); ++k) {
                Row r;
                r.cells << QString::fromStdString(m_a.steps.front().labels[k]);
                for (const PhaseSteps& p : m_a.steps) {
                    // A neutral step has no deviation, so the word is shown in its place; a step
                    // with a missing reading shows dashes.
                    r.cells << Number(p.steps[k], 2)
                            << (p.neutral[k] ? QString("neutral") : Number(p.deviationPct[k], 1) + " %");
                    // One phase out of limits marks the whole row.
                    r.warn = r.warn || !p.withinLimits[k];
                }
                rows.push_back(r);
            }
            l.table(columns, rows);
        }

        // Empty unless the test gave three comparable series; the section is then left out
        // altogether.
        if (m_a.imbalance.empty()) return;
        l.heading("Three-phase imbalance per tap");
        std::vector<Row> rows;
        for (const TapImbalance& t : m_a.imbalance) {
            Row r;
            r.warn = !t.withinLimits;
            r.cells << QString::fromStdString(t.position) << Number(t.pct, 2) + " %"
                    << (t.withinLimits ? "within limits" : "OUT OF LIMITS");
            rows.push_back(r);
        }
        l.table({{"Position", 70, Qt::AlignLeft}, {"Imbalance", 70}, {"Verdict", 100, Qt::AlignLeft}}, rows);
    }

    const KORATest& m_test;
    const TestAnalysis& m_a;
    const AnalysisPageOptions& m_options;
    QImage m_logo;
};
} // namespace

// `pdf` is assigned only after drawing has succeeded, so on failure the caller's string is
// unchanged. `error` may be null.
bool RenderAnalysisPage(const KORATest& test, const TestAnalysis& analysis, std::string& pdf,
                        const AnalysisPageOptions& options, std::string* error) {
    const PageContent content(test, analysis, options);
    // The counting pass. Its total of 0 is never printed.
    Layout counting(nullptr, nullptr, 0, content.title(), content.footer());
    content.lay(counting);

    // Bytes and buffer are declared outside the block so that they outlive the writer, which is
    // destroyed before the result is read. Inside, the painter is declared after the writer and so
    // goes first.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    bool drawn = false;
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        // Without margins the origin is the corner of the sheet, as the layout's coordinates
        // assume. Page size, margins and resolution are set before painting begins, so they hold
        // from the first page.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(kResolution);
        writer.setTitle("Talvoric KORA Analysis");
        writer.setCreator("Talvoric KORA");
        QPainter painter;
        if (painter.begin(&writer)) {
            // From here on one unit is a point: the page width of 612 becomes 2550 dots.
            painter.scale(kResolution / 72.0, kResolution / 72.0);
            Layout drawing(&painter, &writer, counting.pages(), content.title(), content.footer());
            content.lay(drawing);
            // Ending the painter completes the document, so its result decides whether the bytes
            // can be used.
            drawn = painter.end();
        }
    }
    if (!drawn || bytes.isEmpty()) {
        if (error) *error = "cannot draw the analysis page";
        return false;
    }
    pdf.assign(bytes.constData(), std::size_t(bytes.size()));
    return true;
}

// Renders in memory first, so the output file is not touched when drawing fails.
bool WriteAnalysisPage(const KORATest& test, const TestAnalysis& analysis, const std::string& pdfPath,
                       const AnalysisPageOptions& options, std::string* error) {
    std::string pdf;
    if (!RenderAnalysisPage(test, analysis, pdf, options, error)) return false;
    OutputFile out(pdfPath);
    // The steps run in order and stop at the first failure, whose reason is then taken from the
    // file object.
    if (!out.open() || !out.write(pdf) || !out.commit(pdf.size())) {
        if (error) *error = "cannot write " + pdfPath + ": " + out.error();
        return false;
    }
    return true;
}
