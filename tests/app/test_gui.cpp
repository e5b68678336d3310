#include "AboutDlg.h"
#include "AppSetupDlg.h"
#include "CodePageList.h"
#include "ColorButton.h"
#include "Commands.h"
#include "Icons.h"
#include "KORAApp.h"
#include "MainFrame.h"
#include "PathEdit.h"
#include "Paths.h"
#include "Ribbon.h"
#include "Styles.h"
#include "WindowsDlg.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>

// Readable failure output for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {
// A settings store in a private folder, and the program folder the settings point into.
struct AppFixture : ::testing::Test {
    QTemporaryDir dir;
    QString storePath() const { return dir.path() + "/KORA.conf"; }
    QString programFolder() const { return dir.path() + "/bin/"; }

    void SetUp() override { QDir().mkpath(programFolder()); }

    std::unique_ptr<KORAApp> makeApp() {
        auto app =
            std::make_unique<KORAApp>(std::make_unique<QSettings>(storePath(), QSettings::NativeFormat));
        app->LoadSettings(programFolder());
        return app;
    }
    QString storedText(const QString& key) const {
        return QSettings(storePath(), QSettings::NativeFormat).value(key).toString();
    }
    void writeStore(const QByteArray& text) const {
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
};

template <typename W> W* Control(QWidget& dialog, int id) {
    W* widget = dialog.findChild<W*>(QStringLiteral("IDC_%1").arg(id));
    EXPECT_NE(widget, nullptr) << id;
    return widget;
}

// A test window that takes a chosen set of commands and records what reached it.
class FakeTestWindow : public QWidget, public CommandTarget {
public:
    QList<int> takes, received;
    int refreshed = 0;
    bool newReport = false;
    bool handlesCommand(int id) const override { return takes.contains(id); }
    void onCommand(int id) override { received << id; }
    void refreshViews(bool renew) override {
        ++refreshed;
        newReport = renew;
    }
};
} // namespace

using SettingsStoreTest = AppFixture;

TEST_F(SettingsStoreTest, EmptyStoreGivesDefaultsAndExitWritesThemAsText) {
    auto app = makeApp();
    const KORASettings& s = app->settings();
    EXPECT_EQ(QString::fromStdString(s.InstallDir), programFolder());
    EXPECT_EQ(QString::fromStdString(s.TestFolder), programFolder() + "Tests");
    EXPECT_EQ(s.USBEnabled, 1);
    EXPECT_EQ(s.ComPort, 0);

    ASSERT_TRUE(app->SaveSettings());
    EXPECT_EQ(storedText("Settings/colorForeground"), "FF");
    EXPECT_EQ(storedText("Settings/ColorR1-8"), "FF");
    EXPECT_EQ(storedText("Settings/TestFolder"), programFolder() + "Tests");
    EXPECT_FALSE(QSettings(storePath(), QSettings::NativeFormat).contains("Settings/InstallDir"));
}

TEST_F(SettingsStoreTest, DamagedStoreGivesDefaultsWithoutCrashing) {
    writeStore("[Settings]\n"
               "USBEnabled=yes\n"
               "ComPort=-4\n"
               "CyclesPerSecond=\n"
               "TestFolder=a, b, c\n" // read back as a list, not a text
               "colorForeground=\n"
               "colorBackground=@Invalid()\n"
               "ColorR1-0=zz\n"
               "ColorR2-3=@ByteArray(80ff00)\n"
               "GraphR1-0=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)\n"
               "Unknown=1\n"
               "[ListCtrls]\n"
               "-1006=@ByteArray(\\0\\x1)\n"
               "garbage without equals sign\n");
    auto app = makeApp();
    const KORASettings& s = app->settings();
    EXPECT_EQ(s.USBEnabled, 1);
    EXPECT_EQ(s.ComPort, 0);
    EXPECT_EQ(s.CyclesPerSecond, 60);
    EXPECT_EQ(QString::fromStdString(s.TestFolder), programFolder() + "Tests");
    EXPECT_EQ(s.colorForeground, 255u);
    EXPECT_EQ(s.colorBackground, 0u);
    EXPECT_EQ(s.graphSets[0].color[0], 255u);
    EXPECT_EQ(s.graphSets[3].color[2], 0x80FF00u);
    EXPECT_EQ(s.graphSets[0].shown[0], 1);

    // The malformed lines do not make the next save look failed (Application Setup would warn).
    EXPECT_TRUE(app->SaveSettings()) << app->error().toStdString();
    EXPECT_EQ(storedText("Settings/ComPort"), "0");
}

TEST_F(SettingsStoreTest, StoreThatCannotBeWrittenIsReported) {
    KORAApp app(
        std::make_unique<QSettings>(storePath() + "/inside-a-file/KORA.conf", QSettings::NativeFormat));
    writeStore("[Settings]\nComPort=1\n");
    app.LoadSettings(programFolder());
    EXPECT_FALSE(app.SaveSettings());
    EXPECT_TRUE(app.error().contains("inside-a-file")) << app.error().toStdString();
}

TEST_F(SettingsStoreTest, StoreInAFolderThatDoesNotExistYetIsCreatedOnSave) {
    const QString nested = dir.path() + "/deeper/still/KORA.conf";
    KORAApp app(std::make_unique<QSettings>(nested, QSettings::NativeFormat));
    app.LoadSettings(programFolder());
    EXPECT_TRUE(app.SaveSettings());
    EXPECT_TRUE(QFileInfo::exists(nested));
}

TEST_F(SettingsStoreTest, RecentDocumentsKeepTheNewestTen) {
    auto app = makeApp();
    for (int i = 0; i < 12; ++i)
        app->addRecentFile(QStringLiteral("/t/test%1.test").arg(i));
    app->addRecentFile("/t/test5.test");
    const QStringList files = app->recentFiles();
    ASSERT_EQ(files.size(), 10);
    EXPECT_EQ(files[0], "/t/test5.test");
    EXPECT_EQ(files[1], "/t/test11.test");
    EXPECT_EQ(files.count("/t/test5.test"), 1);
    EXPECT_EQ(storedText("Recent File List/File1"), "/t/test5.test");
}

TEST_F(SettingsStoreTest, ListLayoutsLiveBesideTheSettings) {
    writeStore("[ListCtrls]\n"
               "-SortColumn-1006=x\n"
               "-SortOrder-1006=-7\n");
    auto app = makeApp();
    KORAApp::ListLayout empty = app->listLayout("", 1006);
    EXPECT_TRUE(empty.header.isEmpty());
    EXPECT_EQ(empty.sortColumn, -1);
    EXPECT_EQ(empty.sortOrder, -1);

    app->setListLayout("", 1006, {QByteArray("\0\1\2", 3), 1, 0});
    app->store().sync();
    EXPECT_EQ(storedText("ListCtrls/-SortColumn-1006"), "1");
    const KORAApp::ListLayout back = makeApp()->listLayout("", 1006);
    EXPECT_EQ(back.header, QByteArray("\0\1\2", 3));
    EXPECT_EQ(back.sortColumn, 1);
    EXPECT_EQ(back.sortOrder, 0);
}

using MainFrameTest = AppFixture;

TEST_F(MainFrameTest, StartsEmptyWithTheCaptionAndEveryRibbonCommand) {
    auto app = makeApp();
    CMainFrame frame(*app);
    EXPECT_EQ(frame.windowTitle(), "KORA 2.21");
    EXPECT_TRUE(frame.testWindows().isEmpty());

    const int commands[] = {ID_VIEW_REPORT,
                            ID_VIEW_GRAPH,
                            ID_WINDOW_MANAGER,
                            ID_TEST_RUN,
                            ID_TEST_DOWNLOAD,
                            ID_TEST_OPEN,
                            ID_TEST_EDIT,
                            ID_TEST_SAVE,
                            ID_TEST_OVERLAY,
                            ID_TEST_EXPORT,
                            ID_APPSETTINGS,
                            ID_FILE_EXPLORE,
                            ID_EDIT_DATA_POINT,
                            ID_GRAPH_UNZOOM,
                            ID_GRAPH_ZOOMOUT,
                            ID_GRAPH_MODE,
                            ID_CHECK_MEASURE,
                            ID_GRAPH_SCALE,
                            ID_FILE_NEW,
                            ID_FILE_OPEN,
                            ID_FILE_SAVE,
                            ID_FILE_SAVE_AS,
                            ID_FILE_PRINT,
                            ID_FILE_PRINT_DIRECT,
                            ID_FILE_PRINT_SETUP,
                            ID_FILE_PRINT_GRAPH,
                            ID_FILE_PRINT_REPORT,
                            ID_FILE_CLOSE,
                            ID_APP_EXIT,
                            ID_APP_ABOUT,
                            215,
                            216,
                            217,
                            218,
                            219};
    const QList<int> ids = frame.commandIds();
    for (int id : commands)
        EXPECT_TRUE(ids.contains(id)) << id;
    // Save in the Test panel and the drying-run download in the application menu: one number.
    EXPECT_EQ(frame.commandActions(32800).size(), 2);
    // ...each saying what it does, also once the enabled states have been worked out again.
    frame.updateCommandStates();
    for (QAction* action : frame.commandActions(32800)) {
        const QString expected =
            action->text() == "Save" ? "Save the active test" : "Download the drying-run log";
        EXPECT_TRUE(action->toolTip().startsWith(expected)) << action->toolTip().toStdString();
    }
    // Application Setup sits in the menu and the ribbon; its key works from both and both say so.
    const QString key = QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText);
    ASSERT_EQ(frame.commandActions(ID_APPSETTINGS).size(), 2);
    for (QAction* action : frame.commandActions(ID_APPSETTINGS))
        EXPECT_TRUE(action->toolTip().contains(key)) << action->toolTip().toStdString();

    EXPECT_EQ(frame.comboBox(ID_GRAPH_MODE)->count(), 2);
    EXPECT_EQ(frame.comboBox(ID_GRAPH_MODE)->itemText(0), "Logarithmic");
    EXPECT_EQ(frame.comboBox(ID_GRAPH_SCALE)->itemText(4), "500%");
    EXPECT_TRUE(frame.comboBox(ID_GRAPH_SCALE)->isEditable());
}

TEST_F(MainFrameTest, NarrowWindowShowsTheRibbonAsIconsInsteadOfOverlappingLabels) {
    auto app = makeApp();
    CMainFrame frame(*app);
    frame.resize(1600, 700);
    frame.show();
    QCoreApplication::processEvents();
    const auto styles = [&] {
        QSet<int> found;
        for (RibbonPanel* panel : frame.ribbon()->panels())
            for (QToolButton* button : panel->findChildren<QToolButton*>())
                found << button->toolButtonStyle();
        return found;
    };
    EXPECT_FALSE(frame.ribbon()->isCompact());
    EXPECT_FALSE(styles().contains(Qt::ToolButtonIconOnly));

    frame.resize(700, 700);
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.ribbon()->isCompact());
    EXPECT_EQ(styles(), QSet<int>{Qt::ToolButtonIconOnly});

    frame.resize(1600, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame.ribbon()->isCompact());
    EXPECT_TRUE(styles().contains(Qt::ToolButtonTextUnderIcon));
}

TEST_F(MainFrameTest, CommandsOfLayersNotWiredAreDisabledUntilAHandlerArrives) {
    auto app = makeApp();
    CMainFrame frame(*app);
    for (int id : {ID_TEST_RUN, ID_TEST_DOWNLOAD, ID_TEST_OPEN, ID_DRYINGRUN, ID_VIEW_GRAPH, ID_TEST_EXPORT,
                   ID_GRAPH_MODE, ID_FILE_CLOSE}) {
        EXPECT_FALSE(frame.isCommandEnabled(id)) << id;
        EXPECT_FALSE(frame.runCommand(id)) << id;
    }
    for (QAction* action : frame.commandActions(ID_TEST_RUN)) {
        EXPECT_FALSE(action->isEnabled());
        EXPECT_TRUE(action->toolTip().contains("available in this version yet"))
            << action->toolTip().toStdString();
    }
    EXPECT_FALSE(frame.comboBox(ID_GRAPH_MODE)->isEnabled());
    EXPECT_FALSE(frame.measureCheck()->isEnabled());
    for (int id : {ID_APPSETTINGS, ID_FILE_EXPLORE, ID_WINDOW_MANAGER, ID_APP_ABOUT, ID_FILE_PRINT_SETUP})
        EXPECT_TRUE(frame.isCommandEnabled(id)) << id;

    int runs = 0;
    frame.setCommandHandler(ID_TEST_RUN, [&] { ++runs; });
    EXPECT_TRUE(frame.commandActions(ID_TEST_RUN).first()->isEnabled());
    frame.commandActions(ID_TEST_RUN).first()->trigger();
    EXPECT_EQ(runs, 1);
    frame.setCommandHandler(ID_TEST_RUN, nullptr);
    EXPECT_FALSE(frame.commandActions(ID_TEST_RUN).first()->isEnabled());

    // Open in the application menu and the quick-access bar is the Test panel's Open.
    int opens = 0;
    EXPECT_FALSE(frame.isCommandEnabled(ID_FILE_OPEN));
    frame.setCommandHandler(ID_TEST_OPEN, [&] { ++opens; });
    EXPECT_TRUE(frame.commandActions(ID_FILE_OPEN).first()->isEnabled());
    frame.commandActions(ID_FILE_OPEN).first()->trigger();
    EXPECT_EQ(opens, 1);
}

TEST_F(MainFrameTest, SharedSaveNumberGoesToTheTestWindowElseToTheDryingRunDownload) {
    auto app = makeApp();
    CMainFrame frame(*app);
    int downloads = 0;
    frame.setCommandHandler(ID_DRYINGRUN, [&] { ++downloads; });
    ASSERT_TRUE(frame.runCommand(ID_TEST_SAVE));
    EXPECT_EQ(downloads, 1);

    auto* window = new FakeTestWindow;
    window->takes = {ID_TEST_SAVE, ID_VIEW_GRAPH, ID_GRAPH_MODE};
    frame.addTestWindow(window, "DryingRun.test");
    frame.show();
    EXPECT_EQ(frame.windowTitle(), "DryingRun.test - KORA 2.21");
    EXPECT_TRUE(frame.isCommandEnabled(ID_VIEW_GRAPH));
    EXPECT_TRUE(frame.comboBox(ID_GRAPH_MODE)->isEnabled());
    EXPECT_FALSE(frame.isCommandEnabled(ID_TEST_EXPORT));

    ASSERT_TRUE(frame.runCommand(ID_TEST_SAVE));
    ASSERT_TRUE(frame.runCommand(ID_VIEW_GRAPH));
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(window->received, (QList<int>{ID_TEST_SAVE, ID_VIEW_GRAPH}));

    frame.refreshDocuments(true);
    EXPECT_EQ(window->refreshed, 1);
    EXPECT_TRUE(window->newReport);

    // Close goes to the framework: the window goes, the caption and the routing follow.
    ASSERT_TRUE(frame.runCommand(ID_FILE_CLOSE));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.testWindows().isEmpty());
    EXPECT_EQ(frame.windowTitle(), "KORA 2.21");
    ASSERT_TRUE(frame.runCommand(ID_TEST_SAVE));
    EXPECT_EQ(downloads, 2);
}

TEST_F(MainFrameTest, ClosesCleanlyWithTestWindowsOpen) {
    auto app = makeApp();
    auto frame = std::make_unique<CMainFrame>(*app);
    frame->addTestWindow(new FakeTestWindow, "a.test");
    frame->addTestWindow(new FakeTestWindow, "b.test");
    frame->show();
    frame.reset(); // tears down shown tabs without calling back into the frame
    SUCCEED();
}

TEST_F(MainFrameTest, WindowListActivatesAndClosesTestWindows) {
    auto app = makeApp();
    CMainFrame frame(*app);
    frame.addTestWindow(new FakeTestWindow, "a.test");
    frame.addTestWindow(new FakeTestWindow, "b.test");
    frame.addTestWindow(new FakeTestWindow, "c.test");
    frame.show();

    CWindowsDlg dialog(*frame.mdiArea(), &frame);
    auto* list = dialog.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentItem()->text(), "c.test");

    list->clearSelection();
    list->item(1)->setSelected(true);
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "&Close Window(s)") button->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(frame.testWindows().size(), 2);

    list->clearSelection();
    list->item(0)->setSelected(true);
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "&Activate") button->click();
    EXPECT_EQ(frame.activeTestWindow()->windowTitle(), "a.test");
    EXPECT_EQ(frame.windowTitle(), "a.test - KORA 2.21");
}

TEST_F(MainFrameTest, ChosenStyleIsStoredAtOnceAndRestoredAtTheNextStart) {
    {
        auto app = makeApp();
        CMainFrame frame(*app);
        EXPECT_EQ(storedText("Settings/ApplicationLook"), "215");
        ASSERT_TRUE(frame.runCommand(ID_VIEW_APPLOOK_OFF_2007_BLACK));
        EXPECT_EQ(storedText("Settings/ApplicationLook"), "216");
        EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    }
    auto app = makeApp();
    EXPECT_EQ(app->settings().ApplicationLook, 216);
    CMainFrame frame(*app);
    EXPECT_TRUE(frame.commandActions(216).first()->isChecked());
    EXPECT_FALSE(frame.commandActions(215).first()->isChecked());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    frame.runCommand(ID_VIEW_APPLOOK_OFF_2007_BLUE);
}

TEST_F(MainFrameTest, OlderStyleNumbersBecomeTheDesktopLook) {
    writeStore("[Settings]\nApplicationLook=209\n");
    auto app = makeApp();
    CMainFrame frame(*app);
    EXPECT_TRUE(frame.commandActions(ID_VIEW_APPLOOK_WINDOWS_7).first()->isChecked());
    EXPECT_EQ(storedText("Settings/ApplicationLook"), "219");
    frame.runCommand(ID_VIEW_APPLOOK_OFF_2007_BLUE);
}

TEST_F(MainFrameTest, DocumentsOpenOnlyThroughTheDocumentLayer) {
    auto app = makeApp();
    CMainFrame frame(*app);
    EXPECT_FALSE(frame.canOpenDocuments());

    QStringList opened;
    frame.setDocumentOpener([&](const QString& path) {
        opened << path;
        return path.endsWith(".test");
    });
    EXPECT_TRUE(frame.openDocument("/t/a.test"));
    EXPECT_FALSE(frame.openDocument("/t/missing.tst-kora"));
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(app->recentFiles(), QStringList{"/t/a.test"});
}

using SetupDialogTest = AppFixture;

TEST_F(SetupDialogTest, ShowsTheSettingsAndAllHundredPorts) {
    auto app = makeApp();
    app->settings().ComPort = 4;
    app->settings().USBEnabled = 0;
    dlgAppSetup dialog(*app);
    EXPECT_EQ(dialog.windowTitle(), "Application Setup");
    auto* ports = Control<QComboBox>(dialog, 1019);
    EXPECT_EQ(ports->count(), 100);
    EXPECT_EQ(ports->itemText(0), "COM1:");
    EXPECT_EQ(ports->itemText(99), "COM100:");
    EXPECT_EQ(ports->currentText(), "COM5:");
    EXPECT_FALSE(Control<QCheckBox>(dialog, 1018)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(dialog, 1072)->isChecked());
    EXPECT_EQ(Control<PathEdit>(dialog, 1032)->text(), programFolder() + "Tests");
    auto* graph = Control<QComboBox>(dialog, 1023);
    EXPECT_EQ(graph->count(), 9);
    EXPECT_EQ(graph->itemText(8), "Overlay #2 (C)");
    EXPECT_EQ(graph->currentIndex(), 0);
    EXPECT_EQ(Control<QComboBox>(dialog, 1031)->itemText(1), "(EU) DD/MM/YY");
}

TEST_F(SetupDialogTest, ComPortListOpensAsAScrollingPopupOfAboutSixteenRows) {
    auto app = makeApp();
    app->settings().ComPort = 49;
    dlgAppSetup dialog(*app);
    dialog.show();
    auto* ports = Control<QComboBox>(dialog, 1019);
    ports->showPopup();
    QCoreApplication::processEvents();
    const QAbstractItemView* view = ports->view();
    ASSERT_TRUE(view->isVisible());
    const int rows = view->viewport()->height() / view->sizeHintForRow(0);
    EXPECT_GE(rows, 12);
    EXPECT_LE(rows, 17);
    EXPECT_EQ(ports->count(), 100);
    EXPECT_TRUE(view->visualRect(view->currentIndex()).intersects(view->viewport()->rect()))
        << "the chosen port is scrolled into view";
    ports->hidePopup();
}

TEST_F(SetupDialogTest, CodePageOfTestTextsIsChosenAmongTheSingleBytePages) {
    auto app = makeApp();
    EXPECT_EQ(app->settings().CodePage, "WINDOWS-1252");
    {
        dlgAppSetup dialog(*app);
        auto* pages = dialog.findChild<QComboBox*>("CodePage");
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->currentData().toString(), "WINDOWS-1252");
        EXPECT_EQ(pages->count(), int(SingleByteCodePages().size()));
        EXPECT_LT(pages->findData("UTF-8"), 0);
        const int cyrillic = pages->findData("WINDOWS-1251");
        ASSERT_GE(cyrillic, 0);
        EXPECT_EQ(pages->itemText(cyrillic), "WINDOWS-1251  Cyrillic (Windows)");
        pages->setCurrentIndex(cyrillic);
        dialog.accept();
        EXPECT_EQ(app->settings().CodePage, "WINDOWS-1251");
    }
    // A page stored under another name (written in by hand) is shown and kept as it is.
    app->settings().CodePage = "cp1251";
    dlgAppSetup dialog(*app);
    EXPECT_EQ(dialog.findChild<QComboBox*>("CodePage")->currentData().toString(), "cp1251");
    dialog.accept();
    EXPECT_EQ(app->settings().CodePage, "cp1251");
}

TEST_F(SetupDialogTest, GraphSetEditsSurviveSwitchingConfirmingAndRestarting) {
    {
        auto app = makeApp();
        dlgAppSetup dialog(*app);
        auto* graph = Control<QComboBox>(dialog, 1023);
        auto* r2sColor = Control<ColorButton>(dialog, 1035);
        auto* motorShown = Control<QCheckBox>(dialog, 1038);

        graph->setCurrentIndex(8); // "Overlay #2 (C)"
        r2sColor->setColorRef(0x00FF00);
        motorShown->setChecked(false);
        graph->setCurrentIndex(0);
        EXPECT_EQ(r2sColor->colorRef(), 255u);
        EXPECT_TRUE(motorShown->isChecked());
        graph->setCurrentIndex(8);
        EXPECT_EQ(r2sColor->colorRef(), 0x00FF00u);
        EXPECT_FALSE(motorShown->isChecked());
        Control<ColorButton>(dialog, 1026)->setColorRef(0xFF0000); // R1 of the shown set, stored on OK

        // Nothing reaches the settings before OK.
        EXPECT_EQ(app->settings().graphSets[8].color[3], 255u);
        dialog.accept();
        EXPECT_EQ(app->settings().graphSets[8].color[3], 0x00FF00u);
        EXPECT_EQ(storedText("Settings/ColorR2S-8"), "FF00");
        EXPECT_EQ(storedText("Settings/ColorR1-8"), "FF0000");
    }
    auto app = makeApp();
    EXPECT_EQ(app->settings().graphSets[8].color[3], 0x00FF00u);
    EXPECT_EQ(app->settings().graphSets[8].color[0], 0xFF0000u);
    EXPECT_EQ(app->settings().graphSets[8].shown[6], 0);
    EXPECT_EQ(app->settings().graphSets[0].color[3], 255u);
}

TEST_F(SetupDialogTest, OkStoresTheEditedValues) {
    auto app = makeApp();
    app->settings().PlotDataPoints = 0;
    dlgAppSetup dialog(*app);
    Control<QComboBox>(dialog, 1019)->setCurrentIndex(2);
    Control<QCheckBox>(dialog, 1018)->setChecked(false);
    Control<QCheckBox>(dialog, 1072)->setChecked(false);
    Control<QCheckBox>(dialog, 1033)->setChecked(true);
    Control<ColorButton>(dialog, 1020)->setColorRef(0xFFFFFF);
    Control<PathEdit>(dialog, 1032)->setText("/data/tests");
    Control<PathEdit>(dialog, 1043)->setText("");
    dialog.accept();

    const KORASettings& s = app->settings();
    EXPECT_EQ(s.ComPort, 2);
    EXPECT_EQ(s.USBEnabled, 0);
    EXPECT_EQ(s.DeviceAutoDetect, 0);
    EXPECT_EQ(s.AutoExportExcel, 1);
    EXPECT_EQ(s.colorBackground, 0xFFFFFFu);
    EXPECT_EQ(s.PlotDataPoints, 1);
    EXPECT_EQ(s.TestFolder, "/data/tests");
    EXPECT_EQ(QString::fromStdString(s.AutoExportFolder), programFolder() + "Export"); // emptied: kept
    EXPECT_EQ(storedText("Settings/ComPort"), "2");
    EXPECT_EQ(storedText("Settings/TestFolder"), "/data/tests");
    EXPECT_EQ(storedText("Settings/colorBackground"), "FFFFFF");
}

TEST_F(SetupDialogTest, OnlyAChangedLogoRenewsTheReportTemplate) {
    auto app = makeApp();
    const std::string templ = AppendPath(app->settings().InstallDir, "korareport.mrt");
    {
        QFile file(QString::fromStdString(templ));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("template");
    }
    namespace fs = std::filesystem;
    const auto old = fs::last_write_time(templ) - std::chrono::hours(1);
    fs::last_write_time(templ, old);

    {
        dlgAppSetup dialog(*app);
        Control<QCheckBox>(dialog, 1045)->setChecked(true);
        dialog.accept();
        EXPECT_FALSE(dialog.logoChanged());
        EXPECT_EQ(fs::last_write_time(templ), old);
    }
    {
        dlgAppSetup dialog(*app);
        Control<PathEdit>(dialog, 1042)->setText("/data/logo.png");
        dialog.accept();
        EXPECT_TRUE(dialog.logoChanged());
        EXPECT_GT(fs::last_write_time(templ), old);
    }
    EXPECT_EQ(app->settings().AppLogo, "/data/logo.png");
}

TEST(AboutBox, ShowsTheVersion) {
    CAboutDlg about("2.21");
    EXPECT_EQ(about.windowTitle(), "About KORA");
    auto* text = about.findChild<QLabel*>("IDC_1056");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "KORA Version 2.21");
}

TEST(Icons, DisabledCommandsShowAFadedGreyIconAlsoOnTheDarkLook) {
    // The style's own disabled icon is lighter than the enabled one, which stands out on Black.
    ApplyLook(ID_VIEW_APPLOOK_OFF_2007_BLACK);
    const QIcon icon = CommandIcon("run");
    const QImage normal = icon.pixmap(32, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage disabled = icon.pixmap(32, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    ApplyLook(ID_VIEW_APPLOOK_OFF_2007_BLUE);
    ASSERT_EQ(normal.size(), disabled.size());
    long normalAlpha = 0, disabledAlpha = 0, coloured = 0;
    for (int y = 0; y < normal.height(); ++y) {
        for (int x = 0; x < normal.width(); ++x) {
            const QRgb d = disabled.pixel(x, y);
            if (qAlpha(d) > 0 && !(qRed(d) == qGreen(d) && qGreen(d) == qBlue(d))) ++coloured;
            normalAlpha += qAlpha(normal.pixel(x, y));
            disabledAlpha += qAlpha(d);
        }
    }
    EXPECT_EQ(coloured, 0);
    EXPECT_GT(normalAlpha, 0);
    EXPECT_LT(disabledAlpha * 2, normalAlpha);
}
