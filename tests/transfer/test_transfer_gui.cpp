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
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>

namespace {
class GuiTransfer : public ::testing::Test {
protected:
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
    void TearDown() override {
        device.reset();
        if (pty) pty->stop();
        EXPECT_EQ(std::system(("rm -rf " + folder).c_str()), 0);
    }
    void startUsb(SimOptions o) {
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
        settings.ExtraSerialPorts = path;
        device = std::make_unique<KORADevice>(settings);
        device->m_ttyClassDir = "/nonexistent";
        device->m_serial.m_baud = 0;
    }

    KORASettings settings;
    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<SimPty> pty;
    std::unique_ptr<KORADevice> device;
    std::string folder;
    RecordingSink sink;
};

TEST_F(GuiTransfer, TransferDialogShowsTheNumberAndByteCount) {
    startUsb(SimOptions{});
    const int number = sim->storedTests().front().number;
    CXferDlg dlg(nullptr, *device, settings);
    dlg.m_folder = QString::fromStdString(folder);
    dlg.transfer().m_numbers = {number};
    dlg.transfer().m_pauseMs = 0; // the simulator needs no breather between commands
    EXPECT_EQ(dlg.windowTitle(), "Transferring Test");
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(dlg.numberText(), QString::number(number));
    EXPECT_EQ(dlg.statusText(), QString("Transferred %1 bytes").arg(sim->transferData(number).size()));
    EXPECT_TRUE(TestTransfer::PathExists(folder + "/Test" + std::to_string(number) + ".test"));
    EXPECT_TRUE(sink.warnings.empty());
}

TEST_F(GuiTransfer, AbortButtonEndsTheSerialTransfer) {
    SimOptions o;
    o.faults.slowByteMs = 2;
    startSerial(o);
    CXferDlg dlg(nullptr, *device, settings);
    dlg.m_folder = QString::fromStdString(folder);
    dlg.transfer().m_numbers = {sim->storedTests().front().number};
    dlg.transfer().m_pauseMs = 0;
    QPushButton* abort = dlg.findChild<QPushButton*>();
    ASSERT_NE(abort, nullptr);
    EXPECT_EQ(abort->text(), "Abort");
    // The operator presses Abort once bytes are coming in.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dlg.statusText().startsWith("Transferred")) abort->click();
    });
    poll.start(50);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_EQ(dlg.transfer().m_aborted.load(), 1);
    ASSERT_FALSE(sink.warnings.empty());
    EXPECT_EQ(sink.warnings.back(), "Error reading data from device");
}

TEST_F(GuiTransfer, DirectoryDialogNeedsASelectionThenDownloads) {
    SimOptions o;
    o.numTests = 8;
    startUsb(o);
    ASSERT_TRUE(device->GetDirectory());
    CTestDlg dlg(nullptr, *device, settings);
    EXPECT_EQ(dlg.windowTitle(), "Device Directory");
    ASSERT_EQ(dlg.list()->topLevelItemCount(), device->m_dirCount);
    EXPECT_EQ(dlg.list()->topLevelItem(0)->text(0),
              QString("%1").arg(device->m_dir[0].number, 4, 10, QChar('0')));
    EXPECT_EQ(dlg.prefixEdit()->text(), "Test");

    dlg.onDownload();
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Please select test first"});
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    dlg.prefixEdit()->setText("Sub");
    dlg.list()->topLevelItem(6)->setSelected(true);
    dlg.list()->topLevelItem(2)->setSelected(true);
    dlg.m_prepareTransfer = [&](CXferDlg& x) {
        x.m_folder = QString::fromStdString(folder);
        x.transfer().m_pauseMs = 0;
    };
    dlg.onDownload();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::string first = "Sub" + std::to_string(device->m_dir[2].number) + ".test";
    EXPECT_EQ(dlg.m_fileName, first); // list order, not the order of selecting
    EXPECT_EQ(dlg.m_filePath, folder + "/" + first);
    EXPECT_TRUE(
        TestTransfer::PathExists(folder + "/Sub" + std::to_string(device->m_dir[6].number) + ".test"));
}

TEST_F(GuiTransfer, DeviceSearchDialogFindsTheInstrument) {
    startSerial(SimOptions{});
    settings.DeviceAutoDetect = 1;
    settings.ComPort = 5; // nothing there: the quick try fails and the search starts
    QWidget main;
    InstallDeviceSearchDialog(*device, &main, settings);
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* d = main.findChild<dlgDeviceDetect*>()) {
            shown = true;
            EXPECT_EQ(d->windowTitle(), "Please Wait");
        }
    });
    watch.start(1);
    ASSERT_TRUE(device->EnsureConnected(true));
    EXPECT_TRUE(shown);
    EXPECT_EQ(device->m_found, 1);
    EXPECT_EQ(settings.ComPort, 0);
    EXPECT_EQ(settings.USBEnabled, 0);
}
} // namespace
