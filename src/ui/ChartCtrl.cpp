/*
 * Draws charts on top of QCustomPlot: series in stacked areas, with left and right Y axes, tables,
 * annotations and a mouse readout. Most setters just store values; Reinitialize turns the stored
 * state into axis rects, axes, plottables and a legend, then sets the ranges and queues a repaint.
 * New values in an existing series take a shorter way, SetYValues and then Redraw, which leaves
 * axes and ranges alone. Series and axes are tied by index, and m_plottables and m_builtAxes use
 * the same numbers with null for what could not be built. The mouse works either the zoom
 * rectangle or the measure cursors.
 */
#include "ChartCtrl.h"

#include "ChartParts.h"
#include "Envelope.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kAutoMargin = 0.05; // automatic scales leave this share of the span free

// Widens a data span so that curves don't touch the frame. Linear scales grow by a share of the
// difference: 0 to 10 becomes -0.5 to 10.5. Log scales grow by a factor, so both ends gain the
// same distance on paper: 1 to 100 becomes about 0.79 to 126.
QCPRange padded(double lo, double hi, bool log) {
    if (log) {
        // A log axis can't show zero or less: with nothing positive a fixed decade is used, and a
        // low end at or below zero is put three decades under the top.
        if (hi <= 0) return QCPRange(1, 10);
        if (lo <= 0) lo = hi / 1000;
        // With equal ends the factor below would be 1 and the range would stay without width.
        if (lo == hi) return QCPRange(lo / 2, hi * 2);
        return QCPRange(lo / std::pow(hi / lo, kAutoMargin), hi * std::pow(hi / lo, kAutoMargin));
    }
    if (lo == hi) {
        // A flat line gets 5 percent of its value on both sides, so 20 gives 19 to 21; at zero
        // that would be nothing, hence -1 to 1.
        const double d = lo == 0 ? 1 : std::abs(lo) * 0.05;
        return QCPRange(lo - d, hi + d);
    }
    const double d = (hi - lo) * kAutoMargin;
    return QCPRange(lo - d, hi + d);
}
} // namespace

CChartCtrl::CChartCtrl(QWidget* parent) : QCustomPlot(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // buildPlot makes its own legend and adds the series to it itself.
    setAutoAddPlottableToLegend(false);
    setInteractions(QCP::Interactions());
    // In this mode QCustomPlot hands a finished drag rectangle to processRectZoom, which is
    // overridden below.
    setSelectionRectMode(QCP::srmZoom);
    setNoAntialiasingOnDrag(true);
    setPlottingHint(QCP::phCacheLabels, true);
    // Layers: the plot's own, then the annotations, the tables and what follows the mouse; the
    // tables and the overlay have buffers of their own so the readout repaints alone.
    addLayer(QStringLiteral("annotations"), layer(QStringLiteral("main")), limAbove);
    addLayer(QStringLiteral("tables"), layer(QStringLiteral("legend")), limAbove);
    layer(QStringLiteral("tables"))->setMode(QCPLayer::lmBuffered);
    // The "tables" layer has to exist before the overlay can be moved above it.
    moveLayer(layer(QStringLiteral("overlay")), layer(QStringLiteral("tables")), limAbove);
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmBuffered);
    m_annotationLayer = new ChartAnnotations(this);
    m_overlay = new ChartOverlay(this);
    m_axes.resize(1);
    buildPlot();
}

CChartCtrl::~CChartCtrl() = default;

// ---------------------------------------------------------------- texts and colours

void CChartCtrl::SetMainTitle(const QString& text) {
    m_mainTitle = text;
}
void CChartCtrl::SetSubTitle(const QString& text) {
    m_subTitle = text;
}
void CChartCtrl::SetXAxisTitle(const QString& text) {
    m_xTitle = text;
}
// Like the other Y setters, this acts on the axis last chosen with SetCurrentAxis, so that call
// has to come first.
void CChartCtrl::SetYAxisTitle(const QString& text) {
    axisInfo(m_currentAxis).title = text;
}
void CChartCtrl::SetRightAxisTitle(const QString& text) {
    axisInfo(m_currentAxis).rightTitle = text;
}
void CChartCtrl::SetXFormat(const QString& format) {
    m_xFormat = format;
}
void CChartCtrl::SetYFormat(const QString& format) {
    axisInfo(m_currentAxis).format = format;
}
void CChartCtrl::SetYUnit(ChartUnit unit) {
    axisInfo(m_currentAxis).unit = unit;
}
// Put in front of the readout text by updateTracking.
void CChartCtrl::SetCaption(const QString& text) {
    m_caption = text;
}
QString CChartCtrl::YAxisTitle(int axis) const {
    return axisInfo(axis).title;
}
QString CChartCtrl::RightAxisTitle(int axis) const {
    return axisInfo(axis).rightTitle;
}
QString CChartCtrl::YFormat(int axis) const {
    return axisInfo(axis).format;
}
ChartUnit CChartCtrl::YUnit(int axis) const {
    return axisInfo(axis).unit;
}

// A format without a number of decimals gives six significant digits (3.14159265 becomes 3.14159),
// otherwise the decimals are fixed. The C locale keeps the decimal point the same on every system;
// ValueFormat then applies the rest of the format.
QString CChartCtrl::FormatValue(const QString& format, double value) {
    const ValueFormat f = ValueFormat::Parse(format);
    return f.Apply(f.decimals < 0 ? QLocale::c().toString(value, 'g', 6)
                                  : QLocale::c().toString(value, 'f', f.decimals));
}

// Axes, grid, titles and legend take the colours in buildPlot, so a change needs Reinitialize to
// show everywhere.
void CChartCtrl::SetColors(QColor foreground, QColor background) {
    m_foreground = foreground;
    m_background = background;
}

// qGray runs from 0 to 255, so a black background (0) gives the pale yellow and a white one (255)
// the dark grey.
QColor CChartCtrl::DefaultAnnotationColor() const {
    // Readable on the background whatever the user chose for it.
    return qGray(m_background.rgb()) < 128 ? QColor(255, 255, 160) : QColor(40, 40, 40);
}

// Creates missing entries on demand and treats a negative axis as axis 0. Growing the vector can
// move the entries, so a reference from here must not be kept across a call with a higher axis
// number.
CChartCtrl::AxisInfo& CChartCtrl::axisInfo(int axis) {
    if (axis < 0) axis = 0;
    if (std::size_t(axis) >= m_axes.size()) m_axes.resize(std::size_t(axis) + 1);
    return m_axes[std::size_t(axis)];
}

// The reading version never grows the vector: an unknown axis reads as one with default settings.
const CChartCtrl::AxisInfo& CChartCtrl::axisInfo(int axis) const {
    static const AxisInfo none;
    return axis >= 0 && std::size_t(axis) < m_axes.size() ? m_axes[std::size_t(axis)] : none;
}

// ---------------------------------------------------------------- data

void CChartCtrl::ClearData() {
    // Removes the series and annotations and goes back to one axis in one area. The entries in
    // m_axes (titles, formats, scales), the tables and the zoom are kept.
    SetSeriesCount(0);
    m_annotations.clear();
    // The count of 0 does no harm: AxisOfSeries puts series beyond the counts on the last axis,
    // here the only one.
    m_axisSeries.assign(1, 0);
    m_axisArea.assign(1, 0);
    m_areaShares.assign(1, 1.0);
    m_axesPerArea.assign(1, 1);
}

// Series that remain keep their label, colour, line and marker but lose their points, so
// SetSeriesData has to follow for each one that is to be drawn.
void CChartCtrl::SetSeriesCount(int count) {
    count = std::max(count, 0);
    m_series.resize(std::size_t(count));
    m_pyramids.resize(std::size_t(count));
    m_dirty.assign(std::size_t(count), {0, 0});
    for (auto& p : m_pyramids)
        p.reset();
    for (auto& s : m_series) {
        s.x.reset();
        s.y.clear();
    }
    // Without an axis AxisOfSeries would return -1 and no series could be drawn.
    if (m_axisSeries.empty()) {
        m_axisSeries.assign(1, 0);
        m_axisArea.assign(1, 0);
        m_areaShares.assign(1, 1.0);
        m_axesPerArea.assign(1, 1);
    }
}

void CChartCtrl::SetSeriesLabel(int series, const QString& label) {
    if (validSeries(series)) m_series[std::size_t(series)].label = label;
}
void CChartCtrl::SetSeriesColor(int series, QColor color) {
    if (validSeries(series)) m_series[std::size_t(series)].color = color;
}
void CChartCtrl::SetSeriesLine(int series, LineStyle style) {
    if (validSeries(series)) m_series[std::size_t(series)].line = style;
}
void CChartCtrl::SetSeriesMarker(int series, Marker marker) {
    if (validSeries(series)) m_series[std::size_t(series)].marker = marker;
}
QString CChartCtrl::SeriesLabel(int series) const {
    return validSeries(series) ? m_series[std::size_t(series)].label : QString();
}
QColor CChartCtrl::SeriesColor(int series) const {
    return validSeries(series) ? m_series[std::size_t(series)].color : QColor();
}
CChartCtrl::LineStyle CChartCtrl::SeriesLine(int series) const {
    return validSeries(series) ? m_series[std::size_t(series)].line : LineStyle::None;
}
CChartCtrl::Marker CChartCtrl::SeriesMarker(int series) const {
    return validSeries(series) ? m_series[std::size_t(series)].marker : Marker::None;
}

// Takes over y and shares x, so several series can use one X vector. The points show from the next
// repaint, while the ranges follow them only after Reinitialize.
void CChartCtrl::SetSeriesData(int series, std::shared_ptr<const std::vector<float>> x,
                               std::vector<float> y) {
    if (!validSeries(series)) return;
    SeriesInfo& s = m_series[std::size_t(series)];
    // Keeps the rule that y is never longer than x; XValue depends on it, since PointCount looks
    // at y alone.
    if (!x || x->size() < y.size()) {
        // Every point needs its X: keep only the points that have one.
        y.resize(x ? x->size() : 0);
    }
    s.x = std::move(x);
    s.y = std::move(y);
    // Dropping the pyramid makes pyramidOf build a new one from the whole series, which also
    // clears a pending dirty range.
    m_pyramids[std::size_t(series)].reset();
}

int CChartCtrl::PointCount(int series) const {
    return validSeries(series) ? int(m_series[std::size_t(series)].y.size()) : 0;
}

// An index outside the points, or an unknown series (which counts 0 points), reads as 0.
float CChartCtrl::XValue(int series, int point) const {
    if (point < 0 || point >= PointCount(series)) return 0;
    return (*m_series[std::size_t(series)].x)[std::size_t(point)];
}

float CChartCtrl::YValue(int series, int point) const {
    if (point < 0 || point >= PointCount(series)) return 0;
    return m_series[std::size_t(series)].y[std::size_t(point)];
}

// The pointer goes into the series' own vector: it no longer holds once the series gets new data,
// is taken with TakeSeriesY or is cleared by SetSeriesCount.
const float* CChartCtrl::YData(int series) const {
    return PointCount(series) > 0 ? m_series[std::size_t(series)].y.data() : nullptr;
}

// Moves the Y values out without copying, so a caller can refill the buffer and hand it back to
// SetSeriesData. Until then the series has no points, though it keeps its X vector.
std::vector<float> CChartCtrl::TakeSeriesY(int series) {
    if (!validSeries(series)) return {};
    m_pyramids[std::size_t(series)].reset();
    return std::move(m_series[std::size_t(series)].y);
}

// Overwrites part of a series in place, with zeros when values is null. The series never gets
// longer: what falls outside the existing points is cut off. Nothing is repainted here; Redraw
// does that.
void CChartCtrl::SetYValues(int series, int start, const float* values, int count) {
    const int n = PointCount(series);
    // Cuts off the part before the first point: start -2 with count 5 skips two source values and
    // writes three from point 0.
    if (start < 0) {
        if (values) values -= start;
        count += start;
        start = 0;
    }
    // An unknown series has n = 0, so count ends at 0 or below and the method leaves before it
    // indexes m_series.
    count = std::min(count, n - start);
    if (count <= 0) return;
    float* y = m_series[std::size_t(series)].y.data() + start;
    if (values)
        std::copy(values, values + count, y);
    else
        std::fill(y, y + count, 0.0f);
    // One half-open range per series collects the changes until pyramidOf uses it. It may cover
    // untouched points: writes to 10..20 and 40..50 leave 10..50.
    auto& dirty = m_dirty[std::size_t(series)];
    if (dirty.second <= dirty.first)
        dirty = {start, start + count};
    else
        dirty = {std::min(dirty.first, start), std::max(dirty.second, start + count)};
}

// Returns the min/max summary of a series, brought up to date on demand, so many SetYValues calls
// between two uses cost one update. The index isn't checked here, so it must be a valid series.
const MinMaxPyramid* CChartCtrl::pyramidOf(int series) {
    auto& pyramid = m_pyramids[std::size_t(series)];
    const auto& y = m_series[std::size_t(series)].y;
    auto& dirty = m_dirty[std::size_t(series)];
    if (!pyramid) {
        pyramid = std::make_unique<MinMaxPyramid>();
        pyramid->Build(y.data(), y.size());
    } else if (dirty.second > dirty.first) {
        // Just the changed stretch is worked in again; a full build happens only after the pyramid
        // was dropped.
        pyramid->Update(y.data(), std::size_t(dirty.first), std::size_t(dirty.second));
    }
    // Both ways above have covered the pending changes.
    dirty = {0, 0};
    return pyramid.get();
}

// ---------------------------------------------------------------- axes

void CChartCtrl::SetAxes(const std::vector<int>& seriesPerAxis, const std::vector<double>& areaShares,
                         const std::vector<int>& axesPerArea) {
    // Spreads the axes over the areas. With three axes and axesPerArea {2, 1} they get areas 0, 0
    // and 1. The plot itself changes at the next Reinitialize.
    m_axisSeries = seriesPerAxis;
    m_areaShares = areaShares;
    m_axesPerArea = axesPerArea;
    m_axisArea.assign(m_axisSeries.size(), 0);
    // Axes fill the areas in order: axesPerArea[0] axes in the first area, and so on.
    std::size_t axis = 0;
    for (std::size_t area = 0; area < m_axesPerArea.size() && axis < m_axisSeries.size(); ++area)
        for (int k = 0; k < m_axesPerArea[area] && axis < m_axisSeries.size(); ++k)
            m_axisArea[axis++] = int(area);
    // Axes that axesPerArea doesn't account for go into the last area that has a share, or into
    // area 0 when there are no shares.
    const int lastArea = m_areaShares.empty() ? 0 : int(m_areaShares.size()) - 1;
    for (; axis < m_axisSeries.size(); ++axis)
        m_axisArea[axis] = lastArea;
    // Asking for the last axis makes m_axes long enough for every axis of the layout.
    if (!m_axisSeries.empty()) axisInfo(int(m_axisSeries.size()) - 1);
}

// Series are dealt out to the axes in order by a running sum of the counts. With {2, 3}, series 0
// and 1 belong to axis 0 and series 2 to axis 1. The last count is never read: the last axis takes
// all remaining series.
int CChartCtrl::AxisOfSeries(int series) const {
    if (m_axisSeries.empty() || !validSeries(series)) return -1;
    int end = 0;
    for (std::size_t a = 0; a + 1 < m_axisSeries.size(); ++a) {
        end += m_axisSeries[a];
        if (series < end) return int(a);
    }
    return int(m_axisSeries.size()) - 1;
}

int CChartCtrl::AreaOfAxis(int axis) const {
    return validAxis(axis) ? m_axisArea[std::size_t(axis)] : -1;
}

void CChartCtrl::SetCurrentAxis(int axis) {
    m_currentAxis = std::max(axis, 0);
    // Called for its side effect, creating the entry if it isn't there yet.
    axisInfo(m_currentAxis);
}

void CChartCtrl::SetLogScale(bool log) {
    axisInfo(m_currentAxis).log = log;
}
bool CChartCtrl::LogScale(int axis) const {
    return axisInfo(axis).log;
}
// Choosing a scale, automatic or fixed, also ends this axis's own zoom: applyRanges takes a
// zoomRange of size 0 as "not zoomed". The X zoom stays until UndoZoom.
void CChartCtrl::SetAutoScale() {
    AxisInfo& a = axisInfo(m_currentAxis);
    a.autoScale = true;
    a.zoomRange = QCPRange(0, 0);
}
void CChartCtrl::SetFixedScale(double minimum, double maximum) {
    AxisInfo& a = axisInfo(m_currentAxis);
    a.autoScale = false;
    a.zoomRange = QCPRange(0, 0);
    a.minimum = minimum;
    a.maximum = maximum;
}
bool CChartCtrl::AutoScale(int axis) const {
    return axisInfo(axis).autoScale;
}
// A count above 0 makes buildPlot try to put the axis on the right side of its area.
void CChartCtrl::SetRightSeriesCount(int count) {
    axisInfo(m_currentAxis).rightSeries = std::max(count, 0);
}
int CChartCtrl::RightSeriesCount(int axis) const {
    return axisInfo(axis).rightSeries;
}
// Sets the right end of the X axis in place of the last data point, as long as no zoom is active.
void CChartCtrl::SetXMax(double maximum) {
    m_hasXMax = true;
    m_xMax = maximum;
}
void CChartCtrl::ClearXMax() {
    m_hasXMax = false;
}

// applyRanges gives every area the same X range, so the first one can answer for all.
QCPRange CChartCtrl::XRange() const {
    return m_rects.empty() ? QCPRange() : bottomAxisOf(m_rects.front())->range();
}

// Reads the range from the built axis, so a newly set scale appears here only after Reinitialize.
// An axis that wasn't built gives an empty range.
QCPRange CChartCtrl::AxisRange(int axis) const {
    if (!validAxis(axis) || std::size_t(axis) >= m_builtAxes.size() || !m_builtAxes[std::size_t(axis)])
        return {};
    return m_builtAxes[std::size_t(axis)]->range();
}

// ---------------------------------------------------------------- tables

void CChartCtrl::SetTableSize(int table, int rows, int columns) {
    if (table < 0 || table >= kNumTables) return;
    Table& t = m_tables[std::size_t(table)];
    // Resizing empties all cells, even when the size stays the same. They are stored row by row:
    // with 4 columns, row 2, column 1 is cell 9.
    t.rows = std::max(rows, 0);
    t.columns = std::max(columns, 0);
    t.cells.assign(std::size_t(t.rows * t.columns), QString());
}

void CChartCtrl::SetTableCell(int table, int row, int column, const QString& text) {
    if (table < 0 || table >= kNumTables) return;
    Table& t = m_tables[std::size_t(table)];
    if (row < 0 || row >= t.rows || column < 0 || column >= t.columns) return;
    t.cells[std::size_t(row * t.columns + column)] = text;
}

QString CChartCtrl::TableCell(int table, int row, int column) const {
    if (table < 0 || table >= kNumTables) return {};
    const Table& t = m_tables[std::size_t(table)];
    if (row < 0 || row >= t.rows || column < 0 || column >= t.columns) return {};
    return t.cells[std::size_t(row * t.columns + column)];
}

int CChartCtrl::TableRows(int table) const {
    return table >= 0 && table < kNumTables ? m_tables[std::size_t(table)].rows : 0;
}
int CChartCtrl::TableColumns(int table) const {
    return table >= 0 && table < kNumTables ? m_tables[std::size_t(table)].columns : 0;
}

void CChartCtrl::RedrawTables() {
    // Repaints the table layer alone, without a new layout. The element exists only if some table
    // had rows when buildPlot ran, so the first rows need Reinitialize.
    if (m_tableElement) layer(QStringLiteral("tables"))->replot();
}

// ---------------------------------------------------------------- annotations

void CChartCtrl::ClearAnnotations() {
    m_annotations.clear();
}

void CChartCtrl::SetAnnotation(int index, const Annotation& annotation) {
    if (index < 0) return;
    // Indexes skipped on the way are filled with default annotations.
    if (std::size_t(index) >= m_annotations.size()) m_annotations.resize(std::size_t(index) + 1);
    m_annotations[std::size_t(index)] = annotation;
}

void CChartCtrl::ShowAnnotations(bool show) {
    m_showAnnotations = show;
}

// ---------------------------------------------------------------- measure cursors and mouse

void CChartCtrl::SetMeasureCursors(bool on) {
    m_measureOn = on;
    m_measureDrag = false;
    // The zoom rectangle and the measure cursors both use a left drag, so only one of them can be
    // on.
    setSelectionRectMode(on ? QCP::srmNone : QCP::srmZoom);
    if (on) {
        const QCPRange x = XRange();
        // Cursors that already stand apart keep their places when measuring is switched on again.
        // Otherwise they go to the thirds of the visible range: 3 and 6 on an axis from 0 to 9.
        if (m_cursorX[0] == m_cursorX[1]) {
            m_cursorX[0] = x.lower + x.size() / 3;
            m_cursorX[1] = x.lower + 2 * x.size() / 3;
        }
    }
}

void CChartCtrl::YRangeEnds(double& e1, double& e2) const {
    const QCPRange r = AxisRange(0);
    e1 = r.lower;
    e2 = r.upper;
}

bool CChartCtrl::DragInProgress() const {
    return m_measureDrag || (selectionRect() && selectionRect()->isActive());
}

// Without a built axis of that number y stays 0, and without areas x is 0 as well; ToPixel answers
// in the same spirit.
QPointF CChartCtrl::ToGraph(const QPointF& pixel, int axis) const {
    const double x = xAt(pixel.x());
    double y = 0;
    if (validAxis(axis) && std::size_t(axis) < m_builtAxes.size() && m_builtAxes[std::size_t(axis)])
        y = m_builtAxes[std::size_t(axis)]->pixelToCoord(pixel.y());
    return QPointF(x, y);
}

QPointF CChartCtrl::ToPixel(double x, double y, int axis) const {
    if (m_rects.empty()) return {};
    double py = 0;
    if (validAxis(axis) && std::size_t(axis) < m_builtAxes.size() && m_builtAxes[std::size_t(axis)])
        py = m_builtAxes[std::size_t(axis)]->coordToPixel(y);
    return QPointF(bottomAxisOf(m_rects.front())->coordToPixel(x), py);
}

double CChartCtrl::xAt(double pixelX) const {
    return m_rects.empty() ? 0 : bottomAxisOf(m_rects.front())->pixelToCoord(pixelX);
}

// Resets the stored zoom only; the axes keep their ranges until Reinitialize applies new ones.
void CChartCtrl::UndoZoom() {
    m_zoomed = false;
    m_zoomX = QCPRange();
    for (AxisInfo& a : m_axes)
        a.zoomRange = QCPRange(0, 0);
}

void CChartCtrl::mousePressEvent(QMouseEvent* event) {
    m_lastMouse = event->pos();
    // Kept for the release, which tells a click from a drag by it, and for processRectZoom, which
    // finds the zoomed area by it.
    m_pressPos = event->pos();
    m_pressed = event->button() == Qt::LeftButton;
    if (m_measureOn && m_pressed && axisRectAt(event->pos())) {
        m_measureDrag = true;
        // Saved because it isn't known yet whether this is a click or a drag; a click needs the
        // old places back.
        m_savedCursorX[0] = m_cursorX[0];
        m_savedCursorX[1] = m_cursorX[1];
        // A drag starts a new span at the press point; cursor 1 then follows the mouse and cursor
        // 0 stays.
        m_cursorX[0] = m_cursorX[1] = xAt(event->pos().x());
        layer(QStringLiteral("overlay"))->replot();
    }
    QCustomPlot::mousePressEvent(event);
}

void CChartCtrl::mouseMoveEvent(QMouseEvent* event) {
    m_lastMouse = event->pos();
    // Moved before the callback below, so onCursorMoved finds the new position. updateTracking
    // does the repaint, as it always repaints the overlay during a drag.
    if (m_measureDrag) m_cursorX[1] = xAt(event->pos().x());
    QCustomPlot::mouseMoveEvent(event);
    updateTracking(event->pos());
    if (onCursorMoved) onCursorMoved();
}

void CChartCtrl::mouseReleaseEvent(QMouseEvent* event) {
    m_lastMouse = event->pos();
    // A few pixels of jitter still count as a click: 2 across and 1 down makes 3, which is not yet
    // a drag.
    const bool moved = (event->pos() - m_pressPos).manhattanLength() > 3;
    const bool wasPressed = m_pressed && event->button() == Qt::LeftButton;
    m_pressed = false;
    if (m_measureDrag) {
        const double x = xAt(event->pos().x());
        if (moved) {
            m_cursorX[1] = x;
        } else {
            // A click moves the nearer cursor; the press had put both there.
            m_cursorX[0] = m_savedCursorX[0];
            m_cursorX[1] = m_savedCursorX[1];
            // With cursors at 3 and 6, a click at 5 is 2 from the first and 1 from the second, so
            // the second moves. At equal distance the first one does.
            const int nearer = std::abs(m_cursorX[0] - x) <= std::abs(m_cursorX[1] - x) ? 0 : 1;
            m_cursorX[nearer] = x;
        }
    }
    QCustomPlot::mouseReleaseEvent(event);
    m_measureDrag = false;
    layer(QStringLiteral("overlay"))->replot();
    // Runs last, when the cursors are final and a zoom from the base class's release handling has
    // been applied.
    if (wasPressed && onClicked) onClicked();
}

void CChartCtrl::leaveEvent(QEvent* event) {
    m_trackingShown = false;
    layer(QStringLiteral("overlay"))->replot();
    QCustomPlot::leaveEvent(event);
}

// Asks onTrackingText for the readout at the mouse's Y value on axis 0. Nothing is shown outside
// that axis's area, without a handler, or when the handler leaves the text empty or show unset.
void CChartCtrl::updateTracking(const QPoint& pos) {
    const bool before = m_trackingShown;
    m_trackingShown = false;
    if (!m_rects.empty() && !m_builtAxes.empty() && m_builtAxes[0] &&
        m_builtAxes[0]->axisRect()->rect().contains(pos) && onTrackingText) {
        TrackingText request;
        request.value = m_builtAxes[0]->pixelToCoord(pos.y());
        onTrackingText(request);
        if (request.show && !request.text.isEmpty()) {
            m_trackingText = m_caption.isEmpty() ? request.text : m_caption + request.text;
            m_trackingShown = true;
        }
    }
    // The earlier state counts too: a readout that has just disappeared needs one more repaint to
    // be erased. With nothing to show or erase the overlay is left alone.
    if (m_trackingShown || before || DragInProgress()) layer(QStringLiteral("overlay"))->replot();
}

void CChartCtrl::processRectZoom(QRect rect, QMouseEvent* event) {
    Q_UNUSED(event)
    QCPAxisRect* target = axisRectAt(m_pressPos);
    // The area under the press point is the one zoomed, and a rectangle under 4 pixels either way
    // is ignored, so a click with a shaky hand doesn't zoom.
    if (!target || rect.width() < 4 || rect.height() < 4) return;
    QCPAxis* key = bottomAxisOf(target);
    // The X zoom holds for all areas, so they stay in step; the Y zoom is stored just for the axes
    // of the area that was dragged in.
    m_zoomX = QCPRange(key->pixelToCoord(rect.left()), key->pixelToCoord(rect.right()));
    for (int a = 0; a < AxisCount(); ++a) {
        QCPAxis* axis = std::size_t(a) < m_builtAxes.size() ? m_builtAxes[std::size_t(a)] : nullptr;
        // Pixels count downwards, so the rectangle's bottom gives the lower value.
        if (axis && axis->axisRect() == target)
            axisInfo(a).zoomRange =
                QCPRange(axis->pixelToCoord(rect.bottom()), axis->pixelToCoord(rect.top()));
    }
    m_zoomed = true;
    // The axes stay as built and merely get new ranges, so no buildPlot is needed.
    applyRanges();
    replot(rpQueuedReplot);
}

// ---------------------------------------------------------------- building and drawing

QCPAxisRect* CChartCtrl::firstRect() const {
    return m_rects.empty() ? nullptr : m_rects.front();
}

QCPAxisRect* CChartCtrl::rectOfArea(int area) const {
    return area >= 0 && std::size_t(area) < m_rects.size() ? m_rects[std::size_t(area)] : nullptr;
}

QCPAxis* CChartCtrl::bottomAxisOf(QCPAxisRect* rect) const {
    return rect ? rect->axis(QCPAxis::atBottom) : nullptr;
}

// Gives an axis its scale, ticker, pens and fonts. A unit takes precedence over the format: its
// ticker then writes the labels and the format goes unused.
void CChartCtrl::styleAxis(QCPAxis* axis, const QString& format, bool log, bool labels, ChartUnit unit) {
    const ValueFormat f = ValueFormat::Parse(format);
    axis->setScaleType(log ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    QCPAxisTicker* ticker = nullptr;
    if (unit != ChartUnit::None)
        ticker = log ? static_cast<QCPAxisTicker*>(new UnitTicker<QCPAxisTickerLog>(unit, true))
                     : new UnitTicker<QCPAxisTicker>(unit, false);
    else
        ticker = log ? static_cast<QCPAxisTicker*>(new FormatTicker<QCPAxisTickerLog>(f))
                     : new FormatTicker<QCPAxisTicker>(f);
    axis->setTicker(QSharedPointer<QCPAxisTicker>(ticker));
    // Grid lines use the foreground colour, mostly transparent (60 and 25 of 255), so they stay
    // fainter than the curves whichever colours are set.
    QColor grid = m_foreground;
    grid.setAlpha(60);
    QColor subGrid = m_foreground;
    subGrid.setAlpha(25);
    axis->setBasePen(QPen(m_foreground, 1));
    axis->setTickPen(QPen(m_foreground, 1));
    axis->setSubTickPen(QPen(m_foreground, 1));
    axis->setTickLabelColor(m_foreground);
    axis->setLabelColor(m_foreground);
    axis->setTickLabels(labels);
    axis->grid()->setPen(QPen(grid, 1, Qt::DotLine));
    axis->grid()->setZeroLinePen(QPen(grid, 1));
    axis->grid()->setSubGridPen(QPen(subGrid, 1, Qt::DotLine));
    axis->setLabelFont(font());
    axis->setTickLabelFont(font());
}

// Builds the whole plot anew from the stored state, taking layout rows from the top: titles,
// tables, areas, legend. It sets no ranges, so applyRanges has to follow. Pointers to axes, rects
// or series from before the call are no longer valid.
void CChartCtrl::buildPlot() {
    clearPlottables();
    m_plottables.clear();
    m_builtAxes.clear();
    m_rects.clear();
    // Deletes the elements of the layout, which is why the pointers to them are emptied here;
    // simplify then drops the rows they leave behind. On the first call this also removes
    // QCustomPlot's default axis rect.
    plotLayout()->clear();
    plotLayout()->simplify();
    m_legend = nullptr;
    m_tableElement = nullptr;
    delete m_marginGroup;
    // Sharing the left and right margins lines up the areas' plotting edges even when their Y
    // labels differ in width.
    m_marginGroup = new QCPMarginGroup(this);

    setBackground(QBrush(m_background));
    int row = 0;
    QFont titleFont = font();
    titleFont.setPointSizeF(font().pointSizeF() * 1.4);
    titleFont.setBold(true);
    if (!m_mainTitle.isEmpty()) {
        auto* title = new QCPTextElement(this, m_mainTitle, titleFont);
        title->setTextColor(m_foreground);
        plotLayout()->addElement(row++, 0, title);
    }
    if (!m_subTitle.isEmpty()) {
        auto* title = new QCPTextElement(this, m_subTitle, font());
        title->setTextColor(m_foreground);
        plotLayout()->addElement(row++, 0, title);
    }
    const bool tables =
        std::any_of(m_tables.begin(), m_tables.end(), [](const Table& t) { return t.rows > 0; });
    if (tables) {
        m_tableElement = new ChartTables(this);
        plotLayout()->addElement(row++, 0, m_tableElement);
    }

    // The highest area number in use plus one. Without axes or series there are no areas, and the
    // methods that read m_rects have to cope with it being empty.
    const int areas = m_axisSeries.empty() || m_series.empty()
                          ? 0
                          : *std::max_element(m_axisArea.begin(), m_axisArea.end()) + 1;
    // The shares needn't add up to 1. An area without one counts as 0.2: shares {0.6} for two
    // areas sum to 0.8, giving stretch factors 0.75 and 0.25.
    double shareSum = 0;
    for (int area = 0; area < areas; ++area)
        shareSum += std::size_t(area) < m_areaShares.size() ? m_areaShares[std::size_t(area)] : 0.2;
    // The last X label is centred on the right end of the axis: without a right-hand axis to
    // make room, half of it would stand outside the chart and be cut off ("20 sec").
    const int rightRoom = QFontMetrics(font()).horizontalAdvance(FormatValue(m_xFormat, 8888.8)) / 2 + 2;
    for (int area = 0; area < areas; ++area) {
        auto* rect = new QCPAxisRect(this, false);
        rect->setMinimumMargins(QMargins(0, 0, rightRoom, 0));
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, m_marginGroup);
        QCPAxis* key = rect->addAxis(QCPAxis::atBottom);
        // The areas share one X scale, so its labels and title stand under the bottom area alone.
        const bool lastArea = area == areas - 1;
        styleAxis(key, m_xFormat, false, lastArea);
        // Comes after styleAxis because it replaces the ticker set there.
        if (m_xWhole)
            key->setTicker(
                QSharedPointer<QCPAxisTicker>(new WholeTicker<QCPAxisTicker>(ValueFormat::Parse(m_xFormat))));
        if (lastArea) key->setLabel(m_xTitle);
        rect->setRangeZoomAxes(QList<QCPAxis*>{key}, QList<QCPAxis*>{});
        const int at = row++;
        plotLayout()->addElement(at, 0, rect);
        const double share = std::size_t(area) < m_areaShares.size() ? m_areaShares[std::size_t(area)] : 0.2;
        plotLayout()->setRowStretchFactor(at, shareSum > 0 ? share / shareSum : 1.0);
        m_rects.push_back(rect);
    }

    // Y axes: the first of an area on the left, one drawn against the right-hand scale on the
    // right, any further ones stacked on the left.
    m_builtAxes.assign(std::size_t(AxisCount()), nullptr);
    if (areas > 0) {
        std::vector<bool> leftUsed(std::size_t(areas), false), rightUsed(std::size_t(areas), false);
        for (int a = 0; a < AxisCount(); ++a) {
            QCPAxisRect* rect = rectOfArea(m_axisArea[std::size_t(a)]);
            // The axis stays null in m_builtAxes, which the users of that list check for.
            if (!rect) continue;
            const AxisInfo& info = axisInfo(a);
            const std::size_t area = std::size_t(m_axisArea[std::size_t(a)]);
            QCPAxis* axis = nullptr;
            // An area has one right-hand axis at most; a second axis that asks for the right goes
            // to the left.
            if (info.rightSeries > 0 && !rightUsed[area]) {
                axis = rect->addAxis(QCPAxis::atRight);
                rightUsed[area] = true;
                axis->setLabel(info.rightTitle.isEmpty() ? info.title : info.rightTitle);
            } else {
                axis = rect->addAxis(QCPAxis::atLeft);
                leftUsed[area] = true;
                axis->setLabel(info.title);
            }
            styleAxis(axis, info.format, info.log, true, info.unit);
            // An axis with right-hand series always finds rightUsed set here, so its grid is
            // hidden and the horizontal lines come from the other axes.
            axis->grid()->setVisible(!rightUsed[area] || info.rightSeries == 0);
            m_builtAxes[std::size_t(a)] = axis;
            QList<QCPAxis*> vertical = rect->rangeZoomAxes(Qt::Vertical);
            vertical.append(axis);
            rect->setRangeZoomAxes(rect->rangeZoomAxes(Qt::Horizontal), vertical);
        }
    }
    for (QCPAxisRect* rect : m_rects)
        bottomAxisOf(rect)->grid()->setVisible(true);

    for (int s = 0; s < SeriesCount(); ++s) {
        const int a = AxisOfSeries(s);
        QCPAxis* value =
            a >= 0 && std::size_t(a) < m_builtAxes.size() ? m_builtAxes[std::size_t(a)] : nullptr;
        // The null entry keeps m_plottables in step with the series numbers, which autoRange uses
        // as index.
        if (!value) {
            m_plottables.push_back(nullptr);
            continue;
        }
        auto* series = new ChartSeries(this, s, bottomAxisOf(value->axisRect()), value);
        series->setName(m_series[std::size_t(s)].label);
        m_plottables.push_back(series);
    }

    if (!m_plottables.empty() && !m_rects.empty()) {
        m_legend = new QCPLegend;
        // A new QCPLegend belongs to no plot until it is in the layout, and setLayer needs the
        // plot to find the layer by name.
        plotLayout()->addElement(row, 0, m_legend);
        // Together with the maximum height below, this leaves practically all spare height to the
        // areas.
        plotLayout()->setRowStretchFactor(row, 0.001);
        m_legend->setLayer(QStringLiteral("legend"));
        m_legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
        // With columns filled first, a new row starts after six entries.
        m_legend->setWrap(6);
        m_legend->setBrush(Qt::NoBrush);
        m_legend->setBorderPen(Qt::NoPen);
        m_legend->setTextColor(m_foreground);
        m_legend->setFont(font());
        m_legend->setIconSize(28, 12);
        for (ChartSeries* series : m_plottables)
            if (series) series->addToLegend(m_legend);
        // Has to come after the entries are added, because the height hint depends on them.
        m_legend->setMaximumSize(QWIDGETSIZE_MAX, m_legend->minimumOuterSizeHint().height());
    }
    QPen selection(m_foreground, 1, Qt::DashLine);
    selectionRect()->setPen(selection);
    QColor fill = m_foreground;
    fill.setAlpha(30);
    selectionRect()->setBrush(fill);
}

// Joins the value ranges of the series on this axis and adds the margin. A log axis asks for
// positive values only. With no usable values it falls back to 1 to 10 for log and 0 to 1 for
// linear.
QCPRange CChartCtrl::autoRange(int axis) const {
    const bool log = axisInfo(axis).log;
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    bool found = false;
    for (int s = 0; s < SeriesCount(); ++s) {
        if (AxisOfSeries(s) != axis || std::size_t(s) >= m_plottables.size() || !m_plottables[std::size_t(s)])
            continue;
        bool f = false;
        const QCPRange r =
            m_plottables[std::size_t(s)]->getValueRange(f, log ? QCP::sdPositive : QCP::sdBoth);
        if (!f) continue;
        found = true;
        lo = std::min(lo, r.lower);
        hi = std::max(hi, r.upper);
    }
    if (!found) return log ? QCPRange(1, 10) : QCPRange(0, 1);
    return padded(lo, hi, log);
}

// Sets the range of every built axis, so it must run after buildPlot. For a Y axis a zoom goes
// before a fixed scale, and a fixed scale before the automatic one.
void CChartCtrl::applyRanges() {
    // X: the data's span (a little wider when points carry markers), or the zoom.
    QCPRange x(0, 1);
    if (m_zoomed && m_zoomX.size() > 0) {
        x = m_zoomX;
    } else {
        double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
        bool found = false, markers = false;
        for (int s = 0; s < SeriesCount(); ++s) {
            if (PointCount(s) == 0) continue;
            found = true;
            // Takes the first and last point as the ends without searching, so X values must be in
            // ascending order.
            lo = std::min(lo, double(XValue(s, 0)));
            hi = std::max(hi, double(XValue(s, PointCount(s) - 1)));
            markers = markers || m_series[std::size_t(s)].marker != Marker::None;
        }
        if (found) {
            if (markers) {
                // Room for half a marker at the edges: 0 to 100 becomes -3 to 103, and a single X
                // value gets 0.5 on both sides.
                const double d = hi > lo ? (hi - lo) * 0.03 : 0.5;
                lo -= d;
                hi += d;
            }
            x = QCPRange(lo, hi);
        }
        // Set after the marker margin, so the right end is exactly the given maximum.
        if (m_hasXMax) x.upper = m_xMax;
        // A single point without markers, or a maximum at or before the first point, would leave
        // no width.
        if (x.upper <= x.lower) x.upper = x.lower + 1;
    }
    for (QCPAxisRect* rect : m_rects)
        bottomAxisOf(rect)->setRange(x);

    for (int a = 0; a < AxisCount(); ++a) {
        QCPAxis* axis = std::size_t(a) < m_builtAxes.size() ? m_builtAxes[std::size_t(a)] : nullptr;
        if (!axis) continue;
        const AxisInfo& info = axisInfo(a);
        QCPRange r;
        // Axes outside the zoomed area have a zoomRange of size 0 and keep their usual scale.
        if (m_zoomed && info.zoomRange.size() > 0)
            r = info.zoomRange;
        else if (!info.autoScale)
            r = QCPRange(info.minimum, info.maximum);
        else
            r = autoRange(a);
        if (r.upper < r.lower) std::swap(r.lower, r.upper);
        // Mainly for a fixed scale with equal ends: 5 to 5 becomes 4.75 to 5.25.
        if (r.upper == r.lower) r = padded(r.lower, r.upper, info.log);
        axis->setRange(r);
    }
}

// Needed after changes to titles, axes, scales, table sizes or series. The order matters, since
// ranges can only be set on axes that exist. A zoom survives, as it is stored outside the axes.
// The queued replot merges several calls in a row into one repaint.
void CChartCtrl::Reinitialize() {
    buildPlot();
    applyRanges();
    replot(rpQueuedReplot);
}

// Repaints with the axes and ranges as they are, so an automatic scale doesn't follow new values
// until Reinitialize.
void CChartCtrl::Redraw() {
    replot(rpQueuedReplot);
}

// Draws the chart as last built at the given size, whatever the size of the widget. A width or
// height of 0 or less gives a null image.
QImage CChartCtrl::RenderImage(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(m_background);
    QCPPainter painter(&image);
    toPainter(&painter, width, height);
    painter.end();
    // The layout was made for the image: lay out for the widget again.
    replot(rpQueuedReplot);
    return image;
}

bool CChartCtrl::SaveBitmap(const QString& path, int width, int height) {
    // A null image is caught here, so a bad size returns false without touching the file.
    const QImage image = RenderImage(width, height);
    return !image.isNull() && image.save(path, "BMP");
}

bool CChartCtrl::Print(QPrinter& printer) {
    // Laid out and drawn as on a screen of 96 dots per inch, so the texts keep their size beside
    // the lines; the printer's own resolution comes back afterwards.
    const int resolution = printer.resolution();
    // Must come before begin, as QPrinter takes no new resolution while printing. The page is then
    // measured in the same unit: a printable width of 8 inches is 768 pixels.
    printer.setResolution(96);
    QCPPainter painter;
    if (!painter.begin(&printer)) {
        printer.setResolution(resolution);
        return false;
    }
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    // The two modes add up: the output is meant for vector drawing, and labels are drawn directly,
    // not from cached pixmaps.
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    toPainter(&painter, page.width(), page.height());
    // Ending the painter finishes the print job, and only then can the resolution be put back; its
    // result tells the caller whether that worked.
    const bool done = painter.end();
    printer.setResolution(resolution);
    // As in RenderImage, the layout was made for another size and has to be redone for the widget.
    replot(rpQueuedReplot);
    return done;
}
