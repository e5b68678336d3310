// The instrument dialogs, off screen, against kora-sim: the transfer dialog's status lines and
// Abort, the directory dialog's selection rules, the device search.
#include "KORADevice.h"
#include "LinkTestSupport.h"
#include "SimHid.h"
#include "SimInstrument.h"
#include "SimPty.h"
#include "TransferDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>

namespace {
// Drives the real dialogs against a simulated instrument, reached through a HID backend or a
// pseudo terminal. A test first calls startUsb or startSerial, which creates sim and device, and
// then builds its dialog on *device. Modal dialogs run their own event loop, so the tests act on
// them from timers and callbacks set up before the dialog opens.
class GuiTransfer : public ::testing::Test {
protected:
    // Qt keeps referring to argc and argv for as long as the application lives, so they are
    // static. An application that already exists is reused, since a process can have only one.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_transfer";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        InstallQtPump();
    }
    void SetUp() override {
        char tmpl[] = "/tmp/kora-guixfer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        settings.TestFolder = folder;
        settings.DeviceAutoDetect = 0;
    }
    // The device lets go of the line before the pseudo terminal behind it is stopped. The folder
    // goes last, when nothing writes to it any more.
    void TearDown() override {
        device.reset();
        if (pty) pty->stop();
        EXPECT_EQ(std::system(("rm -rf " + folder).c_str()), 0);
    }
    void startUsb(SimOptions o) {
        // The USB simulator is given a manual clock, unlike the serial one, which uses the
        // default.
        sim = std::make_shared<SimInstrument>(o, std::make_shared<ManualSimClock>());
        auto backend = std::make_unique<SimHidBackend>();
        backend->addDevice(sim);
        settings.USBEnabled = 1;
        device = std::make_unique<KORADevice>(settings, std::move(backend));
        device->m_ttyClassDir = "/nonexistent";
    }
    void startSerial(SimOptions o) {
        sim = std::make_shared<SimInstrument>(o);
        pty = std::make_unique<SimPty>(sim);
        const std::string path = pty->start();
        ASSERT_FALSE(path.empty());
        settings.USBEnabled = 0;
        // The pseudo terminal gets its path at run time, so the device has to be told of it
        // through the settings.
        settings.ExtraSerialPorts = path;
        device = std::make_unique<KORADevice>(settings);
        device->m_ttyClassDir = "/nonexistent";
        device->m_serial.m_baud = 0;
    }

    // Presses Close as the operator does once a transfer dialog shows where the files went.
    void closeFinishedTransfers() {
        // exec() does not return until the dialog closes, so a timer that runs inside its loop has
        // to do the clicking. The same button reads Abort during the transfer; checking
        // isFinished() keeps the click from aborting it. Call this before the dialog is opened.
        QObject::connect(&closer, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* x = qobject_cast<CXferDlg*>(w); x && x->isFinished() && x->isVisible())
                    x->button()->click();
        });
        closer.start(10);
    }

    QTimer closer;
    KORASettings settings;
    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<SimPty> pty;
    std::unique_ptr<KORADevice> device;
    std::string folder;
    RecordingSink sink;
};

TEST_F(GuiTransfer, TransferDialogShowsProgressAndAtTheEndWhereTheFilesWent) {
    startUsb(SimOptions{});
    // -1 stands for "not found yet". The reference picks one of the two variables by the kind of
    // test, and only the first test of each kind is kept.
    int staticTest = -1, recording = -1;
    for (const SimStoredTestInfo& t : sim->storedTests()) {
        int& first = t.dynamic ? recording : staticTest;
        if (first < 0) first = t.number;
    }
    ASSERT_GT(staticTest, 0);
    ASSERT_GT(recording, 0);
    CXferDlg dlg(nullptr, *device, settings);
    dlg.m_folder = QString::fromStdString(folder);
    dlg.transfer().m_numbers = {staticTest, recording};
    dlg.transfer().m_pauseMs = 0; // the simulator needs no breather between commands
    EXPECT_EQ(dlg.windowTitle(), "Transferring Test");
    QFont bold = dlg.font();
    bold.setBold(true);
    EXPECT_GE(dlg.minimumWidth(), QFontMetrics(bold).horizontalAdvance(dlg.windowTitle()) + 100)
        << "room for the caption beside the title bar's buttons";

    // What the bar shows while each test arrives: the image's size for the static test, a busy bar
    // for the recording, whose header does not say how long it is.
    struct Seen {
        QString number, counter;
        int maximum, value;
    };
    std::vector<Seen> seen;
    // The dialog's own handler is what moves the bar, so it is kept and called first. Replacing it
    // outright would leave nothing to observe, and reading before it ran would give the previous
    // state.
    const auto dialogsOwn = dlg.transfer().onProgress;
    dlg.transfer().onProgress = [&] {
        dialogsOwn();
        // Calls made before the first byte of a test are skipped.
        if (dlg.transfer().m_received > 0)
            seen.push_back({QString::fromStdString(dlg.transfer().m_numberText), dlg.counterText(),
                            dlg.progressBar()->maximum(), dlg.progressBar()->value()});
    };
    closeFinishedTransfers();
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(sink.warnings.empty());

    // The bar counts the 8 bytes of the end mark too, whereas the status line below gives the size
    // of the data without them.
    const int staticTotal = int(sim->transferData(staticTest).size() + 8); // with the end mark
    bool staticShown = false, busyShown = false;
    for (const Seen& s : seen) {
        if (s.number == QString::number(staticTest)) {
            EXPECT_EQ(s.counter, "Test 1 of 2");
            EXPECT_NE(s.maximum, 0);
            staticShown = staticShown || (s.maximum == staticTotal && s.value > 0);
        } else {
            // Qt shows a busy bar when minimum and maximum are both 0, so a maximum of 0 is what
            // tells it apart.
            busyShown = busyShown || s.maximum == 0;
        }
    }
    EXPECT_TRUE(staticShown);
    EXPECT_TRUE(busyShown);

    EXPECT_EQ(dlg.numberText(), QString::number(recording));
    EXPECT_EQ(dlg.counterText(), "Test 2 of 2");
    EXPECT_EQ(dlg.statusText(), QString("Transferred %1 bytes").arg(sim->transferData(recording).size()));
    EXPECT_TRUE(dlg.rateText().endsWith(" kB/s")) << dlg.rateText().toStdString();
    // The bar is busy while the recording arrives, but ends up full.
    EXPECT_EQ(dlg.progressBar()->value(), dlg.progressBar()->maximum());
    const QString a = QString("Test%1.test").arg(staticTest), b = QString("Test%1.test").arg(recording);
    EXPECT_EQ(dlg.noteText(),
              QString("Saved 2 files in\n%1:\n%2, %3").arg(QString::fromStdString(folder), a, b));
    EXPECT_EQ(dlg.button()->text(), "Close");
    EXPECT_TRUE(TestTransfer::PathExists(folder + "/" + b.toStdString()));
}

TEST_F(GuiTransfer, AbortButtonEndsTheSerialTransfer) {
    SimOptions o;
    // Slow bytes keep the transfer going long enough for the 5 ms poll below to catch it under
    // way.
    o.faults.slowByteMs = 2;
    startSerial(o);
    CXferDlg dlg(nullptr, *device, settings);
    dlg.m_folder = QString::fromStdString(folder);
    dlg.transfer().m_numbers = {sim->storedTests().front().number};
    dlg.transfer().m_pauseMs = 0;
    QPushButton* abort = dlg.findChild<QPushButton*>();
    ASSERT_NE(abort, nullptr);
    EXPECT_EQ(abort->text(), "Abort");
    device->m_serial.m_bulkWindowMs = 300; // the silence that ends the wait (4 s on a real line)
    // The operator presses Abort once bytes are coming in; the dialog then shows that it waits for
    // the instrument to stop sending, with a busy bar, and how to give up.
    bool sawWaiting = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Pressed once only: a second press during the wait would give up waiting, and the test
        // wants the wait to run to its end.
        if (dlg.statusText().startsWith("Transferred") && !dlg.transfer().m_aborted) abort->click();
        if (dlg.statusText().startsWith("Waiting for the device to finish sending")) {
            sawWaiting = true;
            EXPECT_EQ(dlg.noteText(), "Press Abort again to stop waiting.");
            EXPECT_EQ(dlg.progressBar()->maximum(), 0);
        }
    });
    poll.start(5);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected); // nothing written: it closes at once
    EXPECT_EQ(dlg.transfer().m_aborted.load(), 1);
    EXPECT_TRUE(sawWaiting);
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Error reading data from device"});
}

TEST_F(GuiTransfer, DirectoryDialogNeedsASelectionThenDownloads) {
    SimOptions o;
    o.numTests = 8;
    startUsb(o);
    ASSERT_TRUE(device->GetDirectory());
    CTestDlg dlg(nullptr, *device, settings);
    EXPECT_EQ(dlg.windowTitle(), "Device Directory");
    ASSERT_EQ(dlg.list()->topLevelItemCount(), device->m_dirCount);
    // Numbers are shown with at least four digits, so 7 appears as 0007.
    EXPECT_EQ(dlg.list()->topLevelItem(0)->text(0),
              QString("%1").arg(device->m_dir[0].number, 4, 10, QChar('0')));
    EXPECT_EQ(dlg.prefixEdit()->text(), "Test");

    // With nothing selected the download must warn and leave the dialog open, so the result is not
    // yet Accepted.
    dlg.onDownload();
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Please select test first"});
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    // Row 6 is selected before row 2 on purpose, so that the check on the file name can tell list
    // order from selection order.
    dlg.list()->topLevelItem(6)->setSelected(true);
    dlg.list()->topLevelItem(2)->setSelected(true);
    dlg.prefixEdit()->setText("../x"); // would leave the chosen folder
    dlg.onDownload();
    EXPECT_EQ(sink.warnings.back(), "The file prefix ../x must not contain '/'");
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    dlg.prefixEdit()->setText("Sub");
    // onDownload creates the transfer dialog itself, so this callback is where the test can set
    // the folder and pause before the transfer starts.
    dlg.m_prepareTransfer = [&](CXferDlg& x) {
        x.m_folder = QString::fromStdString(folder);
        x.transfer().m_pauseMs = 0;
    };
    // Has to run before onDownload, which comes back only after the transfer dialog has been
    // closed.
    closeFinishedTransfers();
    dlg.onDownload();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::string first = "Sub" + std::to_string(device->m_dir[2].number) + ".test";
    EXPECT_EQ(dlg.m_fileName, first); // list order, not the order of selecting
    EXPECT_EQ(dlg.m_filePath, folder + "/" + first);
    EXPECT_TRUE(
        TestTransfer::PathExists(folder + "/Sub" + std::to_string(device->m_dir[6].number) + ".test"));
}

TEST_F(GuiTransfer, DirectoryColumnsFitTheirContentsAndAllAreInView) {
    SimOptions o;
    o.model = "DRX-403";
    o.numTests = 12;
    startUsb(o);
    ASSERT_TRUE(device->GetDirectory());
    CTestDlg dlg(nullptr, *device, settings);
    // Column widths and the viewport are only meaningful once the dialog has been shown and its
    // pending events are handled.
    dlg.show();
    QCoreApplication::processEvents();
    QTreeWidget* list = dlg.list();
    const QFontMetrics metrics(list->font());
    for (int c = 0; c < list->columnCount(); ++c) {
        SCOPED_TRACE(list->headerItem()->text(c).toStdString());
        // The heading counts as well as the cells. If the widest text takes 80 pixels, a column of
        // 80 to 140 is accepted.
        int widest = metrics.horizontalAdvance(list->headerItem()->text(c));
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            widest = std::max(widest, metrics.horizontalAdvance(list->topLevelItem(r)->text(c)));
        EXPECT_GE(list->columnWidth(c), widest);
        EXPECT_LE(list->columnWidth(c), widest + 60) << "no more than a margin wider than its text";
    }
    const QHeaderView* header = list->header();
    // The right edge of column 5 is its position in the viewport plus its width; it must not lie
    // beyond the visible area.
    EXPECT_LE(header->sectionViewportPosition(5) + header->sectionSize(5), list->viewport()->width())
        << "Circuit is in view without scrolling";
}

TEST_F(GuiTransfer, DeviceSearchDialogFindsTheInstrument) {
    startSerial(SimOptions{});
    settings.DeviceAutoDetect = 1;
    settings.ComPort = 5; // nothing there: the quick try fails and the search starts
    // Never shown; it is the parent under which the search dialog can be found.
    QWidget main;
    InstallDeviceSearchDialog(*device, &main, settings);
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The dialog is looked for while EnsureConnected runs, hence the 1 ms timer and the flag
        // that is checked afterwards.
        if (auto* d = main.findChild<dlgDeviceDetect*>()) {
            shown = true;
            EXPECT_EQ(d->windowTitle(), "Please Wait");
        }
    });
    watch.start(1);
    ASSERT_TRUE(device->EnsureConnected(true));
    EXPECT_TRUE(shown);
    EXPECT_EQ(device->m_found, 1);
    // The search writes its result back into the settings: the port number 5 that didn't work has
    // been replaced.
    EXPECT_EQ(settings.ComPort, 0);
    EXPECT_EQ(settings.USBEnabled, 0);
}
} // namespace
