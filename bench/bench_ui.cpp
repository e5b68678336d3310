// The viewing layer's speed bars, timed in the real dialogs and windows (off screen):
//  - Open Test on a folder of 500 test files (static tests, report texts, and 2 MiB recordings):
//    the first rows within 100 ms of showing the dialog, the whole list within 1 s (cold: no row
//    known yet; warm: every file read before), and while the folder is typed in and out again the
//    user interface never blocked longer than 16 ms (ui_block_max_ms: the longest gap between two
//    beats of a 2 ms timer, in wall time, which counts the other programs of a busy machine too;
//    ui_busy_max_ms: the same gaps in the user-interface thread's own processor time;
//    keystroke_max_ms: the longest handling of one key);
//  - opening a test whose report is cached: from the open command until the view has painted
//    (bar: 300 ms), for a 2 MiB recording and a static test.
#include "DocManager.h"
#include "Fixtures.h"
#include "KORAApp.h"
#include "KORAView.h"
#include "MainFrame.h"
#include "OpenTestDlg.h"
#include "PDFViewer.h"
#include "PathEdit.h"
#include "TestListScan.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QPageSize>
#include <QPainter>
#include <QPdfView>
#include <QPdfWriter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {
constexpr int kFiles = 500;
constexpr int kLargeFiles = 50; // 2 MiB recordings among them

// The folder of 500 tests, made once: 50 largest recordings, 50 report texts, 400 static tests.
struct Folder {
    fixtures::TempDir dir;
    std::string path = dir.file("Tests");
    Folder() {
        std::filesystem::create_directories(path);
        KORATest large;
        const auto image = fixtures::SampleDynamicImage(int((kImageSize - kImageHeaderSize) / 6));
        if (!large.LoadFromImage(image.data(), image.size()) || !large.SaveToFile(path + "/large.test"))
            std::abort();
        const std::vector<uint8_t> largeBytes = fixtures::ReadFile(path + "/large.test");
        std::filesystem::remove(path + "/large.test");
        const std::vector<uint8_t> staticBytes =
            fixtures::TestFileBuilder(7).image(fixtures::SampleStaticImage(24)).bytes();
        const std::string text = fixtures::SampleThreeChannelReportText(60);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = path + "/T" + std::to_string(i);
            if (i < kLargeFiles)
                fixtures::WriteFile(name + ".test", largeBytes);
            else if (i < 2 * kLargeFiles)
                fixtures::WriteFile(name + ".tst-kora", text);
            else
                fixtures::WriteFile(name + ".test", staticBytes);
        }
    }
};

Folder& TheFolder() {
    static Folder folder;
    return folder;
}

struct App {
    QTemporaryDir store;
    std::unique_ptr<KORAApp> app;
    App() {
        app = std::make_unique<KORAApp>(
            std::make_unique<QSettings>(store.path() + "/KORA.conf", QSettings::NativeFormat));
        app->LoadSettings(store.path() + "/bin/");
    }
};

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// How long the user interface could not react: a heartbeat timer every 2 ms, and the longest gap
// between two beats, in wall time (blocked by this program or by others on the machine) and in
// the user-interface thread's own processor time (this program's work alone).
struct UiBlock {
    double wallMs = 0;
    double cpuMs = 0;
};

// Runs the event loop until done(), measuring the gaps between heartbeats into *block.
void PumpUntil(const std::function<bool()>& done, UiBlock* block = nullptr) {
    QElapsedTimer total, beat;
    total.start();
    beat.start();
    double cpuAtBeat = ThreadCpuMs();
    QTimer heart;
    heart.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        const double wall = beat.nsecsElapsed() / 1e6, cpu = ThreadCpuMs() - cpuAtBeat;
        if (block) {
            block->wallMs = std::max(block->wallMs, wall);
            block->cpuMs = std::max(block->cpuMs, cpu);
        }
        beat.restart();
        cpuAtBeat = ThreadCpuMs();
    });
    heart.start(2);
    while (!done() && total.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_OpenTestList(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    Folder& folder = TheFolder();
    App app;
    app.app->settings().TestFolder = folder.path;
    double firstRows = 0, whole = 0;
    UiBlock longest;
    int rows = 0;
    static double firstEver = -1; // the program's first dialog, with nothing read yet
    if (firstEver < 0) {
        TestListCache::shared()->clear();
        QElapsedTimer clock;
        clock.start();
        dlgOpenTest first(nullptr, *app.app);
        first.onRowsArrived = [&](int count, bool) {
            if (firstEver < 0 && count > 0) firstEver = clock.nsecsElapsed() / 1e6;
        };
        first.show();
        PumpUntil([&] { return !first.listing(); });
    }
    {
        // Every file read once, so a warm run finds them all known.
        dlgOpenTest first(nullptr, *app.app);
        first.show();
        PumpUntil([&] { return !first.listing(); });
    }
    for (auto _ : state) {
        if (!warm) TestListCache::shared()->clear();
        dlgOpenTest dialog(nullptr, *app.app);
        int arrived = 0;
        QElapsedTimer clock;
        clock.start();
        double first = -1;
        dialog.onRowsArrived = [&](int count, bool) {
            arrived = count;
            if (first < 0 && count > 0) first = clock.nsecsElapsed() / 1e6;
        };
        dialog.show();
        PumpUntil([&] { return !dialog.listing(); }, &longest);
        const double all = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(all / 1e3);
        firstRows += first;
        whole += all;
        rows = arrived;
    }
    const double n = double(state.iterations());
    state.counters["first_rows_ms"] = firstRows / n;
    state.counters["whole_list_ms"] = whole / n;
    state.counters["ui_block_max_ms"] = longest.wallMs;
    state.counters["ui_busy_max_ms"] = longest.cpuMs;
    state.counters["rows"] = rows;
    state.counters["first_dialog_first_rows_ms"] = firstEver;
}
BENCHMARK(BM_OpenTestList)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("warm")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The folder is shown (its list filling), then the operator types "/sub" behind it and deletes it
// again, one key every 60 ms; then the whole list comes back.
void BM_OpenTestTyping(benchmark::State& state) {
    Folder& folder = TheFolder();
    App app;
    app.app->settings().TestFolder = folder.path;
    UiBlock longest;
    double keystroke = 0, back = 0;
    for (auto _ : state) {
        TestListCache::shared()->clear();
        dlgOpenTest dialog(nullptr, *app.app);
        dialog.show();
        QLineEdit* edit = dialog.folderEdit()->lineEdit();
        QElapsedTimer clock;
        clock.start();
        auto type = [&](const std::function<void()>& key) {
            QElapsedTimer one;
            one.start();
            key();
            keystroke = std::max(keystroke, one.nsecsElapsed() / 1e6);
            const qint64 until = clock.elapsed() + 60;
            PumpUntil([&] { return clock.elapsed() >= until; }, &longest);
        };
        for (char c : std::string("/sub"))
            type([&] { edit->insert(QString(QChar(c))); });
        for (int i = 0; i < 4; ++i)
            type([&] { edit->backspace(); });
        QElapsedTimer last;
        last.start();
        PumpUntil([&] { return !dialog.listing(); }, &longest);
        back += last.nsecsElapsed() / 1e6;
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (dialog.pathCount() != kFiles) state.SkipWithError("the list is not whole");
    }
    state.counters["ui_block_max_ms"] = longest.wallMs;
    state.counters["ui_busy_max_ms"] = longest.cpuMs;
    state.counters["keystroke_max_ms"] = keystroke;
    state.counters["list_after_typing_ms"] = back / double(state.iterations());
}
BENCHMARK(BM_OpenTestTyping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

std::string BinFolder() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    buffer.resize(n > 0 ? std::size_t(n) : 0);
    return std::filesystem::path(buffer).parent_path().parent_path().string() + "/bin/";
}

// Opening a test whose report is newer than the test and the template: until the view painted.
// The report is made once by the real report tool (not timed), then the test is opened again.
void BM_OpenCachedReport(benchmark::State& state) {
    const bool large = state.range(0) != 0;
    App app;
    fixtures::TempDir dir;
    KORASettings& s = app.app->settings();
    s.InstallDir = BinFolder();
    s.ReportToolPath = BinFolder() + "tqReportExport";
    s.TempFolder = dir.file("Temp/");
    s.TestFolder = dir.path();
    const std::string test = dir.file(large ? "large.test" : "static.test");
    if (large) {
        std::filesystem::copy_file(TheFolder().path + "/T0.test", test);
    } else {
        fixtures::WriteFile(test,
                            fixtures::TestFileBuilder(7).image(fixtures::SampleStaticImage(24)).bytes());
    }
    const time_t now = std::time(nullptr);
    const timespec old[2] = {{now - 100, 0}, {now - 100, 0}};
    utimensat(AT_FDCWD, test.c_str(), old, 0);

    CMainFrame frame(*app.app);
    KORADocManager docs(frame, *app.app);
    frame.show();
    // The report, made once.
    frame.openDocument(QString::fromStdString(test));
    frame.mdiArea()->closeAllSubWindows();
    PumpUntil([&] { return frame.testWindows().isEmpty(); });
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!frame.openDocument(QString::fromStdString(test))) state.SkipWithError("not opened");
        auto* view = dynamic_cast<KORAView*>(frame.activeTestWindow());
        // Shown: the graph has painted, or the report's first page shows its text (QtPdf renders
        // pages on a thread of its own, so a first paint may still be an empty page).
        bool painted = false;
        struct Watch : QObject {
            bool* flag = nullptr;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) *flag = true;
                return false;
            }
        } watch;
        watch.flag = &painted;
        for (QWidget* w : view->findChildren<QWidget*>())
            w->installEventFilter(&watch);
        auto shown = [&] {
            if (!painted) return false;
            if (view->m_graphShown) return true;
            painted = false;
            const QImage image = view->m_viewer->view()->viewport()->grab().toImage();
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2) {
                    const QRgb c = image.pixel(x, y);
                    if (qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) < 60) return true;
                }
            return false;
        };
        PumpUntil(shown);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (view->m_viewer->m_documentId == 0) state.SkipWithError("report not shown");
        frame.mdiArea()->closeAllSubWindows();
        PumpUntil([&] { return frame.testWindows().isEmpty(); });
    }
}
BENCHMARK(BM_OpenCachedReport)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("large")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
