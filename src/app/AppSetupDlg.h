#pragma once
// "Application Setup": edits the settings, keeps its own copy of the nine graph sets while the
// operator switches between them, and stores everything when confirmed.
#include "Settings.h"

#include <QDialog>
#include <array>
#include <functional>
#include <vector>

class KORAApp;
class ColorButton;
class PathEdit;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

class dlgAppSetup : public QDialog {
    Q_OBJECT
public:
    // Gives the device path behind a serial port index, shown beside its "COM%d:" entry.
    using PortNamer = std::function<QString(int index)>;
    static void setPortNamer(PortNamer namer);

    explicit dlgAppSetup(KORAApp& app, QWidget* parent = nullptr);

    // After OK: whether the logo path changed (every report must be made anew).
    bool logoChanged() const { return m_logoChanged; }
    // The graph set the controls show.
    int shownSet() const { return m_shownSet; }

    void accept() override;

private:
    void showSet(int set);
    void storeShownSet();
    void graphChoiceChanged(int set);
    QWidget* makeAnalysisGroup(const KORASettings& s);
    void storeAnalysis(KORASettings& s) const;

    KORAApp& m_app;
    std::array<GraphSet, kNumGraphSets> m_sets;
    int m_shownSet = 0;
    bool m_logoChanged = false;

    QCheckBox* m_autoDetect;
    QCheckBox* m_useUsb;
    QComboBox* m_comPort;
    ColorButton* m_foreground;
    ColorButton* m_background;
    QComboBox* m_graph;
    std::array<QCheckBox*, kNumGraphSeries> m_seriesShown{};
    std::array<ColorButton*, kNumGraphSeries> m_seriesColor{};
    QComboBox* m_dateFormat;
    PathEdit* m_testFolder;
    PathEdit* m_appLogo;
    QCheckBox* m_exportExcel;
    QCheckBox* m_exportXml;
    QCheckBox* m_exportPdf;
    PathEdit* m_exportFolder;
    QComboBox* m_codePage;
    // The analysis's limits: each box with the value it showed when the dialog opened (a limit
    // left alone keeps its stored value, also where the box rounds it).
    struct LimitBox {
        const AnalysisLimitSetting* setting;
        QDoubleSpinBox* box;
        double shown;
    };
    std::vector<LimitBox> m_limitBoxes;
    QCheckBox* m_openCircuitFails;
    QCheckBox* m_analysisPdfPage;
};
