#include "InstrumentHooks.h"

#include "AppSetupDlg.h"
#include "Commands.h"
#include "KORAApp.h"
#include "KORADevice.h"
#include "MainFrame.h"
#include "Pump.h"
#include "RunEntry.h"
#include "SerialCom.h"
#include "TransferDialogs.h"

#include <memory>
#include <string>
#include <vector>

namespace {
// The waits of a transfer keep the window alive, so a second instrument command could start
// inside the first: one exchange with the instrument at a time.
template <typename Work> void RunExclusive(const std::shared_ptr<bool>& busy, Work work) {
    if (*busy) return;
    *busy = true;
    work();
    *busy = false;
}
} // namespace

void ConnectInstrument(CMainFrame& frame, KORAApp& app, KORADevice& device) {
    InstallQtPump();
    InstallDeviceSearchDialog(device, &frame, app.settings());
    device.m_serial.m_baud = 0; // the first serial connection detects the rate
    device.m_saveSettings = [&app] { app.SaveSettings(); };
    device.m_onVersion = [&frame, &app, &device](const std::string& version) {
        frame.setTitle(
            QString::fromStdString(KORADevice::AppendBanner(frame.title().toStdString(), version)));
        // The start page names the instrument last seen, also at the next start.
        app.setLastInstrument(QString::fromStdString(version),
                              device.UsingUsb() ? QStringLiteral("USB")
                                                : QString::fromStdString(device.m_serial.m_device));
        frame.updateCommandStates();
    };

    // Application Setup shows the device path of each serial port beside its "COM%d:" entry. The
    // list is read once per dialog, when it asks for the first entry.
    auto ports = std::make_shared<std::vector<std::string>>();
    dlgAppSetup::setPortNamer([&app, ports](int index) {
        if (index == 0) {
            ports->clear();
            CSerialCom::EnumerateComPorts(*ports, app.settings().ExtraSerialPorts);
        }
        return index < int(ports->size()) ? QString::fromStdString((*ports)[index]) : QString();
    });

    auto busy = std::make_shared<bool>(false);
    frame.setCommandHandler(ID_TEST_DOWNLOAD, [&frame, &app, &device, busy] {
        RunExclusive(busy, [&] {
            std::string firstFile;
            if (RunRetrieve(&frame, device, app.settings(), &firstFile) && frame.canOpenDocuments())
                frame.openDocument(QString::fromStdString(firstFile));
        });
    });
    frame.setCommandHandler(ID_TEST_RUN, [&frame, &app, &device, busy] {
        RunExclusive(busy, [&] {
            RunEntryContext c;
            c.parent = &frame;
            c.device = &device;
            c.settings = &app.settings();
            c.store = &app.store();
            c.pump = [] { PumpMessages(); };
            if (frame.canOpenDocuments())
                c.openDocument = [&frame](const QString& path) { return frame.openDocument(path); };
            RunEntry(c);
        });
    });
    // The log is stored as "DryingRun.test" in the test folder and not opened: the transfer dialog
    // says where it went.
    frame.setCommandHandler(ID_DRYINGRUN, [&frame, &app, &device, busy] {
        RunExclusive(busy, [&] { RunDryingLogDownload(&frame, device, app.settings()); });
    });
}
