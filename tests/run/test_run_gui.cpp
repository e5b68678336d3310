// The run dialogs off screen: the set-up dialogs' enable rules and checks, and the run dialogs
// against kora-sim on a pseudo-terminal (its time running faster) from Start to Save.
#include "DegaussTestDlg.h"
#include "DynamicTestDlg.h"
#include "KORADevice.h"
#include "KORATest.h"
#include "Pump.h"
#include "RecordingSink.h"
#include "RunEntry.h"
#include "RunTestDlg.h"
#include "RunWidgets.h"
#include "SetupDialogs.h"
#include "SimInstrument.h"
#include "SimPty.h"
#include "TransferDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

namespace {
// Waits for a condition while the window events go on; false after ms milliseconds.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    // done() is tested before the clock, so a condition that already holds succeeds even with ms
    // at 0. The time limit is looked at between passes, so a slow event handler can stretch the
    // wait beyond it.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Answers the next modal box (message box or dialog) with its default button, noting its text.
void AnswerNextBox(QString* text = nullptr, QMessageBox::StandardButton button = QMessageBox::NoButton) {
    // Call this before the code that opens the box: a modal box blocks its caller, and the queued
    // call then runs inside the box's own event loop. text must outlive that call.
    QTimer::singleShot(0, [text, button] {
        QWidget* w = QApplication::activeModalWidget();
        // No box is up yet, so it queues itself again. It goes on until one appears, so a call
        // whose box never comes would answer a later one.
        if (!w) return AnswerNextBox(text, button);
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (text) *text = box->text();
            // A box without a default button gives null here and is accepted instead.
            QAbstractButton* b = button != QMessageBox::NoButton ? box->button(button) : box->defaultButton();
            if (b)
                b->click();
            else
                box->accept();
        } else if (auto* d = qobject_cast<QDialog*>(w)) {
            d->accept();
        }
    });
}

// Fills the device's model flags from a version string, so the set-up dialogs can be tried with no
// instrument connected. rfind(x, 0) == 0 means "starts with x".
struct Model {
    KORASettings settings;
    // settings comes first because the device is built from it.
    KORADevice device{settings};
    explicit Model(const std::string& version) {
        device.m_isHPZ = version.rfind("HPZ", 0) == 0;
        device.m_isDRX = version.rfind("DRX-", 0) == 0;
        // A DRX counts as a KORA too, so code that tells them apart has to look at m_isDRX: DRX-20
        // sets m_isDRX, m_isKORA and m_isDRX20.
        device.m_isKORA = version.rfind("KORA", 0) == 0 || device.m_isDRX;
        device.m_isDRX403 = version == "DRX-403";
        device.m_isDRX20 = version == "DRX-20";
        // Names not listed get 40: KORA-40 and DRX-403 both fall through to it.
        device.m_maxCurrent = version == "HPZ10P" || version == "KORA-10" ? 10
                              : version == "DRX-20"                       ? 20
                                                                          : 40;
    }
};

class RunGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and needs argv for its whole life, so these are
        // static and outlast this function.
        static int argc = 1;
        static char name[] = "test_run_gui";
        static char* argv[] = {name, nullptr};
        // This runs again for the suite derived from this one, and Qt allows one application
        // object at a time, so an existing one is kept.
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
};
} // namespace

TEST_F(RunGui, TestSelectFollowsTheInstrumentAndTheChoices) {
    Model hpz("HPZ10P");
    dlgTestSelect h(nullptr, hpz.device, {});
    // The dialog is never shown, so isVisible() would be false for its children whatever the
    // rules; isHidden() tells whether this one was hidden itself.
    EXPECT_TRUE(h.m_channels[2]->isHidden());
    EXPECT_TRUE(h.m_kind[kDynamicResistance]->isHidden());
    EXPECT_TRUE(h.m_kind[kDemagnetise]->isHidden());

    Model kora("KORA-10");
    const RunKindsAvailable all{true, true};
    dlgTestSelect k(nullptr, kora.device, all);
    EXPECT_FALSE(k.m_kind[kDynamicResistance]->isHidden());
    EXPECT_TRUE(k.m_kind[kDynamicResistance]->isEnabled());
    EXPECT_TRUE(k.m_kind[kDemagnetise]->isHidden());
    EXPECT_TRUE(k.m_channels[2]->isEnabled());
    EXPECT_FALSE(k.m_steps->isEnabled());
    k.m_kind[kRegulatorResistance]->click();
    // Regulator resistance brings the step fields; the lower step count stays off until the custom
    // box is ticked as well.
    EXPECT_TRUE(k.m_steps->isEnabled() && k.m_neutral->isEnabled() && k.m_customLower->isEnabled());
    EXPECT_FALSE(k.m_lowerSteps->isEnabled());
    k.m_customLower->click();
    EXPECT_TRUE(k.m_lowerSteps->isEnabled());
    k.m_steps->setValue(16);
    k.m_lowerSteps->setValue(10);
    k.m_neutral->setCurrentIndex(1);
    // accept() copies the fields to m_choice, which the checks below read.
    k.accept();
    EXPECT_EQ(k.m_choice.testKind, kRegulatorResistance);
    EXPECT_EQ(k.m_choice.steps, 16);
    EXPECT_EQ(k.m_choice.lowerSteps, 10);
    EXPECT_EQ(k.m_choice.neutralChoice, 1);

    Model drx("DRX-403");
    dlgTestSelect d(nullptr, drx.device, all);
    EXPECT_TRUE(d.m_channels[2]->isHidden());
    EXPECT_FALSE(d.m_kind[kDemagnetise]->isHidden());
    EXPECT_TRUE(d.m_kind[kDemagnetise]->isEnabled());
    EXPECT_FALSE(d.m_degauss->isEnabled());
    d.m_kind[kDemagnetise]->click();
    EXPECT_TRUE(d.m_degauss->isEnabled());
    d.m_kind[kDynamicResistance]->click();
    // Leaving Demagnetise turns its field off again. A false or-expression asserts that both sides
    // are off.
    EXPECT_FALSE(d.m_channels[0]->isEnabled() || d.m_degauss->isEnabled());
}

TEST_F(RunGui, TestCurrentRulesAndChecks) {
    Model hpz("HPZ10P");
    dlgTestCurrent h(nullptr, hpz.device, false);
    // An HPZ10P leaves no current to choose: each of the radio buttons is off.
    for (QRadioButton* r : h.m_current)
        EXPECT_FALSE(r->isEnabled()) << r->text().toStdString();

    Model drx("DRX-20");
    dlgTestCurrent d(nullptr, drx.device, false);
    EXPECT_FALSE(d.m_current[3]->isEnabled()); // 40 A above a DRX-20's 20 A
    EXPECT_FALSE(d.m_minutes->isEnabled());
    d.m_timed->click();
    EXPECT_TRUE(d.m_minutes->isEnabled() && d.m_interval->isEnabled());
    d.m_minutes->setText("91");
    QString said;
    // Queued first, because accept() doesn't return until its message box is answered.
    AnswerNextBox(&said);
    d.accept();
    EXPECT_EQ(said, "Please enter a range from 1 to 90 minutes");
    EXPECT_EQ(d.result(), 0); // still open
    // 90 is the top of the range and passes, while 91 was refused. Entry 4 opens the field for a
    // typed current, where 25 is above the model's 20 A and 20 itself is accepted.
    d.m_minutes->setText("90");
    d.m_current[4]->click();
    EXPECT_TRUE(d.m_customAmps->isEnabled());
    d.m_customAmps->setText("25");
    AnswerNextBox(&said);
    d.accept();
    EXPECT_EQ(said, "DRX-20/DRX-203 is limited to 20 AMPs");
    d.m_customAmps->setText("20");
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.resultMinutes(), 90);
    EXPECT_EQ(d.m_choice.customAmps, 20);

    // For a regulator test, the last argument, neither the manual nor the timed duration can be
    // picked.
    dlgTestCurrent regulator(nullptr, drx.device, true);
    EXPECT_FALSE(regulator.m_manual->isEnabled() || regulator.m_timed->isEnabled());
}

TEST_F(RunGui, Drx403ConnectionsAndTapList) {
    // Of the two flags after the parent, the first is set for a timed run and rules out
    // connections 1 to 5. The second is clear for a regulator run, which loses 4 and 5 but keeps
    // 3.
    dlgDRX403 timed(nullptr, true, true);
    for (int i = 1; i < 6; ++i)
        EXPECT_FALSE(timed.m_connection[std::size_t(i)]->isEnabled()) << i;
    dlgDRX403 regulator(nullptr, false, false);
    EXPECT_TRUE(regulator.m_connection[3]->isEnabled());
    EXPECT_FALSE(regulator.m_connection[4]->isEnabled() || regulator.m_connection[5]->isEnabled());
    dlgDRX403 manual(nullptr, false, true);
    EXPECT_TRUE(manual.m_tap->isEnabled());
    manual.m_connection[1]->click();
    EXPECT_FALSE(manual.m_tap->isEnabled());
    // setCurrentIndex() works on a disabled list too, and accept() still takes its text although
    // connection 1 has switched the list off.
    manual.m_tap->setCurrentIndex(3);
    manual.accept();
    EXPECT_EQ(manual.m_choice.connection, 1);
    EXPECT_EQ(manual.m_tapText, "H/X1 - H/X3");
}

namespace {
class RunDialogOnSim : public RunGui {
protected:
    // Brings up a simulated instrument and a device set to talk to it. The order matters: the
    // simulator gets its pseudo-terminal first, then the settings name that port, then the device
    // looks it up. speed is how many instrument seconds pass in one real second.
    void start(const std::string& model, double speed = 20.0) {
        SimOptions o;
        o.model = model;
        sim = std::make_shared<SimInstrument>(o, std::make_shared<SteadySimClock>(speed));
        pty = std::make_unique<SimPty>(sim);
        link = dir.path().toStdString() + "/instrument";
        ASSERT_FALSE(pty->start(link).empty()) << pty->error();
        settings.USBEnabled = 0;
        settings.DeviceAutoDetect = 0;
        settings.ExtraSerialPorts = link;
        settings.TestFolder = dir.path().toStdString();
        device = std::make_unique<KORADevice>(settings);
        device->m_ttyClassDir = "/nonexistent";
        // The line speed has to match the simulator's own.
        device->m_serial.m_baud = o.baud;
        std::vector<std::string> ports;
        device->SerialDevicePath(&ports);
        // The device fills the port list, and ComPort is an index into it. The simulator's link is
        // taken to be the last entry, so with n ports the index is n - 1.
        settings.ComPort = int(ports.size()) - 1;
        // The remembered values go to a file in the temporary folder, so a test neither sees nor
        // changes those of the user or of another test.
        store = std::make_unique<QSettings>(dir.path() + "/kora.conf", QSettings::IniFormat);
    }
    void TearDown() override {
        // The device goes first, so that it is done with the terminal while the other end still
        // exists. pty is null when start() was not reached.
        device.reset();
        if (pty) pty->stop();
    }
    // Declared first and so destroyed last: store writes its file into this folder, at the latest
    // when it is destroyed.
    QTemporaryDir dir;
    KORASettings settings;
    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<SimPty> pty;
    std::string link;
    std::unique_ptr<KORADevice> device;
    std::unique_ptr<QSettings> store;
    RecordingSink sink;
};
} // namespace

TEST_F(RunDialogOnSim, ManualRunFromStartToSave) {
    start("KORA-40");
    // Has to be stored before the dialog is set up, because the company field of the header is
    // filled from it.
    store->setValue("Settings/Company", "Talvoric Power");
    StaticRunParams p;
    p.typeText = "V1/V2";
    // Choice 2 is the one the description below shows as 10 AMPS.
    p.currentChoice = 2;
    dlgRunTest dlg(nullptr, *device, settings, *store, p);
    ASSERT_TRUE(dlg.prepare());
    EXPECT_EQ(dlg.findChild<QLineEdit*>("header_Company")->text(), "Talvoric Power");
    EXPECT_EQ(dlg.temperatureEdit(StaticTestRun::kTsCelsius)->text(), "75.00");
    EXPECT_EQ(dlg.description()->text(), "Static Resistance, Current: 10 AMPS\nDuration: Manual");
    EXPECT_EQ(dlg.table()->headerItem()->text(9), "R3s");
    EXPECT_EQ(dlg.pane("status")->text(), "\n*** PRESS START TO BEGIN ***");
    EXPECT_GT(dlg.pane("R1")->font().pointSizeF(), dlg.font().pointSizeF() * 1.9);
    dlg.show();
    auto enabled = [&](const char* name) { return dlg.button(name)->isEnabled(); };
    EXPECT_TRUE(enabled("start"));
    EXPECT_FALSE(enabled("accept") || enabled("stop") || enabled("raise") || enabled("save") ||
                 enabled("repeat"));

    dlg.button("start")->click();
    ASSERT_TRUE(WaitFor([&] { return enabled("accept"); })); // the first value arrived
    EXPECT_TRUE(enabled("stop") && enabled("raise") && enabled("lower"));
    EXPECT_FALSE(enabled("start") || enabled("save"));
    EXPECT_NE(dlg.pane("R1")->text().indexOf("R1 = "), -1);
    for (int i = 0; i < 3; ++i) {
        // The count is taken before the click and the new row awaited before the next one. The
        // table starts with one empty row, so the three passes take it from 1 row to 4: readings
        // at 0 to 2 and the empty row at 3.
        const int rows = dlg.table()->topLevelItemCount();
        dlg.button("accept")->click();
        ASSERT_TRUE(WaitFor([&] { return dlg.table()->topLevelItemCount() == rows + 1; }));
    }
    EXPECT_EQ(dlg.table()->topLevelItem(2)->text(0), "3");
    EXPECT_TRUE(dlg.table()->topLevelItem(3)->isSelected()); // the empty row for the next reading
    dlg.button("stop")->click();
    // Save comes on some time after the click on Stop, so it has to be awaited.
    ASSERT_TRUE(WaitFor([&] { return enabled("save"); }));
    EXPECT_TRUE(enabled("repeat") && enabled("start"));
    EXPECT_FALSE(sim->running());

    // A save that fails keeps the dialog open with its readings.
    dlg.chooseSavePath = [&] { return dir.path() + "/missing/T.tst-kora"; };
    // The folder "missing" doesn't exist, so the file can't be made. chooseSavePath takes the
    // place of a file chooser, which would wait for an operator.
    dlg.button("save")->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(sink.warnings.size(), 1u);
    EXPECT_EQ(dlg.run().ReadingCount(), 3);

    const QString path = dir.path() + "/T1.tst-kora";
    dlg.chooseSavePath = [&] { return path; };
    dlg.button("save")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.savedPath(), path);
    struct stat st {};
    EXPECT_EQ(stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(store->value("Settings/Company").toString(), "Talvoric Power");

    // Without a document layer the operator is told where the test went.
    RunEntryContext c;
    c.settings = &settings;
    QString said;
    AnswerNextBox(&said);
    FinishSavedTest(c, path);
    EXPECT_TRUE(said.startsWith("The test was saved as\n" + path)) << said.toStdString();
    // The XML is named after the test: T1.tst-kora gives Xml/T1.xml.
    EXPECT_NE(said.indexOf("Xml/T1.xml"), -1) << said.toStdString();
}

TEST_F(RunDialogOnSim, ExitWithUnsavedReadingsAsks) {
    start("HPZ10P");
    StaticRunParams p;
    p.typeText = "V1 ONLY";
    dlgRunTest dlg(nullptr, *device, settings, *store, p);
    ASSERT_TRUE(dlg.prepare());
    dlg.show();
    EXPECT_TRUE(dlg.button("raise")->isHidden()); // an HPZ meter drives no tap changer
    EXPECT_EQ(dlg.table()->columnCount(), 8);
    dlg.button("start")->click();
    ASSERT_TRUE(WaitFor([&] { return dlg.button("accept")->isEnabled(); }));
    dlg.button("accept")->click();
    // One reading plus the empty row for the next.
    ASSERT_TRUE(WaitFor([&] { return dlg.table()->topLevelItemCount() == 2; }));
    QString said;
    AnswerNextBox(&said, QMessageBox::No);
    // The click returns after the box is answered, so said is already filled on the next line.
    dlg.button("exit")->click();
    EXPECT_EQ(said, "Exit test without saving ?");
    EXPECT_TRUE(dlg.isVisible());
    // The run ends even though the answer was No: the readings stay on screen, but measuring
    // doesn't go on.
    EXPECT_TRUE(WaitFor([&] { return !sim->running(); })); // Exit stopped the instrument (escape byte)
    // Escape asks the same; Yes closes.
    AnswerNextBox(&said, QMessageBox::Yes);
    // QDialog turns the Escape key into reject(), so calling it takes the same path.
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

namespace {
// Presses Close as the operator does once a transfer dialog shows where the files went.
struct TransferCloser {
    // Save doesn't return until the transfer dialog is closed, so the press has to come from a
    // timer that fires meanwhile. isFinished() keeps it from cutting a running transfer short. The
    // object has to stay alive across the Save.
    TransferCloser() {
        QObject::connect(&timer, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* x = qobject_cast<CXferDlg*>(w); x && x->isFinished() && x->isVisible())
                    x->button()->click();
        });
        timer.start(10);
    }
    QTimer timer;
};
} // namespace

TEST_F(RunDialogOnSim, DynamicRunFromStartToSave) {
    start("KORA-40", 40.0); // the instrument's 120 s recording ends after 3 s
    device->m_serial.m_bulkWindowMs = 500;
    store->setValue("Settings/Company", "Talvoric Power");
    dlgDynamicTest dlg(nullptr, *device, settings, *store);
    ASSERT_TRUE(dlg.prepare());
    EXPECT_EQ(dlg.windowTitle(), "Dynamic Test");
    EXPECT_EQ(dlg.currentList()->itemText(1), "40 AMPS");
    EXPECT_EQ(dlg.lengthList()->count(), 5);
    EXPECT_EQ(dlg.onTime()->text(), "1");
    EXPECT_EQ(dlg.offTime()->text(), "4");
    EXPECT_EQ(dlg.pane("status")->text(), "\n*** PRESS START TO BEGIN ***");
    EXPECT_EQ(dlg.button("start")->toolTip(), "Start the test");
    EXPECT_EQ(dlg.button("capture")->toolTip(), "Start the test");
    EXPECT_EQ(dlg.button("stop")->toolTip(), "Stop Test");
    dlg.show();
    auto enabled = [&](const char* name) { return dlg.button(name)->isEnabled(); };
    // No tap control: the modes and times are off; Automatic brings the times.
    EXPECT_TRUE(enabled("start") && dlg.lengthList()->isEnabled());
    EXPECT_FALSE(enabled("stop") || enabled("capture") || enabled("save") || enabled("raiseLower"));
    EXPECT_FALSE(dlg.tapMode(0)->isEnabled() || dlg.onTime()->isEnabled());
    // Tap control enables the modes, and the mode decides about the times: 2 uses the on and off
    // times, 1 doesn't.
    dlg.tapControl(1)->click();
    EXPECT_TRUE(dlg.tapMode(2)->isEnabled());
    dlg.tapMode(2)->click();
    EXPECT_TRUE(dlg.onTime()->isEnabled());
    dlg.tapMode(1)->click(); // momentary raise
    EXPECT_FALSE(dlg.onTime()->isEnabled());

    dlg.button("start")->click();
    EXPECT_TRUE(enabled("stop"));
    EXPECT_FALSE(enabled("start") || enabled("save"));
    ASSERT_TRUE(WaitFor([&] { return enabled("raiseLower"); })); // READY
    EXPECT_FALSE(enabled("capture"));                            // momentary: the button begins the capture
    EXPECT_EQ(dlg.pane("status")->text(), "\n   *** READY PRESS RAISE/LOWER BUTTON TO START ***");
    EXPECT_TRUE(dlg.pane("current")->text().startsWith("I="));
    // The press and the release are emitted by hand, without the clicked signal that click() would
    // add.
    emit dlg.button("raiseLower")->pressed();
    emit dlg.button("raiseLower")->released();
    // The countdown shows that the capture has begun; Save coming on afterwards shows that it has
    // ended.
    ASSERT_TRUE(WaitFor([&] { return dlg.pane("status")->text().startsWith("\nTime Left:"); }));
    ASSERT_TRUE(WaitFor([&] { return enabled("save"); })); // the instrument's DONE
    EXPECT_TRUE(enabled("start"));
    EXPECT_FALSE(enabled("stop") || enabled("raiseLower"));
    // The log is copied before the first Save, so the counts cover the run alone and not the
    // download.
    const std::vector<std::string> sent = sim->commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "U"), 1); // sent once, not repeated
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "O"), 1);

    // A download that fails keeps the dialog open with nothing opened; a second Save works.
    const QString path = dir.path() + "/D1.tst-kora";
    dlg.chooseSavePath = [&] { return path; };
    SimFaults silentTransfer;
    // The simulator now leaves the command r unanswered, which makes the download fail.
    silentTransfer.noReply = "r";
    sim->setFaults(silentTransfer);
    // No TransferCloser is alive yet, so this Save has to return by itself after the failure.
    dlg.button("save")->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.savedPath().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(sink.warnings.empty());
    sim->setFaults({});
    TransferCloser closer;
    dlg.button("save")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.savedPath(), path);
    KORATest test;
    ASSERT_TRUE(test.LoadFromFile(path.toStdString()));
    EXPECT_TRUE(test.IsDynamic());
    // "Talvoric Power" is 14 characters long; whatever follows it in the field as read back is
    // left out of the comparison.
    EXPECT_EQ(test.m_company.substr(0, 14), "Talvoric Power");
}

TEST_F(RunDialogOnSim, DynamicDialogByInstrument) {
    start("DRX-20");
    dlgDynamicTest drx(nullptr, *device, settings, *store);
    ASSERT_TRUE(drx.prepare());
    // A DRX leaves neither the length nor the current of the recording to choose.
    EXPECT_FALSE(drx.lengthList()->isEnabled() || drx.currentList()->isEnabled());
    TearDown();
    start("HPZ10P");
    dlgDynamicTest hpz(nullptr, *device, settings, *store);
    // An HPZ is turned away in prepare(), before a window is shown, and the reason goes to the
    // sink.
    EXPECT_FALSE(hpz.prepare());
    EXPECT_EQ(sink.warnings, std::vector<std::string>{"Not a KORA device"});
}

TEST_F(RunDialogOnSim, DegaussDialogRunsAndItsWaitForADischargeCanBeStopped) {
    start("DRX-20", 40.0);
    InstallQtPump(); // as the program does: the waits let the window's events through
    // Clears the pump again however the test ends, a failed ASSERT included. Declared before the
    // dialog, it runs after the dialog is destroyed.
    struct NoPump {
        ~NoPump() { SetPumpCallback({}); }
    } noPump;
    SimFaults longDischarge;
    // At speed 40 this is 2500 real seconds, far beyond the waits here, so the second start still
    // finds the instrument discharging.
    longDischarge.dischargeSec = 100000;
    sim->setFaults(longDischarge);
    DegaussRunParams p;
    p.degaussCurrent = 1;
    dlgDegaussTest dlg(nullptr, *device, p);
    ASSERT_TRUE(dlg.prepare());
    EXPECT_EQ(dlg.windowTitle(), "Degauss Transformer");
    dlg.show();
    auto enabled = [&](const char* name) { return dlg.button(name)->isEnabled(); };
    EXPECT_TRUE(enabled("start") && enabled("exit"));
    EXPECT_FALSE(enabled("stop"));
    dlg.button("start")->click();
    EXPECT_TRUE(enabled("stop"));
    EXPECT_FALSE(enabled("start"));
    ASSERT_TRUE(WaitFor([&] { return enabled("start"); }));
    EXPECT_EQ(dlg.pane("status")->text(), "\n TEST COMPLETE");
    EXPECT_EQ(dlg.list()->findItems("Discharge complete", Qt::MatchExactly).size(), 1);
    EXPECT_EQ(dlg.list()->item(dlg.list()->count() - 1)->text(), "");

    // The instrument still discharges: the start waits, the window stays alive and Stop ends it.
    bool startWhileWaiting = true, stopWhileWaiting = false;
    QTimer poll;
    // The second click on Start stays inside the wait for the discharge, so the look at the
    // buttons and the press of Stop have to come from a timer that the pump keeps running.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dlg.list()->findItems("Waiting for discharge ...", Qt::MatchExactly).isEmpty()) return;
        // Stopped before the click, so that events handled during it can't bring a second Stop.
        poll.stop();
        startWhileWaiting = enabled("start");
        stopWhileWaiting = enabled("stop");
        dlg.button("stop")->click();
    });
    poll.start(20);
    // The first run's commands are in the same log; counting from here shows that the second start
    // never sent Y.
    const std::size_t from = sim->commands().size();
    dlg.button("start")->click(); // returns once the start has given up
    EXPECT_FALSE(startWhileWaiting);
    EXPECT_TRUE(stopWhileWaiting);
    EXPECT_TRUE(enabled("start"));
    EXPECT_FALSE(enabled("stop"));
    const std::vector<std::string> sent = sim->commands();
    EXPECT_EQ(sent.back(), "S");
    EXPECT_EQ(std::count(sent.begin() + std::ptrdiff_t(from), sent.end(), "Y"), 0);
    dlg.button("exit")->click();
    EXPECT_FALSE(dlg.isVisible());
}
