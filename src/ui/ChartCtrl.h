#pragma once
// The chart component: a scientific X-Y graph over QCustomPlot with what the program's graphs
// ask of it. Series hold single-precision X and Y values (X arrays may be shared between the
// series of one recording) and are drawn through a min/max envelope per pixel column, so a redraw
// of the largest recordings costs in proportion to the pixels; Y values read back are the values
// last written, never the envelope.
//
// The chart keeps a description of what it shows (series, axes, texts, tables, annotations) and
// builds its QCustomPlot objects from it in Reinitialize(); Redraw() only repaints. Y axes are
// stacked in areas (top to bottom) and may overlap within an area; axis 0 is the first axis.
#include "ChartUnits.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <qcustomplot.h>
#include <vector>

class QPrinter;
class ChartSeries;
class ChartTables;
class ChartOverlay;
class ChartAnnotations;

class CChartCtrl : public QCustomPlot {
    Q_OBJECT
public:
    static constexpr int kChildId = 1001;
    static constexpr int kNumTables = 3;

    enum class LineStyle { None, Thin, Medium, MediumDash };
    enum class Marker { None, Dot, TriangleUp, Square, TriangleDown, Plus };
    // None: an unused number. EventMark: a span from x to x2 shaded over the axis's area, a marker
    // at (x, y) and its label beside it, lifted clear of the labels drawn before it.
    enum class AnnotationKind { None, LineMark, PointMarker, Text, EventMark };

    struct Annotation {
        double x = 0, y = 0;
        double x2 = 0; // EventMark: the span's end
        int axis = 0;
        AnnotationKind kind = AnnotationKind::None;
        QString text;
        QColor color; // invalid: the chart's default annotation colour
    };

    // The request for the text of the value under the mouse: the chart fills value, the owner
    // sets text (and show false to show nothing).
    struct TrackingText {
        bool show = true;
        double value = 0;
        QString text;
    };

    explicit CChartCtrl(QWidget* parent = nullptr);
    ~CChartCtrl() override;

    // ---- texts
    void SetMainTitle(const QString& text);
    void SetSubTitle(const QString& text);
    void SetXAxisTitle(const QString& text);
    void SetYAxisTitle(const QString& text);     // of the current axis
    void SetRightAxisTitle(const QString& text); // of the current axis's right-hand scale
    // Value-label formats "prefix|number format|suffix": "|| sec", "|.00|Ohm" (two decimals).
    void SetXFormat(const QString& format);
    // X ticks only on whole numbers: points that stand at reading or entry numbers.
    void SetXWholeNumbers(bool whole) { m_xWhole = whole; }
    bool XWholeNumbers() const { return m_xWhole; }
    void SetYFormat(const QString& format); // of the current axis
    // The unit of the current axis's values; any but None labels its ticks in that unit (in
    // place of the number format), the values themselves stay as given.
    void SetYUnit(ChartUnit unit);
    // The caption put before the tracking text at the mouse.
    void SetCaption(const QString& text);
    QString MainTitle() const { return m_mainTitle; }
    QString XAxisTitle() const { return m_xTitle; }
    QString YAxisTitle(int axis) const;
    QString RightAxisTitle(int axis) const;
    QString XFormat() const { return m_xFormat; }
    QString YFormat(int axis) const;
    ChartUnit YUnit(int axis) const;
    static QString FormatValue(const QString& format, double value);

    void SetColors(QColor foreground, QColor background);
    QColor Foreground() const { return m_foreground; }
    QColor Background() const { return m_background; }
    QColor DefaultAnnotationColor() const;

    // ---- data
    void ClearData(); // no series, no axes, no annotations
    void SetSeriesCount(int count);
    int SeriesCount() const { return int(m_series.size()); }
    void SetSeriesLabel(int series, const QString& label);
    void SetSeriesColor(int series, QColor color);
    void SetSeriesLine(int series, LineStyle style);
    void SetSeriesMarker(int series, Marker marker);
    QString SeriesLabel(int series) const;
    QColor SeriesColor(int series) const;
    LineStyle SeriesLine(int series) const;
    Marker SeriesMarker(int series) const;
    // X and Y of every point; x may be shared with other series and must hold at least as many
    // values as y, in ascending order.
    void SetSeriesData(int series, std::shared_ptr<const std::vector<float>> x, std::vector<float> y);
    int PointCount(int series) const;
    float XValue(int series, int point) const; // 0 outside the series
    float YValue(int series, int point) const; // 0 outside the series
    const float* YData(int series) const;      // nullptr when the series has no points
    // Moves the series' Y values out (the series is left without points), so an owner can
    // refill the same memory when it builds the chart again.
    std::vector<float> TakeSeriesY(int series);
    // Writes count Y values from point `start` on (values null: zeros); cut at the series' end.
    void SetYValues(int series, int start, const float* values, int count);

    // ---- axes
    // seriesPerAxis: series counts per Y axis, taken in series order; areaShares: height share
    // of each area, top first; axesPerArea: how many axes overlap in each area.
    void SetAxes(const std::vector<int>& seriesPerAxis, const std::vector<double>& areaShares,
                 const std::vector<int>& axesPerArea);
    int AxisCount() const { return int(m_axisSeries.size()); }
    int AxisOfSeries(int series) const;
    int AreaOfAxis(int axis) const;
    void SetCurrentAxis(int axis);
    int CurrentAxis() const { return m_currentAxis; }
    void SetLogScale(bool log); // of the current axis
    bool LogScale(int axis) const;
    void SetAutoScale(); // of the current axis
    void SetFixedScale(double minimum, double maximum);
    bool AutoScale(int axis) const;
    // The number of the current axis's series drawn against the right-hand scale.
    void SetRightSeriesCount(int count);
    int RightSeriesCount(int axis) const;
    void SetXMax(double maximum);
    void ClearXMax();
    // The ranges shown now (after Reinitialize, zoom included).
    QCPRange XRange() const;
    QCPRange AxisRange(int axis) const;

    // ---- text tables at the top (0 to 2)
    void SetTableSize(int table, int rows, int columns);
    void SetTableCell(int table, int row, int column, const QString& text);
    QString TableCell(int table, int row, int column) const;
    int TableRows(int table) const;
    int TableColumns(int table) const;
    void RedrawTables();

    // ---- annotations
    void ClearAnnotations();
    void SetAnnotation(int index, const Annotation& annotation);
    int AnnotationCount() const { return int(m_annotations.size()); }
    const Annotation& AnnotationAt(int index) const { return m_annotations[std::size_t(index)]; }
    void ShowAnnotations(bool show);
    bool AnnotationsShown() const { return m_showAnnotations; }

    // ---- measure cursors: two vertical cursors placed with the mouse (a drag sets both, a click
    // moves the nearer one)
    void SetMeasureCursors(bool on);
    bool MeasureCursors() const { return m_measureOn; }
    double MeasureCursorX(int index) const { return m_cursorX[index ? 1 : 0]; }
    // The two ends of the first axis's range: e1 the lower, e2 the upper.
    void YRangeEnds(double& e1, double& e2) const;
    bool DragInProgress() const;

    // ---- mouse
    QPoint LastMousePos() const { return m_lastMouse; }
    // Graph coordinates of a pixel: X in the X axis's units, Y in the given axis's units.
    QPointF ToGraph(const QPointF& pixel, int axis = 0) const;
    // The pixel of graph coordinates (the inverse of ToGraph).
    QPointF ToPixel(double x, double y, int axis = 0) const;
    void UndoZoom();
    bool Zoomed() const { return m_zoomed; }

    // ---- notifications to the owner
    std::function<void()> onCursorMoved;
    std::function<void()> onClicked;
    std::function<void(TrackingText&)> onTrackingText;

    // ---- output
    // The chart as it is now, drawn at the given size (works on a chart that was never shown).
    QImage RenderImage(int width, int height);
    bool SaveBitmap(const QString& path, int width, int height);
    // Prints the chart on one page of the printer (already set up); false when it can't begin.
    bool Print(QPrinter& printer);

    // Builds the plot from the description, applies the scales and repaints.
    void Reinitialize();
    // Repaints with the current objects and ranges (after data or annotation changes).
    void Redraw();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void processRectZoom(QRect rect, QMouseEvent* event) override;

private:
    friend class ChartOverlay;
    friend class ChartAnnotations;
    friend class ChartTables;

    struct SeriesInfo {
        QString label;
        QColor color{255, 0, 0};
        LineStyle line = LineStyle::Thin;
        Marker marker = Marker::None;
        std::shared_ptr<const std::vector<float>> x;
        std::vector<float> y;
    };
    // What the chart keeps per axis number, also while the layout has fewer axes.
    struct AxisInfo {
        int rightSeries = 0;
        bool log = false;
        bool autoScale = true;
        double minimum = 0, maximum = 1;
        QString title, rightTitle;
        QString format = QStringLiteral("||");
        ChartUnit unit = ChartUnit::None;
        QCPRange zoomRange; // size 0: not zoomed
    };
    struct Table {
        int rows = 0, columns = 0;
        std::vector<QString> cells;
    };

    void buildPlot();
    void applyRanges();
    QCPRange autoRange(int axis) const;
    QCPAxisRect* rectOfArea(int area) const;
    QCPAxis* bottomAxisOf(QCPAxisRect* rect) const;
    QCPAxisRect* firstRect() const;
    void styleAxis(QCPAxis* axis, const QString& format, bool log, bool labels,
                   ChartUnit unit = ChartUnit::None);
    bool validSeries(int series) const { return series >= 0 && series < int(m_series.size()); }
    bool validAxis(int axis) const { return axis >= 0 && axis < AxisCount(); }
    double xAt(double pixelX) const;
    void updateTracking(const QPoint& pos);

    std::vector<SeriesInfo> m_series;
    std::vector<std::unique_ptr<class MinMaxPyramid>> m_pyramids;
    std::vector<std::pair<int, int>> m_dirty; // per series, the changed range [first, last)
    AxisInfo& axisInfo(int axis);
    const AxisInfo& axisInfo(int axis) const;
    std::vector<AxisInfo> m_axes;      // grows on demand
    std::vector<int> m_axisSeries;     // layout: series per axis (the last takes the rest)
    std::vector<int> m_axisArea;       // layout: area of each axis
    std::vector<QCPAxis*> m_builtAxes; // built: the QCustomPlot axis of each axis
    std::vector<double> m_areaShares;
    std::vector<int> m_axesPerArea;
    int m_currentAxis = 0;
    bool m_hasXMax = false;
    double m_xMax = 0;
    bool m_zoomed = false;
    QCPRange m_zoomX;

    QString m_mainTitle, m_subTitle, m_xTitle, m_caption;
    QString m_xFormat = QStringLiteral("||");
    bool m_xWhole = false;
    QColor m_foreground{255, 0, 0}, m_background{0, 0, 0};

    std::array<Table, kNumTables> m_tables;
    std::vector<Annotation> m_annotations;
    bool m_showAnnotations = false;

    bool m_measureOn = false;
    bool m_measureDrag = false;
    double m_cursorX[2] = {0, 0};
    double m_savedCursorX[2] = {0, 0};
    QPoint m_pressPos;
    bool m_pressed = false;
    QPoint m_lastMouse;
    QString m_trackingText;
    bool m_trackingShown = false;

    // built objects (owned by the plot)
    std::vector<ChartSeries*> m_plottables;
    std::vector<QCPAxisRect*> m_rects;
    ChartTables* m_tableElement = nullptr;
    ChartOverlay* m_overlay = nullptr;
    ChartAnnotations* m_annotationLayer = nullptr;
    QCPLegend* m_legend = nullptr;
    QCPMarginGroup* m_marginGroup = nullptr;

    friend class ChartSeries;
    const MinMaxPyramid* pyramidOf(int series);
};
