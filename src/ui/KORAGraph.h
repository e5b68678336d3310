#pragma once
// The simple graph view of the second document template: one series from the main test, filled
// once when the view is made (it shows no overlays and does not follow later changes).
#include <QWidget>

class CChartCtrl;
class KORATest;
struct KORASettings;

class KORAGraph : public QWidget {
    Q_OBJECT
public:
    // settings: the colours (the defaults when none are given).
    explicit KORAGraph(KORATest& test, QWidget* parent = nullptr, const KORASettings* settings = nullptr);
    CChartCtrl* Chart() const { return m_chart; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CChartCtrl* m_chart;
};
