// kora-gui: the KORA desktop program.
#include "HidapiBackend.h"
#include "InstrumentHooks.h"
#include "KORAApp.h"
#include "KORADevice.h"
#include "MainFrame.h"
#include "Shell.h"
#ifdef KORA_HAVE_DOCUMENTS
#include "DocManager.h"
#endif

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const char* const kUsage = "Usage: kora-gui [OPTION] [--] [TEST-FILE]\n"
                           "Starts the KORA desktop program and opens TEST-FILE when one is named.\n"
                           "\n"
                           "  -h, --help     show this text and exit\n"
                           "  -v, --version  show the program version and exit\n";

// The end of the desktop session (SIGTERM, SIGHUP) or Ctrl+C closes the main window the normal
// way, so that the settings are stored as at Exit.
int g_signalPipe[2] = {-1, -1};

void OnQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

bool Is(const char* arg, const char* shortName, const char* longName) {
    return std::strcmp(arg, shortName) == 0 || std::strcmp(arg, longName) == 0;
}
} // namespace

int main(int argc, char** argv) {
    const std::string version = KORASettings{}.AppVersion;
    // Answered before anything needs a display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (Is(argv[i], "-v", "--version")) {
            std::printf("KORA %s\n", version.c_str());
            return 0;
        }
        if (Is(argv[i], "-h", "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }

    QApplication qapp(argc, argv); // takes Qt's own options (-platform ...) out of argv
    // QApplication adopts the user's locale; the program's texts (resistances, dates in test
    // files and reports) are written in the C forms the instruments and the formats use.
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
    QApplication::setOrganizationName(KORAApp::kOrganisation);
    QApplication::setApplicationName(KORAApp::kApplication);
    QApplication::setApplicationVersion(QString::fromStdString(version));

    QString testFile;
    bool options = true; // "--" ends them, so that a file name may begin with '-'
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
            continue;
        }
        if (options && argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "kora-gui: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
        if (!testFile.isEmpty()) {
            std::fprintf(stderr, "kora-gui: only one test file can be named\n%s", kUsage);
            return 2;
        }
        testFile = QString::fromLocal8Bit(argv[i]);
    }

    GuiMessageSink messages;
    SetMessageSink(&messages);

    KORAApp app;
    app.LoadSettings();
    CMainFrame frame(app);
    KORADevice device(app.settings(), std::make_unique<HidapiBackend>());
    ConnectInstrument(frame, app, device);

#ifdef KORA_HAVE_DOCUMENTS
    new KORADocManager(frame, app); // owned by the frame
#endif
    // The file named on the command line opens once the window is up (its report may be built
    // behind the wait dialog).
    if (!testFile.isEmpty()) {
        QTimer::singleShot(0, &frame, [&frame, testFile] {
            if (frame.canOpenDocuments())
                frame.openDocument(testFile);
            else
                std::fprintf(stderr,
                             "kora-gui: opening test files is not available in this version yet: %s\n",
                             testFile.toLocal8Bit().constData());
        });
    }
    std::unique_ptr<QSocketNotifier> quitNotifier;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        quitNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, &frame, [&frame] {
            char byte = 0;
            [[maybe_unused]] const ssize_t n = read(g_signalPipe[0], &byte, 1);
            frame.close();
        });
        struct sigaction action {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaction(signal, &action, nullptr);
    }

    frame.show();
    const int rc = qapp.exec();

    if (!app.SaveSettings()) std::fprintf(stderr, "kora-gui: %s\n", app.error().toLocal8Bit().constData());
    SetMessageSink(nullptr);
    return rc;
}
