#pragma once
// The pieces the chart builds its plot from; private to CChartCtrl.
#include "ChartCtrl.h"
#include "ChartUnits.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

// One series, drawn from the chart's data: raw points when few enough are visible, otherwise
// one vertical stroke per pixel column from the minimum to the maximum of the samples in it
// (joined to the sample before), read from the series' min/max pyramid.
class ChartSeries : public QCPAbstractPlottable {
public:
    ChartSeries(CChartCtrl* chart, int index, QCPAxis* keyAxis, QCPAxis* valueAxis);

    double selectTest(const QPointF&, bool, QVariant* = nullptr) const override { return -1; }
    QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange& inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter* painter) override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

private:
    QPen linePen() const;
    QCPScatterStyle scatterStyle() const;
    CChartCtrl* m_chart;
    int m_index;
};

// The three text tables at the top: the header row (table 0) and the value rows (table 1) share
// their columns on the left; table 2 stands on its own at the right.
class ChartTables : public QCPLayoutElement {
public:
    explicit ChartTables(CChartCtrl* chart);
    QSize minimumOuterSizeHint() const override;
    QSize maximumOuterSizeHint() const override;

protected:
    void draw(QCPPainter* painter) override;

private:
    int rowHeight() const;
    int tableHeight() const;
    CChartCtrl* m_chart;
    std::vector<double> m_columnWidths; // only grow, so the readout does not jump
};

// Annotations: line marks, point markers and texts (layer "annotations").
class ChartAnnotations : public QCPLayerable {
public:
    explicit ChartAnnotations(CChartCtrl* chart);

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    static void drawEventMark(QCPPainter* painter, const CChartCtrl::Annotation& a, const QColor& color,
                              QPointF at, double endX, const QRect& area, const QFontMetricsF& metrics,
                              std::vector<QRectF>& labels);

    CChartCtrl* m_chart;
};

// What follows the mouse (buffered layer "overlay"): the measure cursors while they are dragged
// and the tracking text.
class ChartOverlay : public QCPLayerable {
public:
    explicit ChartOverlay(CChartCtrl* chart);

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    CChartCtrl* m_chart;
};

// Tick labels in the chart's "prefix|number format|suffix" form.
struct ValueFormat {
    QString prefix, suffix;
    int decimals = -1; // -1: the plain number
    static ValueFormat Parse(const QString& format);
    QString Apply(const QString& number) const { return prefix + number + suffix; }
};

template <class Base> class FormatTicker : public Base {
public:
    explicit FormatTicker(const ValueFormat& format) : m_format(format) {}

protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override {
        const QString number = m_format.decimals < 0 ? Base::getTickLabel(tick, locale, formatChar, precision)
                                                     : QLocale::c().toString(tick, 'f', m_format.decimals);
        return m_format.Apply(number);
    }

private:
    ValueFormat m_format;
};

// FormatTicker with ticks on whole numbers only, and no sub-ticks between neighbouring ones.
template <class Base> class WholeTicker : public FormatTicker<Base> {
public:
    using FormatTicker<Base>::FormatTicker;

protected:
    double getTickStep(const QCPRange& range) override {
        return std::max(1.0, std::round(Base::getTickStep(range)));
    }
    int getSubTickCount(double tickStep) override {
        return tickStep < 2 ? 0 : Base::getSubTickCount(tickStep);
    }
};

// Tick labels in an engineering unit (ChartTickLabels), chosen for all ticks of the axis at once
// from the range being labelled.
template <class Base> class UnitTicker : public Base {
public:
    UnitTicker(ChartUnit unit, bool log) : m_unit(unit), m_log(log) {}

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override {
        m_range = range;
        Base::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
    }

protected:
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale&, QChar, int) override {
        const QStringList labels = ChartTickLabels(std::vector<double>(ticks.begin(), ticks.end()), m_unit,
                                                   m_log, m_range.lower, m_range.upper);
        return QVector<QString>(labels.begin(), labels.end());
    }

private:
    ChartUnit m_unit;
    bool m_log;
    QCPRange m_range;
};
