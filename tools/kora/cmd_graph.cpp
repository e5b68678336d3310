// kora graph FILE [--overlay FILE]... [--analysis] --png OUT [--size WIDTHxHEIGHT]
//
// Renders the graph of a test file, with up to two overlays, exactly as the desktop program
// builds it, off screen: no display is needed. The graph colours and shown series are the
// user's settings (the desktop program's store). --analysis adds the markers of the automatic
// analysis, judged by the user's limits, as the ribbon's "Analysis" box does. Also the graph part
// of `kora export`, which adds the analysis page as the setting AnalysisPdfPage says.
#include "Commands.h"

#include "Analysis.h"
#include "Export.h"
#include "GraphExport.h"
#include "KORAApp.h"
#include "KORATest.h"
#include "OutputFile.h"
#include "Settings.h"

#include <QApplication>
#include <QBuffer>
#include <QSettings>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kora graph FILE [--overlay FILE]... [--analysis] --png OUT [--size WIDTHxHEIGHT]\n");
    return 2;
}

// The widgets draw into images only: the off-screen platform serves without a display. The
// application lives until the process ends (it is never destroyed after main has returned).
QApplication& application() {
    static int argc = 1;
    static char name[] = "kora";
    static char* argv[] = {name, nullptr};
    static QApplication* app = nullptr;
    if (!app) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = new QApplication(argc, argv);
    }
    return *app;
}

// The user's graph settings (colours, shown series, data-point marks, footer address) and the
// analysis's (limits, the PDF page).
void loadUserGraphSettings(KORASettings& settings) {
    KORAApp app;
    app.LoadSettings();
    const KORASettings& user = app.settings();
    settings.colorForeground = user.colorForeground;
    settings.colorBackground = user.colorBackground;
    settings.PlotDataPoints = user.PlotDataPoints;
    settings.graphSets = user.graphSets;
    settings.WebAddress = user.WebAddress;
    settings.analysisLimits = user.analysisLimits;
    settings.AnalysisPdfPage = user.AnalysisPdfPage;
    if (app.store().contains(QStringLiteral("Settings/AppLogo"))) settings.AppLogo = user.AppLogo;
}

bool parseSize(const std::string& text, int& width, int& height) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X'))
        return false;
    if (w < 16 || h < 16 || w > 10000 || h > 10000) return false;
    width = w;
    height = h;
    return true;
}

} // namespace

void AttachCommandLineGraph(KORATest& test, KORASettings& settings, ExportEnvironment& env) {
    application();
    loadUserGraphSettings(settings);
    const QImage image = RenderTestGraph(test, settings);
    AttachGraphExport(env, image, settings);
    // The export writes the image and the page for a test shown with a chart and a page viewer;
    // here the rendered image stands for both.
    static QObject rendered;
    test.m_chart = &rendered;
    test.m_graphViewer = &rendered;
}

int CmdGraph(const Args& args) {
    std::signal(SIGXFSZ, SIG_IGN); // a full file-size limit is a write error to report
    std::string file, png;
    std::vector<std::string> overlays;
    int width = 1280, height = 1024;
    bool analysis = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--analysis") {
            analysis = true;
        } else if (args[i] == "--overlay" && i + 1 < args.size()) {
            overlays.push_back(args[++i]);
        } else if (args[i] == "--png" && i + 1 < args.size()) {
            png = args[++i];
        } else if (args[i] == "--size" && i + 1 < args.size()) {
            if (!parseSize(args[++i], width, height)) {
                std::fprintf(stderr, "kora: --size wants WIDTHxHEIGHT, 16 to 10000 pixels each\n");
                return 2;
            }
        } else if (!args[i].empty() && args[i][0] == '-') {
            return usage();
        } else if (file.empty()) {
            file = args[i];
        } else {
            return usage();
        }
    }
    if (file.empty() || png.empty()) return usage();
    if (overlays.size() > 2) {
        std::fprintf(stderr, "kora: a graph shows at most 2 overlays\n");
        return 2;
    }

    auto main = std::make_unique<KORATest>();
    if (!main->LoadFromFile(file)) {
        std::fprintf(stderr, "kora: %s is not a readable test file\n", file.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<KORATest>> loaded;
    for (const std::string& path : overlays) {
        auto overlay = std::make_unique<KORATest>();
        if (!overlay->LoadFromFile(path)) {
            std::fprintf(stderr, "kora: %s is not a readable test file\n", path.c_str());
            return 1;
        }
        main->m_overlays[loaded.size()] = overlay.get();
        loaded.push_back(std::move(overlay));
    }
    main->m_numOverlays = int(loaded.size());

    application();
    KORASettings settings;
    loadUserGraphSettings(settings);
    const QImage image = RenderTestGraph(*main, settings, width, height, analysis);
    // Encoded in memory and written whole (a full disk never leaves half a picture; a FIFO or
    // device at the name is refused).
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::string error = "the graph could not be drawn";
    if (image.isNull() || !image.save(&buffer, "PNG") ||
        !WriteOutputFile(png, std::string_view(bytes.constData(), std::size_t(bytes.size())), &error)) {
        std::fprintf(stderr, "kora: cannot write %s: %s\n", png.c_str(), error.c_str());
        return 1;
    }
    std::printf("PNG:   %s (%dx%d)\n", png.c_str(), width, height);
    if (analysis) {
        // What the markers show, in words (the graph marks the events of dynamic recordings).
        const TestAnalysis a = AnalyseTest(*main, settings.analysisLimits);
        if (a.kind != AnalysisKind::Dynamic) {
            std::printf("Marks: none (not a dynamic recording)\n");
        } else {
            const auto out = std::count_if(a.events.begin(), a.events.end(),
                                           [](const SwitchingEvent& e) { return !e.withinLimits; });
            std::printf("Marks: %zu switching event%s, %td out of limits\n", a.events.size(),
                        a.events.size() == 1 ? "" : "s", out);
        }
    }
    return 0;
}
