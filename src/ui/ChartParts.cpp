/*
 * Paints a chart's content: its series, text tables, annotations and mouse overlay, and parses the
 * format strings of value labels. The drawing classes hold a pointer to the chart and read its
 * private state during painting, so a changed colour, text or value shows at the next repaint with
 * nothing to pass on. A series picks its method by point density: a polyline when points are few,
 * otherwise one vertical stroke per pixel column, with its extremes taken from the chart's min/max
 * pyramid. Annotations need the built axes to match the chart's axis layout, because they look up
 * pixel positions through them.
 */
#include "ChartParts.h"

#include "Envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr std::size_t kMaxMarkers = 2000; // markers are drawn only while this few points are visible

// The index of the first X at or after `key` (X ascending).
std::size_t firstAtOrAfter(const float* x, std::size_t begin, std::size_t n, double key) {
    // The key is narrowed to float so that it compares at the precision of the stored X values.
    // The result is n when every X from begin on is smaller.
    return std::size_t(std::lower_bound(x + begin, x + n, float(key)) - x);
}
// firstAtOrAfter from `from` on, starting with a guess from the mean step; a few points either
// way are walked, anything further is searched.
std::size_t nextAtOrAfter(const float* x, std::size_t from, std::size_t n, double key, double meanStep) {
    // Narrowed the same way as in firstAtOrAfter, so the walk and the fallback search agree on
    // which side of the key a point lies.
    const float k = float(key);
    std::size_t j = from;
    // Reads x[from], so from must be below n; the column loop in draw() checks this before each
    // call. A mean step of 0 (a single point, or all X equal) skips the guess and with it a
    // division by zero.
    if (meanStep > 0 && x[from] < k) {
        // With x[from] = 10, a key of 12.5 and a mean step of 1, ceil(2.5) = 3 puts the guess
        // three points ahead. The distance is capped at n while still a double, because converting
        // a huge double to an integer is undefined.
        const double ahead = std::ceil((k - x[from]) / meanStep);
        j = std::min(n, from + std::size_t(std::min(ahead, double(n))));
    }
    // Each pass moves one point or returns. It returns only where the point before j is below the
    // key (or j is still at from) and the point at j is not, which is the same answer the binary
    // search gives. A guess up to seven points off is settled here.
    for (int walk = 0; walk < 8; ++walk) {
        if (j > from && x[j - 1] >= k) {
            --j;
        } else if (j < n && x[j] < k) {
            ++j;
        } else {
            return j;
        }
    }
    // Searching starts at from, not 0, so the result never falls behind the caller's position and
    // the columns keep moving forward.
    return firstAtOrAfter(x, from, n, key);
}
} // namespace

// ---------------------------------------------------------------- ChartSeries

ChartSeries::ChartSeries(CChartCtrl* chart, int index, QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPAbstractPlottable(keyAxis, valueAxis), m_chart(chart), m_index(index) {
    setSelectable(QCP::stNone);
    setAntialiasedFill(false);
}

// Built anew from the series description on each call. Qt::NoPen is the signal by which draw() and
// drawLegendIcon() leave the line out.
QPen ChartSeries::linePen() const {
    const auto& info = m_chart->m_series[std::size_t(m_index)];
    QPen pen(info.color);
    // A cosmetic pen keeps its width in device pixels even when the painter carries a scale.
    pen.setCosmetic(true);
    switch (info.line) {
    case CChartCtrl::LineStyle::None:
        pen.setStyle(Qt::NoPen);
        break;
    case CChartCtrl::LineStyle::Thin:
        pen.setWidthF(1);
        break;
    case CChartCtrl::LineStyle::Medium:
        pen.setWidthF(2);
        break;
    case CChartCtrl::LineStyle::MediumDash:
        pen.setWidthF(2);
        pen.setStyle(Qt::DashLine);
        break;
    }
    return pen;
}

// Marker::None ends as ssNone, for which isNone() is true, and both callers then skip the markers.
QCPScatterStyle ChartSeries::scatterStyle() const {
    const auto& info = m_chart->m_series[std::size_t(m_index)];
    QCPScatterStyle::ScatterShape shape = QCPScatterStyle::ssNone;
    switch (info.marker) {
    case CChartCtrl::Marker::None:
        break;
    case CChartCtrl::Marker::Dot:
        shape = QCPScatterStyle::ssDisc;
        break;
    case CChartCtrl::Marker::TriangleUp:
        shape = QCPScatterStyle::ssTriangle;
        break;
    case CChartCtrl::Marker::Square:
        shape = QCPScatterStyle::ssSquare;
        break;
    case CChartCtrl::Marker::TriangleDown:
        shape = QCPScatterStyle::ssTriangleInverted;
        break;
    case CChartCtrl::Marker::Plus:
        shape = QCPScatterStyle::ssPlus;
        break;
    }
    // The style carries its own pen and brush in the series colour, so applyTo() does not fall
    // back on the line pen and markers still show on a series whose line style is None.
    return QCPScatterStyle(shape, info.color, info.color, 8);
}

// X is ascending, so the first and last values are the range and no scan is needed. Only points
// that have both an X and a Y count.
QCPRange ChartSeries::getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const {
    foundRange = false;
    const auto& info = m_chart->m_series[std::size_t(m_index)];
    if (!info.x || info.y.empty()) return {};
    const std::size_t n = std::min(info.x->size(), info.y.size());
    double lo = (*info.x)[0], hi = (*info.x)[n - 1];
    if (inSignDomain == QCP::sdPositive && hi <= 0) return {};
    if (inSignDomain == QCP::sdNegative && lo >= 0) return {};
    foundRange = true;
    return QCPRange(lo, hi);
}

// Covers the whole series, whatever key range the caller passes.
QCPRange ChartSeries::getValueRange(bool& foundRange, QCP::SignDomain inSignDomain, const QCPRange&) const {
    foundRange = false;
    const auto& info = m_chart->m_series[std::size_t(m_index)];
    if (info.y.empty()) return {};
    if (inSignDomain == QCP::sdBoth) {
        const MinMaxPyramid* pyramid = m_chart->pyramidOf(m_index);
        float lo = 0, hi = 0;
        if (!pyramid->Range(info.y.data(), 0, info.y.size(), lo, hi)) return {};
        foundRange = true;
        return QCPRange(lo, hi);
    }
    // Log scales look only at one sign; rare enough to scan.
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    // Zero belongs to neither sign: for the values 0, -2, 0.5 and 30 the positive domain gives 0.5
    // to 30. NaN fails both comparisons and is skipped too.
    for (const float v : info.y) {
        if ((inSignDomain == QCP::sdPositive && v > 0) || (inSignDomain == QCP::sdNegative && v < 0)) {
            lo = std::min(lo, double(v));
            hi = std::max(hi, double(v));
            foundRange = true;
        }
    }
    return foundRange ? QCPRange(lo, hi) : QCPRange();
}

void ChartSeries::draw(QCPPainter* painter) {
    QCPAxis* key = keyAxis();
    QCPAxis* value = valueAxis();
    if (!key || !value) return;
    const auto& info = m_chart->m_series[std::size_t(m_index)];
    if (!info.x || info.y.empty()) return;
    const std::size_t n = std::min(info.x->size(), info.y.size());
    const float* xs = info.x->data();
    const float* ys = info.y.data();

    // The visible points, with one more at each end so the line leaves the area.
    const QCPRange keys = key->range();
    // With X values 0 to 9 and a visible range of 2.5 to 5.5, the search finds index 3 and steps
    // back to 2; the upper search finds 6 and steps on to 7. Points 2 to 6 are drawn, and the line
    // runs past both edges, where the plot's clipping cuts it.
    std::size_t first = firstAtOrAfter(xs, 0, n, keys.lower);
    if (first > 0) --first;
    std::size_t last = std::size_t(std::upper_bound(xs + first, xs + n, float(keys.upper)) - xs);
    if (last < n) ++last;
    // Catches an X array without values: n is then 0 and both ends stay 0.
    if (last <= first) return;

    const QRect area = key->axisRect()->rect();
    const QPen pen = linePen();
    if (pen.style() != Qt::NoPen && area.width() > 0) {
        // Beyond two points per pixel a polyline would only paint the same columns repeatedly. In
        // an area 800 pixels wide the envelope takes over from 1601 points on.
        if (last - first > 2 * std::size_t(area.width())) {
            const MinMaxPyramid* pyramid = m_chart->pyramidOf(m_index);
            QVector<QLineF> strokes;
            strokes.reserve(area.width() + 1);
            // X is nearly uniform: guess the next column's first point from the mean step and
            // correct the guess locally.
            const double meanStep = n > 1 ? (double(xs[n - 1]) - xs[0]) / double(n - 1) : 0;
            // Starts at the first point inside the left edge, not at `first`, which may lie one
            // point outside and would be counted into the first column.
            std::size_t i = firstAtOrAfter(xs, 0, n, key->pixelToCoord(area.left()));
            for (int px = area.left(); px <= area.right() && i < n; ++px) {
                // Points i to j - 1 fall in column px. Since j becomes the next column's i, no
                // point is skipped or searched for twice.
                const std::size_t j = nextAtOrAfter(xs, i, n, key->pixelToCoord(px + 1), meanStep);
                if (j > i) {
                    float lo = 0, hi = 0;
                    // Starts one point early, so the stroke also reaches the last value of the
                    // preceding column. If that value was 3 and this column holds 5 to 8, the
                    // stroke runs from 3 to 8 and the trace looks joined.
                    pyramid->Range(ys, i > 0 ? i - 1 : i, j, lo, hi);
                    const double y1 = value->coordToPixel(lo);
                    double y2 = value->coordToPixel(hi);
                    // A flat column would give a line of no length; it is stretched to one pixel
                    // so that it stays visible.
                    if (std::abs(y1 - y2) < 1) y2 = y1 - 1;
                    strokes.append(QLineF(px + 0.5, y1, px + 0.5, y2));
                }
                i = j;
            }
            QPen thin = pen;
            // Strokes stand one pixel apart, so a wider pen would smear into the neighbouring
            // columns and a dash pattern would break up the envelope.
            thin.setWidthF(1);
            thin.setStyle(Qt::SolidLine);
            painter->setAntialiasing(false);
            painter->setPen(thin);
            painter->drawLines(strokes);
        } else {
            QVector<QPointF> points;
            points.reserve(int(last - first));
            for (std::size_t i = first; i < last; ++i)
                points.append(QPointF(key->coordToPixel(xs[i]), value->coordToPixel(ys[i])));
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawPolyline(points.constData(), points.size());
        }
    }

    const QCPScatterStyle scatter = scatterStyle();
    // The count includes the extra point at each end and does not depend on the area's width. With
    // 1700 visible points in 800 pixels, the envelope and the markers are both drawn, the markers
    // on top.
    if (!scatter.isNone() && last - first <= kMaxMarkers) {
        applyScattersAntialiasingHint(painter);
        scatter.applyTo(painter, pen);
        for (std::size_t i = first; i < last; ++i)
            scatter.drawShape(painter, key->coordToPixel(xs[i]), value->coordToPixel(ys[i]));
    }
}

// Uses the same pen and marker style as draw(), so the legend follows a change of either without
// further work.
void ChartSeries::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    const QPen pen = linePen();
    if (pen.style() != Qt::NoPen) {
        painter->setPen(pen);
        painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
    }
    const QCPScatterStyle scatter = scatterStyle();
    if (!scatter.isNone()) {
        scatter.applyTo(painter, pen);
        scatter.drawShape(painter, rect.center());
    }
}

// ---------------------------------------------------------------- ChartTables

ChartTables::ChartTables(CChartCtrl* chart) : QCPLayoutElement(chart), m_chart(chart) {
    // Looks the layer up by name and does not create it, so the chart must have added "tables"
    // before this element is constructed.
    setLayer(QStringLiteral("tables"));
}

// Both tableHeight() and draw() take the row height from here; the space reserved and the space
// painted agree only as long as they do.
int ChartTables::rowHeight() const {
    return QFontMetrics(m_chart->font()).height() + 6;
}

// Tables 0 and 1 stand one below the other on the left and table 2 beside them, so 2, 3 and 4 rows
// need max(2 + 3, 4) = 5 rows. The extra 8 pixels are the 4 above the first row, where draw()
// begins, and 4 below the last.
int ChartTables::tableHeight() const {
    const int rows =
        std::max(m_chart->m_tables[0].rows + m_chart->m_tables[1].rows, m_chart->m_tables[2].rows);
    return rows * rowHeight() + 8;
}

// Returns the same height as maximumOuterSizeHint(), which pins the element to the height of its
// rows while the layout stays free to choose the width.
QSize ChartTables::minimumOuterSizeHint() const {
    return QSize(0, tableHeight());
}

QSize ChartTables::maximumOuterSizeHint() const {
    return QSize(QWIDGETSIZE_MAX, tableHeight());
}

void ChartTables::draw(QCPPainter* painter) {
    const auto& tables = m_chart->m_tables;
    const QFont font = m_chart->font();
    const QFontMetricsF metrics(font);
    const double pad = 6;
    const int columns = std::max(tables[0].columns, tables[1].columns);
    // Tables 0 and 1 share one set of column widths, so their columns line up. The widths are kept
    // between repaints and only grow until the number of columns changes, so the grid does not
    // jump when a value gets shorter.
    if (int(m_columnWidths.size()) != columns) m_columnWidths.assign(std::size_t(columns), 0);
    for (int t = 0; t < 2; ++t)
        for (int r = 0; r < tables[t].rows; ++r)
            for (int c = 0; c < tables[t].columns; ++c) {
                // Cells are stored row by row: in a table of 3 columns, row 2, column 1 is cell 7.
                const QString& text = tables[t].cells[std::size_t(r * tables[t].columns + c)];
                double& w = m_columnWidths[std::size_t(c)];
                w = std::max(w, metrics.horizontalAdvance(text) + 2 * pad);
            }

    painter->setAntialiasing(false);
    painter->setFont(font);
    const QColor ink = m_chart->m_foreground;
    QColor grid = ink;
    grid.setAlpha(110);
    const double h = rowHeight();
    const QRect area = mOuterRect;
    double y = area.top() + 4;
    for (int t = 0; t < 2; ++t) {
        for (int r = 0; r < tables[t].rows; ++r) {
            double x = area.left() + 4;
            for (int c = 0; c < tables[t].columns; ++c) {
                const QRectF cell(x, y, m_columnWidths[std::size_t(c)], h);
                painter->setPen(grid);
                painter->setBrush(Qt::NoBrush);
                painter->drawRect(cell);
                painter->setPen(ink);
                const QString& text = tables[t].cells[std::size_t(r * tables[t].columns + c)];
                painter->drawText(cell.adjusted(pad, 0, -pad, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
                x += m_columnWidths[std::size_t(c)];
            }
            y += h;
        }
    }

    // Table 2 at the right, its columns as wide as their texts.
    const auto& side = tables[2];
    for (int r = 0; r < side.rows; ++r) {
        // Laid out from the right edge inwards: x moves left by a cell's width before that cell is
        // drawn, so the last column ends 4 pixels inside the area.
        double x = area.right() - 4;
        for (int c = side.columns - 1; c >= 0; --c) {
            const QString& text = side.cells[std::size_t(r * side.columns + c)];
            const double w = metrics.horizontalAdvance(text) + 2 * pad;
            x -= w;
            const QRectF cell(x, area.top() + 4 + r * h, w, h);
            painter->setPen(grid);
            painter->drawRect(cell);
            painter->setPen(ink);
            painter->drawText(cell.adjusted(pad, 0, -pad, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
        }
    }
}

// ---------------------------------------------------------------- ChartAnnotations

ChartAnnotations::ChartAnnotations(CChartCtrl* chart)
    : QCPLayerable(chart, QStringLiteral("annotations")), m_chart(chart) {}

void ChartAnnotations::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    painter->setAntialiasing(true);
}

void ChartAnnotations::draw(QCPPainter* painter) {
    if (!m_chart->m_showAnnotations) return;
    const QFontMetricsF metrics(m_chart->font());
    painter->setFont(m_chart->font());
    std::vector<QRectF> labels; // event labels placed so far, kept from overlapping
    for (const CChartCtrl::Annotation& a : m_chart->m_annotations) {
        // The axis number is checked against the layout but then used as an index into the built
        // axes, so that vector needs an entry for every axis of the layout. A null entry skips the
        // annotation.
        if (a.kind == CChartCtrl::AnnotationKind::None || !m_chart->validAxis(a.axis)) continue;
        QCPAxis* value = m_chart->m_builtAxes[std::size_t(a.axis)];
        if (!value) continue;
        QCPAxisRect* rect = value->axisRect();
        QCPAxis* key = m_chart->bottomAxisOf(rect);
        if (!key) continue;
        const QColor color = a.color.isValid() ? a.color : m_chart->DefaultAnnotationColor();
        const double x = key->coordToPixel(a.x);
        const double y = value->coordToPixel(a.y);
        const QRect r = rect->rect();
        // Clipping is set per annotation, since each may belong to another area. The matching
        // restore() stands after the switch, so a case has to leave by break, not by continue or
        // return.
        painter->save();
        painter->setClipRect(r);
        switch (a.kind) {
        case CChartCtrl::AnnotationKind::None:
            break;
        case CChartCtrl::AnnotationKind::LineMark: {
            painter->setPen(QPen(color, 1.5));
            painter->drawLine(QLineF(x, r.top(), x, r.bottom()));
            // A small pointer where the mark was anchored.
            const double yy = std::clamp(y, double(r.top()) + 6, double(r.bottom()) - 6);
            // The tip touches the line and the body lies to its left. The clamped height keeps the
            // pointer visible when the anchor value is outside the axis range.
            QPolygonF tip;
            tip << QPointF(x, yy) << QPointF(x - 6, yy - 6) << QPointF(x - 6, yy + 6);
            painter->setBrush(color);
            painter->drawPolygon(tip);
            break;
        }
        // Unlike the pointer and the event triangle, the diamond is not held inside the area:
        // scrolled or zoomed out of range, it is clipped away.
        case CChartCtrl::AnnotationKind::PointMarker: {
            painter->setPen(QPen(color, 1.5));
            painter->setBrush(color);
            QPolygonF diamond;
            diamond << QPointF(x, y - 5) << QPointF(x + 5, y) << QPointF(x, y + 5) << QPointF(x - 5, y);
            painter->drawPolygon(diamond);
            painter->setPen(color);
            painter->drawText(QPointF(x + 8, y - 6), a.text);
            break;
        }
        case CChartCtrl::AnnotationKind::Text: {
            painter->setPen(color);
            const double w = metrics.horizontalAdvance(a.text);
            // The text is centred on x. Its baseline sits the font's descent plus 4 pixels above
            // y, so even descending letters end 4 pixels above the point.
            painter->drawText(QPointF(x - w / 2, y - metrics.descent() - 4), a.text);
            break;
        }
        case CChartCtrl::AnnotationKind::EventMark:
            drawEventMark(painter, a, color, QPointF(x, y), key->coordToPixel(a.x2), r, metrics, labels);
            break;
        }
        painter->restore();
    }
}

// A switching event: its span shaded (at least a pixel wide, so a short event stays visible on a
// long recording), a downward triangle on the trace where it begins, and its label to the right,
// (to the left at the area's right edge), lifted a row at a time above labels already drawn; a
// label with no room in four rows is left out (the marker stays: zooming in gives it room).
void ChartAnnotations::drawEventMark(QCPPainter* painter, const CChartCtrl::Annotation& a,
                                     const QColor& color, QPointF at, double endX, const QRect& area,
                                     const QFontMetricsF& metrics, std::vector<QRectF>& labels) {
    constexpr int kShadeAlpha = 48;
    constexpr int kLabelRows = 4;
    QColor shade = color;
    shade.setAlpha(kShadeAlpha);
    // Taking the smaller and larger end lets a span given backwards shade correctly. A span from
    // pixel 100 to 100.2 becomes 100 to 101.
    const double left = std::min(at.x(), endX), right = std::max({at.x(), endX, left + 1});
    painter->fillRect(QRectF(left, area.top(), right - left, area.height()), shade);

    // The tip points down at y and the body rises 8 pixels above it, so the clamp keeps the whole
    // triangle in the area when the value is off the scale.
    const double y = std::clamp(at.y(), double(area.top()) + 8, double(area.bottom()) - 2);
    QPolygonF triangle;
    triangle << QPointF(at.x(), y) << QPointF(at.x() - 5, y - 8) << QPointF(at.x() + 5, y - 8);
    painter->setPen(QPen(color, 1));
    painter->setBrush(color);
    painter->drawPolygon(triangle);
    if (a.text.isEmpty()) return;

    const double h = metrics.height();
    const QSizeF size(metrics.horizontalAdvance(a.text) + 4, h);
    for (int row = 0; row < kLabelRows; ++row) {
        // Each row lies one text height above the last. With y = 100 and h = 15 the boxes start at
        // 77, 62, 47 and 32.
        QRectF box(QPointF(at.x() + 6, y - 8 - h * (row + 1)), size);
        if (box.right() > area.right()) box.moveRight(at.x() - 6);     // at the right edge: on the left
        // Near the top edge the rows run downwards instead. With the area's top at 50, y = 70 and
        // h = 15, row 0 would start at 47 and is moved to 50, and row 1 goes to 65.
        if (box.top() < area.top()) box.moveTop(area.top() + h * row); // room below the top edge
        // Tested after both moves, on the box's final place. Boxes that merely touch do not
        // intersect, so directly adjoining rows count as free.
        const bool free = std::none_of(labels.begin(), labels.end(),
                                       [&](const QRectF& other) { return other.intersects(box); });
        if (!free) continue;
        // Only a label that is drawn takes up room. Events earlier in the annotation list
        // therefore get the lower rows, and a label left out blocks nobody.
        labels.push_back(box);
        painter->setPen(color);
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, a.text);
        return;
    }
}

// ---------------------------------------------------------------- ChartOverlay

ChartOverlay::ChartOverlay(CChartCtrl* chart)
    : QCPLayerable(chart, QStringLiteral("overlay")), m_chart(chart) {}

// The overlay consists of straight lines and boxes, which stay sharp without antialiasing.
void ChartOverlay::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    painter->setAntialiasing(false);
}

void ChartOverlay::draw(QCPPainter* painter) {
    // The cursor lines show only while the drag flag is set, and they are repeated in every area.
    if (m_chart->m_measureDrag) {
        QPen pen(m_chart->m_foreground, 1, Qt::DashLine);
        painter->setPen(pen);
        for (QCPAxisRect* rect : m_chart->m_rects) {
            QCPAxis* key = m_chart->bottomAxisOf(rect);
            if (!key) continue;
            const QRect r = rect->rect();
            for (double cx : m_chart->m_cursorX) {
                const double x = key->coordToPixel(cx);
                // This painter is not clipped to the area, so a cursor outside the visible range
                // would otherwise be drawn across the axis labels or the margin.
                if (x >= r.left() && x <= r.right()) painter->drawLine(QLineF(x, r.top(), x, r.bottom()));
            }
        }
    }
    if (m_chart->m_trackingShown && !m_chart->m_trackingText.isEmpty()) {
        const QFontMetrics metrics(m_chart->font());
        const QPoint at = m_chart->m_lastMouse + QPoint(14, -8);
        // Only the size of this rectangle matters, as the next steps place it; the margins keep
        // the text off the frame.
        QRect box = metrics.boundingRect(m_chart->m_trackingText).adjusted(-5, -3, 5, 3);
        box.moveBottomLeft(at);
        const QRect view = m_chart->viewport();
        // The box normally sits right of and above the mouse. At the right edge it flips to the
        // left and at the top edge it drops below, staying 14 pixels away so that the pointer does
        // not cover the text.
        if (box.right() > view.right()) box.moveRight(m_chart->m_lastMouse.x() - 14);
        if (box.top() < view.top()) box.moveTop(m_chart->m_lastMouse.y() + 14);
        QColor fill = m_chart->m_background;
        fill.setAlpha(220);
        painter->setPen(m_chart->m_foreground);
        painter->setBrush(fill);
        painter->drawRect(box);
        painter->drawText(box, Qt::AlignCenter, m_chart->m_trackingText);
    }
}

// ---------------------------------------------------------------- ValueFormat

ValueFormat ValueFormat::Parse(const QString& format) {
    ValueFormat f;
    const QStringList parts = format.split(QLatin1Char('|'));
    QString number;
    if (parts.size() >= 3) {
        f.prefix = parts[0];
        number = parts[1];
        // Bars after the second belong to the suffix: "a|.0|b|c" gives the suffix "b|c".
        f.suffix = parts.mid(2).join(QLatin1Char('|'));
    } else {
        // With fewer than two bars there is no prefix or suffix, and the whole string is taken as
        // the number format.
        number = format;
    }
    const int dot = number.indexOf(QLatin1Char('.'));
    // Counts the characters after the first dot: "|.00|Ohm" has the number part ".00", so 3 - 0 -
    // 1 = 2 decimals. Without a dot the member keeps its initial value.
    if (dot >= 0) f.decimals = int(number.size() - dot - 1);
    return f;
}
