// The main window's instrument commands against kora-sim on the in-memory USB link.
#include "AppSetupDlg.h"
#include "Commands.h"
#include "InstrumentHooks.h"
#include "KORAApp.h"
#include "KORADevice.h"
#include "MainFrame.h"
#include "RecordingSink.h"
#include "SimHid.h"
#include "SimInstrument.h"
#include "StartPage.h"
#include "TransferDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Member order matters here: device is built on the settings held by app, and it is declared later
// so that it is destroyed first.
struct InstrumentCommands : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<KORAApp> app;
    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<KORADevice> device;
    QTimer operatorHand; // answers the dialogs the commands show
    QMessageBox::StandardButton answer = QMessageBox::Cancel;

    void SetUp() override {
        app = std::make_unique<KORAApp>(
            std::make_unique<QSettings>(dir.path() + "/KORA.conf", QSettings::NativeFormat));
        app->LoadSettings(dir.path() + "/bin/");
        // The tests and the dry run log go into the temporary folder, which disappears with the
        // fixture.
        app->settings().TestFolder = (dir.path() + "/Tests").toStdString();
        QDir().mkpath(testFolder());
        // With detection off and USB on, the connection goes straight to the simulated HID device
        // and no port search starts.
        app->settings().DeviceAutoDetect = 0;
        app->settings().USBEnabled = 1;
        sim = std::make_shared<SimInstrument>(SimOptions{}, std::make_shared<ManualSimClock>());
        auto backend = std::make_unique<SimHidBackend>();
        backend->addDevice(sim);
        device = std::make_unique<KORADevice>(app->settings(), std::move(backend));
        // The test runs no event loop of its own, so a tick can fire only while a command's dialog
        // processes events.
        QObject::connect(&operatorHand, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                // Clicking waits for isFinished(), since a click during the transfer would
                // interfere with it.
                if (auto* x = qobject_cast<CXferDlg*>(w); x && x->isFinished()) x->button()->click();
                // button() returns null for a standard button the box does not have, so answer
                // must name one that the expected message boxes offer.
                if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(answer)->click();
            }
        });
        operatorHand.start(10);
    }
    void TearDown() override {
        dlgAppSetup::setPortNamer(nullptr); // it refers to this test's application object
    }
    QString testFolder() const { return QString::fromStdString(app->settings().TestFolder); }
};

TEST_F(InstrumentCommands, DryingRunLogOpensNothingAfterwards) {
    CMainFrame frame(*app);
    QStringList opened;
    // The opener only records the path and reports success, so no outside program starts and an
    // unwanted opening shows up in the list.
    frame.setDocumentOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    ConnectInstrument(frame, *app, *device);
    RecordingSink sink;

    // No log exists yet, so no overwrite question comes up and the preset Cancel does not stop
    // this first run.
    ASSERT_TRUE(frame.runCommand(ID_DRYINGRUN));
    const QString log = testFolder() + "/DryingRun.test";
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_TRUE(sink.warnings.empty());
    EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
    // The start page names the instrument, now and at the next start.
    EXPECT_EQ(app->lastInstrument().version, QString::fromStdString(sim->versionText()));
    EXPECT_EQ(app->lastInstrument().link, "USB");
    EXPECT_TRUE(frame.startPage()->instrumentText().startsWith(QString::fromStdString(sim->versionText())));

    // The file is there now: Cancel in the overwrite question downloads nothing and opens nothing.
    const auto commands = sim->commands().size();
    answer = QMessageBox::Cancel;
    ASSERT_TRUE(frame.runCommand(ID_DRYINGRUN));
    // An unchanged command count shows that the question comes before anything is sent to the
    // instrument.
    EXPECT_EQ(sim->commands().size(), commands);
    EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
}
} // namespace
