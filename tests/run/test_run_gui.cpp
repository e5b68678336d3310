// The run dialogs off screen: the set-up dialogs' enable rules and checks, and the run dialog
// against kora-sim on a pseudo-terminal (its time 20 times faster) from Start to Save.
#include "KORADevice.h"
#include "RecordingSink.h"
#include "RunEntry.h"
#include "RunTestDlg.h"
#include "RunWidgets.h"
#include "SetupDialogs.h"
#include "SimInstrument.h"
#include "SimPty.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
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
    QTimer::singleShot(0, [text, button] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return AnswerNextBox(text, button);
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (text) *text = box->text();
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

struct Model {
    KORASettings settings;
    KORADevice device{settings};
    explicit Model(const std::string& version) {
        device.m_isHPZ = version.rfind("HPZ", 0) == 0;
        device.m_isDRX = version.rfind("DRX-", 0) == 0;
        device.m_isKORA = version.rfind("KORA", 0) == 0 || device.m_isDRX;
        device.m_isDRX403 = version == "DRX-403";
        device.m_isDRX20 = version == "DRX-20";
        device.m_maxCurrent = version == "HPZ10P" || version == "KORA-10" ? 10
                              : version == "DRX-20"                       ? 20
                                                                          : 40;
    }
};

class RunGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_run_gui";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
};
} // namespace

TEST_F(RunGui, TestSelectFollowsTheInstrumentAndTheChoices) {
    Model hpz("HPZ10P");
    dlgTestSelect h(nullptr, hpz.device, {});
    EXPECT_TRUE(h.m_channels[2]->isHidden());
    EXPECT_TRUE(h.m_kind[kDynamicResistance]->isHidden());
    EXPECT_TRUE(h.m_kind[kDemagnetise]->isHidden());

    Model kora("KORA-10");
    dlgTestSelect k(nullptr, kora.device, {});
    EXPECT_FALSE(k.m_kind[kDynamicResistance]->isHidden());
    EXPECT_FALSE(k.m_kind[kDynamicResistance]->isEnabled()); // that run is not there yet
    EXPECT_TRUE(k.m_kind[kDemagnetise]->isHidden());
    EXPECT_TRUE(k.m_channels[2]->isEnabled());
    EXPECT_FALSE(k.m_steps->isEnabled());
    k.m_kind[kRegulatorResistance]->click();
    EXPECT_TRUE(k.m_steps->isEnabled() && k.m_neutral->isEnabled() && k.m_customLower->isEnabled());
    EXPECT_FALSE(k.m_lowerSteps->isEnabled());
    k.m_customLower->click();
    EXPECT_TRUE(k.m_lowerSteps->isEnabled());
    k.m_steps->setValue(16);
    k.m_lowerSteps->setValue(10);
    k.m_neutral->setCurrentIndex(1);
    k.accept();
    EXPECT_EQ(k.m_choice.testKind, kRegulatorResistance);
    EXPECT_EQ(k.m_choice.steps, 16);
    EXPECT_EQ(k.m_choice.lowerSteps, 10);
    EXPECT_EQ(k.m_choice.neutralChoice, 1);

    Model drx("DRX-403");
    dlgTestSelect d(nullptr, drx.device, {});
    EXPECT_TRUE(d.m_channels[2]->isHidden());
    EXPECT_FALSE(d.m_kind[kDemagnetise]->isHidden());
    EXPECT_FALSE(d.m_kind[kDemagnetise]->isEnabled());
}

TEST_F(RunGui, TestCurrentRulesAndChecks) {
    Model hpz("HPZ10P");
    dlgTestCurrent h(nullptr, hpz.device, false);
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
    AnswerNextBox(&said);
    d.accept();
    EXPECT_EQ(said, "Please enter a range from 1 to 90 minutes");
    EXPECT_EQ(d.result(), 0); // still open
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

    dlgTestCurrent regulator(nullptr, drx.device, true);
    EXPECT_FALSE(regulator.m_manual->isEnabled() || regulator.m_timed->isEnabled());
}

TEST_F(RunGui, Drx403ConnectionsAndTapList) {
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
    manual.m_tap->setCurrentIndex(3);
    manual.accept();
    EXPECT_EQ(manual.m_choice.connection, 1);
    EXPECT_EQ(manual.m_tapText, "H/X1 - H/X3");
}

namespace {
class RunDialogOnSim : public RunGui {
protected:
    void start(const std::string& model) {
        SimOptions o;
        o.model = model;
        sim = std::make_shared<SimInstrument>(o, std::make_shared<SteadySimClock>(20.0));
        pty = std::make_unique<SimPty>(sim);
        link = dir.path().toStdString() + "/instrument";
        ASSERT_FALSE(pty->start(link).empty()) << pty->error();
        settings.USBEnabled = 0;
        settings.DeviceAutoDetect = 0;
        settings.ExtraSerialPorts = link;
        settings.TestFolder = dir.path().toStdString();
        device = std::make_unique<KORADevice>(settings);
        device->m_ttyClassDir = "/nonexistent";
        device->m_serial.m_baud = o.baud;
        std::vector<std::string> ports;
        device->SerialDevicePath(&ports);
        settings.ComPort = int(ports.size()) - 1;
        store = std::make_unique<QSettings>(dir.path() + "/kora.conf", QSettings::IniFormat);
    }
    void TearDown() override {
        device.reset();
        if (pty) pty->stop();
    }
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
    store->setValue("Settings/Company", "Talvoric Power");
    StaticRunParams p;
    p.typeText = "V1/V2";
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
        const int rows = dlg.table()->topLevelItemCount();
        dlg.button("accept")->click();
        ASSERT_TRUE(WaitFor([&] { return dlg.table()->topLevelItemCount() == rows + 1; }));
    }
    EXPECT_EQ(dlg.table()->topLevelItem(2)->text(0), "3");
    EXPECT_TRUE(dlg.table()->topLevelItem(3)->isSelected()); // the empty row for the next reading
    dlg.button("stop")->click();
    ASSERT_TRUE(WaitFor([&] { return enabled("save"); }));
    EXPECT_TRUE(enabled("repeat") && enabled("start"));
    EXPECT_FALSE(sim->running());

    // A save that fails keeps the dialog open with its readings.
    dlg.chooseSavePath = [&] { return dir.path() + "/missing/T.tst-kora"; };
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
    ASSERT_TRUE(WaitFor([&] { return dlg.table()->topLevelItemCount() == 2; }));
    QString said;
    AnswerNextBox(&said, QMessageBox::No);
    dlg.button("exit")->click();
    EXPECT_EQ(said, "Exit test without saving ?");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(WaitFor([&] { return !sim->running(); })); // Exit stopped the instrument (escape byte)
    // Escape asks the same; Yes closes.
    AnswerNextBox(&said, QMessageBox::Yes);
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}
