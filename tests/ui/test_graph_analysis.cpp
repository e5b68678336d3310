// The automatic analysis on the graph and in the exported PDF: the event markers the panel switches
// on and off, and the analysis page that follows the graph page.
#include "ChartCtrl.h"
#include "Export.h"
#include "Fixtures.h"
#include "GraphExport.h"
#include "GraphFixtures.h"
#include "GraphPanel.h"
#include "RecordingSink.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;
using graphfx::Values;

namespace {
// 4 s at 1000 samples per second: a healthy transition at 1.0 s (50 samples, the current steps
// down 30 %) and an opening one at 2.5 s (60 samples, no current); the resistance rises meanwhile.
// The crossings of I0 x 98 % lie between the samples around each step: 1.00007 s to 1.04993 s
// (51 ms) and 2.49902 s to 2.55998 s (61 ms).
std::unique_ptr<KORATest> TwoTransitions() {
    auto t = graphfx::Dynamic(4000, 4, [](int i) {
        if (i >= 1000 && i < 1050) return Values{6500, 7, 2};
        if (i >= 2500 && i < 2560) return Values{90000, 0, 2};
        return Values{5000, 10, 2};
    });
    t->m_programVersion = "2.21";
    return t;
}

std::vector<CChartCtrl::Annotation> annotations(const CChartCtrl& chart, bool eventsOnly = false) {
    std::vector<CChartCtrl::Annotation> out;
    for (int a = 0; a < chart.AnnotationCount(); ++a)
        if (!eventsOnly || chart.AnnotationAt(a).kind == CChartCtrl::AnnotationKind::EventMark)
            out.push_back(chart.AnnotationAt(a));
    return out;
}

bool same(const CChartCtrl::Annotation& a, const CChartCtrl::Annotation& b) {
    return a.kind == b.kind && a.axis == b.axis && a.x == b.x && a.x2 == b.x2 && a.y == b.y &&
           a.text == b.text && a.color == b.color;
}

std::string run(const std::string& command, int* exitCode = nullptr) {
    const fixtures::CommandResult c = fixtures::RunCommand(command + " 2>&1");
    if (exitCode) *exitCode = c.exitCode;
    return c.output;
}

int pageCount(const std::string& pdf) {
    const std::string info = run("pdfinfo '" + pdf + "'");
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

std::string pageText(const std::string& pdf, int page) {
    const std::string p = std::to_string(page);
    return run("pdftotext -layout -f " + p + " -l " + p + " '" + pdf + "' -");
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}
} // namespace

TEST(GraphAnalysis, OffDrawsExactlyTheGraphWithoutIt) {
    const KORASettings settings = graphfx::DistinctColours();
    auto test = TwoTransitions();
    test->m_numDataPoints = 1; // its markers are annotations too
    test->m_dataPoints[0] = {1.5, 5000, "check", 10, 2};
    auto render = [&](const std::function<void(KORAGraphPanel&)>& prepare, QImage& image,
                      std::vector<CChartCtrl::Annotation>& drawn) {
        KORAGraphPanel panel(settings);
        panel.resize(900, 700);
        panel.SetTests(test.get(), {nullptr, nullptr}, 0);
        prepare(panel);
        image = panel.RenderImage(900, 700);
        drawn = annotations(*panel.Chart());
    };
    QImage plain, toggled, shown;
    std::vector<CChartCtrl::Annotation> plainA, toggledA, shownA;
    render([](KORAGraphPanel& p) { p.BuildGraph(); }, plain, plainA);
    render(
        [](KORAGraphPanel& p) {
            p.SetAnalysisShown(true);
            p.BuildGraph();
            p.SetAnalysisShown(false);
        },
        toggled, toggledA);
    render(
        [](KORAGraphPanel& p) {
            p.BuildGraph();
            p.SetAnalysisShown(true);
        },
        shown, shownA);

    EXPECT_TRUE(toggled == plain) << "switched off, the chart is the one drawn without the analysis";
    ASSERT_EQ(toggledA.size(), plainA.size());
    for (std::size_t k = 0; k < plainA.size(); ++k)
        EXPECT_TRUE(same(toggledA[k], plainA[k])) << k;
    EXPECT_FALSE(shown == plain);
    EXPECT_EQ(shownA.size(), plainA.size() + 2) << "two events marked after what was there";
}

TEST(GraphAnalysis, MarksEveryEventOutOfLimitsInTheWarningColour) {
    KORASettings settings = graphfx::DistinctColours();
    const QColor background(0x10, 0x10, 0x10);
    auto test = TwoTransitions();
    KORAGraphPanel panel(settings);
    panel.SetTests(test.get(), {nullptr, nullptr}, 0);
    panel.BuildGraph();
    EXPECT_EQ(panel.Analysis(), nullptr) << "no analysis is made while the markers are off";
    panel.SetAnalysisShown(true);
    ASSERT_NE(panel.Analysis(), nullptr);

    std::vector<CChartCtrl::Annotation> marks = annotations(*panel.Chart(), true);
    ASSERT_EQ(marks.size(), 2u);
    struct Expected {
        double start, end, resistance;
        const char* label;
        bool within;
    };
    // Times to a tenth of a sample; the marker sits on the resistance at the event's first sample.
    const Expected expected[] = {{0.99907, 1.04993, 6500, "51 ms, 30 %", true},
                                 {2.49902, 2.55998, 90000, "61 ms, 100 %, open", false}};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(marks[k].axis, panel.m_axisIndex[KORAGraphPanel::kResistance]);
        EXPECT_NEAR(marks[k].x, expected[k].start, 1e-4);
        EXPECT_NEAR(marks[k].x2, expected[k].end, 1e-4);
        EXPECT_NEAR(marks[k].y, expected[k].resistance, expected[k].resistance * 0.002);
        EXPECT_EQ(marks[k].text, expected[k].label);
        EXPECT_EQ(marks[k].color, KORAGraphPanel::EventColor(background, expected[k].within));
    }
    EXPECT_NE(KORAGraphPanel::EventColor(background, true), KORAGraphPanel::EventColor(background, false));

    // Measure mode draws its annotations anew: the markers stay.
    panel.SetMeasureMode(true);
    EXPECT_EQ(annotations(*panel.Chart(), true).size(), 2u);

    // The next build judges by the limits it is given; with the resistance hidden the markers sit on
    // the current axis at the current before each event.
    settings.analysisLimits.rippleMaxPct = 100;
    settings.analysisLimits.openCircuitFails = 0;
    settings.graphSets[0].shown[0] = 0;
    panel.SetSettings(settings);
    panel.BuildGraph();
    marks = annotations(*panel.Chart(), true);
    ASSERT_EQ(marks.size(), 2u);
    for (const CChartCtrl::Annotation& a : marks) {
        EXPECT_EQ(a.axis, panel.m_axisIndex[KORAGraphPanel::kCurrent]);
        EXPECT_NEAR(a.y, 10, 0.02);
        EXPECT_EQ(a.color, KORAGraphPanel::EventColor(background, true));
    }

    // Tests without switching events get no markers.
    auto statics = graphfx::Static(19, 6, 1, false, [](int k, int) { return 1000.0 + 50 * k; });
    panel.SetTests(statics.get(), {nullptr, nullptr}, 0);
    panel.BuildGraph();
    EXPECT_TRUE(annotations(*panel.Chart(), true).empty());
}

namespace {
class AnalysisExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        QImage logo(800, 80, QImage::Format_RGB32);
        logo.fill(QColor(20, 60, 120));
        ASSERT_TRUE(logo.save(QString::fromStdString(dir.file("logo.bmp")), "BMP"));
        QImage graph(1280, 1024, QImage::Format_RGB32);
        graph.fill(Qt::black);
        ASSERT_TRUE(graph.save(QString::fromStdString(dir.file("graph.bmp")), "BMP"));
        fs::create_directory(dir.file("PDF"));
        pdf = dir.file("PDF/T7.pdf");
        settings.AppLogo = dir.file("logo.bmp");
        test = TwoTransitions();
        test->m_fileName = "T7.test";
        test->m_numDataPoints = 1; // the graph page then follows the report's own pages
        // The report tool's two pages.
        QPdfWriter writer(QString::fromStdString(pdf));
        QPainter painter(&writer);
        painter.drawText(QPointF(500, 500), QStringLiteral("Report page 1"));
        writer.newPage();
        painter.drawText(QPointF(500, 500), QStringLiteral("Report page 2"));
    }
    // The export's graph-page step, as the desktop program and `kora export` attach it.
    GraphPageOutcome addPages() {
        ExportEnvironment env;
        AttachGraphExport(env, QImage(), settings);
        return env.writeGraphPage(*test, pdf, dir.file("graph.bmp"));
    }
    bool writePages() { return addPages().graphPage; }
    fixtures::TempDir dir;
    std::string pdf;
    KORASettings settings;
    std::unique_ptr<KORATest> test;
};
} // namespace

TEST_F(AnalysisExportTest, AnalysisPageFollowsTheGraphPageWhenSwitchedOn) {
    ASSERT_EQ(settings.AnalysisPdfPage, 1) << "on by default";
    ASSERT_TRUE(writePages());
    ASSERT_EQ(pageCount(pdf), 4);
    EXPECT_NE(pageText(pdf, 2).find("Report page 2"), std::string::npos);
    EXPECT_NE(pageText(pdf, 3).find("Report Type:"), std::string::npos) << "the graph page";
    const std::string analysis = pageText(pdf, 4);
    for (const char* text : {"Automatic Analysis", "T7.test", "Switching events (2)", "ripple, open circuit",
                             "Result: OUT OF LIMITS", "KORA Software Version: 2.21"})
        EXPECT_NE(analysis.find(text), std::string::npos) << text << "\n" << analysis;
    int code = -1;
    run("qpdf --check '" + pdf + "'", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T7.pdf"}) << "no temporary file remains";
}

TEST_F(AnalysisExportTest, SwitchedOffOrWithNothingToAnalyseTheReportEndsWithTheGraphPage) {
    settings.AnalysisPdfPage = 0;
    ASSERT_TRUE(writePages());
    ASSERT_EQ(pageCount(pdf), 3);
    EXPECT_NE(pageText(pdf, 3).find("Report Type:"), std::string::npos);
    EXPECT_EQ(run("pdftotext '" + pdf + "' -").find("Automatic Analysis"), std::string::npos);

    // Switched on, a test of numbered readings still gets no page: nothing in it is judged.
    settings.AnalysisPdfPage = 1;
    test = graphfx::Static(
        3, 4, 1, false, [](int k, int) { return 1000.0 + k; }, "T7.test");
    ASSERT_TRUE(writePages());
    ASSERT_EQ(pageCount(pdf), 4);
    EXPECT_NE(pageText(pdf, 4).find("Report Type:"), std::string::npos);
    EXPECT_EQ(run("pdftotext '" + pdf + "' -").find("Automatic Analysis"), std::string::npos);
}

TEST_F(AnalysisExportTest, FailedAnalysisPageIsAFailureOfTheReportAndLeavesItWhole) {
    // A disk that fills after the graph page: the analysis page can't be written. The step says
    // so as a failure of the report (the export then keeps the report there before).
    const auto report = fixtures::ReadFile(pdf);
    settings.AnalysisPdfPage = 0;
    ASSERT_TRUE(writePages());
    const auto withGraph = fixtures::ReadFile(pdf);
    fixtures::WriteFile(pdf, report);
    settings.AnalysisPdfPage = 1;
    GraphPageOutcome outcome;
    {
        fixtures::FileSizeLimit full(withGraph.size() + 1024);
        outcome = addPages();
    }
    EXPECT_TRUE(outcome.graphPage);
    EXPECT_EQ(outcome.failure, "File too large");
    EXPECT_TRUE(outcome.analysisMissing.empty());
    EXPECT_EQ(pageCount(pdf), 3) << "the file as the graph page left it, whole";
    int code = -1;
    run("qpdf --check '" + pdf + "'", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T7.pdf"});

    // A damaged report is not joined with the page either, and stays byte for byte.
    const std::string damaged = "%PDF-1.4 cut off";
    fixtures::WriteFile(pdf, damaged);
    std::string error;
    bool pdfFailed = false;
    EXPECT_FALSE(AppendAnalysisPage(*test, AnalyseTest(*test, settings.analysisLimits), pdf, settings, &error,
                                    &pdfFailed));
    EXPECT_EQ(error, "the report is damaged");
    EXPECT_TRUE(pdfFailed);
    EXPECT_EQ(fixtures::ReadFile(pdf), std::vector<uint8_t>(damaged.begin(), damaged.end()));
    EXPECT_EQ(filesIn(dir.file("PDF")), std::set<std::string>{"T7.pdf"});
}
