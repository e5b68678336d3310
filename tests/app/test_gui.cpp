/*
 * Drives the desktop program's main window, start page, dialogs and settings store from inside the
 * process, then checks both what the widgets show and what lands in the settings file. Most tests
 * share a fixture with a private temporary folder, and building a second application object on the
 * same store plays the part of a restart. A fake test window stands in for the document views, so
 * command routing can be followed by what it records. Tests that close windows deliver the
 * deferred deletions themselves, because no event loop runs around them. The look is
 * application-wide state, so tests that change it put the blue one back at the end.
 */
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
#include "StartPage.h"
#include "Styles.h"
#include "WindowsDlg.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrintDialog>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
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
    // googletest builds a new fixture object for each test, so each gets an empty folder, which is
    // deleted with the fixture.
    QTemporaryDir dir;
    QString storePath() const { return dir.path() + "/KORA.conf"; }
    // Ends in a slash, so tests can append a name such as "Tests" directly.
    QString programFolder() const { return dir.path() + "/bin/"; }

    // Creates the program folder only. The settings file does not exist until a test writes it or
    // the program saves.
    void SetUp() override { QDir().mkpath(programFolder()); }

    // Reads the settings from the store again on each call, so a second call within a test shows
    // what a newly started program would see.
    std::unique_ptr<KORAApp> makeApp() {
        auto app =
            std::make_unique<KORAApp>(std::make_unique<QSettings>(storePath(), QSettings::NativeFormat));
        app->LoadSettings(programFolder());
        return app;
    }
    // A key that is not stored also gives an empty text. Where that difference matters, use
    // contains() as the InstallDir check does.
    QString storedText(const QString& key) const {
        return QSettings(storePath(), QSettings::NativeFormat).value(key).toString();
    }
    // Replaces the whole file. It is closed when the function returns, so the text is on disk
    // before the next application object reads it.
    void writeStore(const QByteArray& text) const {
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
};

// Finds a dialog control by its object name, "IDC_" followed by the number. It returns a value, so
// it has to use EXPECT: googletest's ASSERT macros work only in functions returning void.
template <typename W> W* Control(QWidget& dialog, int id) {
    W* widget = dialog.findChild<W*>(QStringLiteral("IDC_%1").arg(id));
    EXPECT_NE(widget, nullptr) << id;
    return widget;
}

// A test window that takes a chosen set of commands and records what reached it.
class FakeTestWindow : public QWidget, public CommandTarget {
public:
    // The test fills takes to decide which commands the window claims. received logs the commands
    // in the order they arrive, so both routing and sequence can be compared.
    QList<int> takes, received;
    // Counts the refresh calls, while newReport keeps the flag of the latest one.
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

// With nothing stored, the folder defaults are built from the program folder handed to
// LoadSettings. Saving then writes the defaults out as text.
TEST_F(SettingsStoreTest, EmptyStoreGivesDefaultsAndExitWritesThemAsText) {
    auto app = makeApp();
    const KORASettings& s = app->settings();
    EXPECT_EQ(QString::fromStdString(s.InstallDir), programFolder());
    EXPECT_EQ(QString::fromStdString(s.TestFolder), programFolder() + "Tests");
    EXPECT_EQ(s.USBEnabled, 1);
    EXPECT_EQ(s.ComPort, 0);

    ASSERT_TRUE(app->SaveSettings());
    // Colours keep red in the lowest byte and are stored as upper-case hexadecimal without leading
    // zeros, so the default red, 255, becomes "FF".
    EXPECT_EQ(storedText("Settings/colorForeground"), "FF");
    EXPECT_EQ(storedText("Settings/ColorR1-8"), "FF");
    EXPECT_EQ(storedText("Settings/TestFolder"), programFolder() + "Tests");
    // The install folder is passed in at each start and must stay out of the store.
    EXPECT_FALSE(QSettings(storePath(), QSettings::NativeFormat).contains("Settings/InstallDir"));
}

// One bad value must neither stop the loading nor spoil its neighbours: each unusable entry falls
// back to its own default.
TEST_F(SettingsStoreTest, DamagedStoreGivesDefaultsWithoutCrashing) {
    // Covers different kinds of damage: words or nothing where a number belongs, a number out of
    // range, a list in place of a text, and broken Qt value notation. ColorR2-3 is the exception,
    // a usable lower-case colour wrapped as a byte array, and it must be read.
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
    // The number after the dash is the graph set and the name picks the series. ColorR2-3 is
    // therefore set 3, series 2, as the series run R1, R1S, R2.
    EXPECT_EQ(s.graphSets[3].color[2], 0x80FF00u);
    EXPECT_EQ(s.graphSets[0].shown[0], 1);

    // The malformed lines do not make the next save look failed (Application Setup would warn).
    EXPECT_TRUE(app->SaveSettings()) << app->error().toStdString();
    // Saving has replaced the out-of-range -4 with the default that was in use.
    EXPECT_EQ(storedText("Settings/ComPort"), "0");
}

// The store's path runs through KORA.conf, which is an ordinary file here, so the folder it needs
// can't be created and the save has to fail.
TEST_F(SettingsStoreTest, StoreThatCannotBeWrittenIsReported) {
    KORAApp app(
        std::make_unique<QSettings>(storePath() + "/inside-a-file/KORA.conf", QSettings::NativeFormat));
    // Creates the file that blocks the path. Without it the folders could simply be made, as the
    // next test shows, and the save would succeed.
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

// After twelve additions the list holds test11 down to test2. Adding test5 again moves it to the
// front instead of repeating it, so the length stays ten and test11 comes second.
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

TEST_F(SettingsStoreTest, RecentDocumentsStayDistinctWhenAnotherCopyOfTheProgramWroteThem) {
    // "%20" is how QSettings writes a space in a group name, so this is the group read back as
    // "Recent File List".
    writeStore("[Recent%20File%20List]\nFile1=/t/a.test\n");
    auto app = makeApp();
    ASSERT_EQ(app->recentFiles(), QStringList{"/t/a.test"});
    // Another copy of the program opened b.test meanwhile; this one then failed to open a file.
    writeStore("[Recent%20File%20List]\nFile1=/t/b.test\nFile2=/t/a.test\n");
    // This copy remembers only a.test. QSettings merges changed keys into the file, so writing
    // that old list as File1 beside the other copy's File2 would store a.test twice and lose
    // b.test. The list in the file has to be taken into account first.
    app->removeRecentFile("/t/gone.test");
    // Writes the pending changes and picks up what is in the file, so the checks below see the
    // merged result.
    app->store().sync();
    EXPECT_EQ(storedText("Recent File List/File1"), "/t/b.test");
    EXPECT_EQ(storedText("Recent File List/File2"), "/t/a.test");
    EXPECT_EQ(storedText("Recent File List/File3"), "");

    // A list stored with repeats shows each file once.
    writeStore("[Recent%20File%20List]\nFile1=/t/c.test\nFile2=/t/a.test\nFile3=/t/c.test\n");
    EXPECT_EQ(makeApp()->recentFiles(), QStringList({"/t/c.test", "/t/a.test"}));
}

TEST_F(SettingsStoreTest, ListLayoutsLiveBesideTheSettings) {
    // The list's name is empty here, which is why the keys begin with a dash. Neither the text "x"
    // nor the order -7 is usable, and both must come back as -1.
    writeStore("[ListCtrls]\n"
               "-SortColumn-1006=x\n"
               "-SortOrder-1006=-7\n");
    auto app = makeApp();
    KORAApp::ListLayout empty = app->listLayout("", 1006);
    EXPECT_TRUE(empty.header.isEmpty());
    EXPECT_EQ(empty.sortColumn, -1);
    EXPECT_EQ(empty.sortOrder, -1);

    // The header state contains a zero byte, so its length of 3 is given explicitly. Without it
    // the byte array would end at the first zero and be empty.
    app->setListLayout("", 1006, {QByteArray("\0\1\2", 3), 1, 0});
    app->store().sync();
    EXPECT_EQ(storedText("ListCtrls/-SortColumn-1006"), "1");
    // Read through a new application object, so the values must have passed through the store.
    const KORAApp::ListLayout back = makeApp()->listLayout("", 1006);
    EXPECT_EQ(back.header, QByteArray("\0\1\2", 3));
    EXPECT_EQ(back.sortColumn, 1);
    EXPECT_EQ(back.sortOrder, 0);
}

using MainFrameTest = AppFixture;

// Checks that the commands are present and labelled, not that they work: no handler is installed
// and no test window is open.
TEST_F(MainFrameTest, StartsEmptyWithTheCaptionAndEveryRibbonCommand) {
    auto app = makeApp();
    CMainFrame frame(*app);
    EXPECT_EQ(frame.windowTitle(), "KORA 2.21");
    EXPECT_TRUE(frame.testWindows().isEmpty());

    // Numbers 215 to 219 are the looks, which are run as commands like the rest.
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
    // Both actions carry the number 32800, so only their text tells them apart. A tool tip chosen
    // by number alone would be wrong for one of them.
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
    // Counted from zero, so this is the fifth entry. The box is editable as well, so the listed
    // scales are not the only ones that can be entered.
    EXPECT_EQ(frame.comboBox(ID_GRAPH_SCALE)->itemText(4), "500%");
    EXPECT_TRUE(frame.comboBox(ID_GRAPH_SCALE)->isEditable());
}

// Goes from wide to narrow and back, because the labels must return once there is room again.
TEST_F(MainFrameTest, NarrowWindowShowsTheRibbonAsIconsInsteadOfOverlappingLabels) {
    auto app = makeApp();
    CMainFrame frame(*app);
    frame.resize(1600, 700);
    frame.show();
    // Delivers the resize and layout events. Until then the ribbon has not reacted to the new
    // width.
    QCoreApplication::processEvents();
    // Collects the distinct button styles over all ribbon panels. A set with the single value
    // icon-only therefore proves that no button kept its label.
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

// With neither a handler nor a test window, a command is disabled and runCommand returns false.
// Installing a handler must enable its actions at once, without a separate refresh by the caller.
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
    // These are enabled without a handler from the test and without an open window.
    for (int id : {ID_APPSETTINGS, ID_FILE_EXPLORE, ID_WINDOW_MANAGER, ID_APP_ABOUT, ID_FILE_PRINT_SETUP})
        EXPECT_TRUE(frame.isCommandEnabled(id)) << id;

    int runs = 0;
    frame.setCommandHandler(ID_TEST_RUN, [&] { ++runs; });
    EXPECT_TRUE(frame.commandActions(ID_TEST_RUN).first()->isEnabled());
    frame.commandActions(ID_TEST_RUN).first()->trigger();
    EXPECT_EQ(runs, 1);
    // A null handler takes the command away again, and its action goes back to disabled.
    frame.setCommandHandler(ID_TEST_RUN, nullptr);
    EXPECT_FALSE(frame.commandActions(ID_TEST_RUN).first()->isEnabled());

    // Open in the application menu and the quick-access bar is the Test panel's Open.
    int opens = 0;
    // No handler is ever set for ID_FILE_OPEN. It becomes enabled and runs through the one
    // installed for ID_TEST_OPEN.
    EXPECT_FALSE(frame.isCommandEnabled(ID_FILE_OPEN));
    frame.setCommandHandler(ID_TEST_OPEN, [&] { ++opens; });
    EXPECT_TRUE(frame.commandActions(ID_FILE_OPEN).first()->isEnabled());
    frame.commandActions(ID_FILE_OPEN).first()->trigger();
    EXPECT_EQ(opens, 1);
}

// Save and the drying-run download share one number, so the target decides the meaning: an active
// window that claims the number gets it, otherwise the installed handler runs.
TEST_F(MainFrameTest, SharedSaveNumberGoesToTheTestWindowElseToTheDryingRunDownload) {
    auto app = makeApp();
    CMainFrame frame(*app);
    int downloads = 0;
    frame.setCommandHandler(ID_DRYINGRUN, [&] { ++downloads; });
    ASSERT_TRUE(frame.runCommand(ID_TEST_SAVE));
    EXPECT_EQ(downloads, 1);

    auto* window = new FakeTestWindow;
    // The export command is left out on purpose. It has no handler either, so it must stay
    // disabled while this window is active.
    window->takes = {ID_TEST_SAVE, ID_VIEW_GRAPH, ID_GRAPH_MODE};
    frame.addTestWindow(window, "DryingRun.test");
    frame.show();
    EXPECT_EQ(frame.windowTitle(), "DryingRun.test - KORA 2.21");
    EXPECT_TRUE(frame.isCommandEnabled(ID_VIEW_GRAPH));
    EXPECT_TRUE(frame.comboBox(ID_GRAPH_MODE)->isEnabled());
    EXPECT_FALSE(frame.isCommandEnabled(ID_TEST_EXPORT));

    ASSERT_TRUE(frame.runCommand(ID_TEST_SAVE));
    ASSERT_TRUE(frame.runCommand(ID_VIEW_GRAPH));
    // Still 1: the window received the save, and the handler must not run in addition.
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(window->received, (QList<int>{ID_TEST_SAVE, ID_VIEW_GRAPH}));

    frame.refreshDocuments(true);
    EXPECT_EQ(window->refreshed, 1);
    EXPECT_TRUE(window->newReport);

    // Close goes to the framework: the window goes, the caption and the routing follow.
    ASSERT_TRUE(frame.runCommand(ID_FILE_CLOSE));
    // Closed windows are deleted through a deferred event, which has to be delivered by hand here.
    // The window pointer must not be used after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.testWindows().isEmpty());
    EXPECT_EQ(frame.windowTitle(), "KORA 2.21");
    ASSERT_TRUE(frame.runCommand(ID_TEST_SAVE));
    EXPECT_EQ(downloads, 2);
}

TEST_F(MainFrameTest, AnalysisBoxNeedsATestWindowAndGoesToIt) {
    auto app = makeApp();
    CMainFrame frame(*app);
    QCheckBox* box = frame.analysisCheck();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Analysis");
    EXPECT_TRUE(frame.commandIds().contains(ID_CHECK_ANALYSIS));
    EXPECT_FALSE(box->isEnabled());
    // While disabled, the box explains itself in the last line of its tool tip. Once a window
    // takes the command, that line must be gone.
    EXPECT_TRUE(box->toolTip().endsWith("\nNeeds an open test window.")) << box->toolTip().toStdString();

    auto* window = new FakeTestWindow;
    window->takes = {ID_CHECK_ANALYSIS};
    frame.addTestWindow(window, "a.test");
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(box->toolTip(), "Mark the switching events the automatic analysis finds");
    box->click();
    EXPECT_EQ(window->received, QList<int>{ID_CHECK_ANALYSIS});
}

// Closing the frame asks the windows in order and ends at the first refusal. Of a, b and c, the
// first closes, the second refuses and the third is not asked, so two remain.
TEST_F(MainFrameTest, ExitStopsAtTheFirstTestWindowThatStaysOpen) {
    // A window whose save prompt was answered Cancel stays open; no later window is asked.
    struct AskedWindow : FakeTestWindow {
        QStringList* asked;
        bool stays;
        AskedWindow(QStringList* log, bool keep) : asked(log), stays(keep) {}
        // Ignoring the close event keeps a Qt window open, as a cancelled save prompt would. The
        // title is logged before the decision, so the log also shows the windows that refused.
        void closeEvent(QCloseEvent* event) override {
            *asked << windowTitle();
            if (stays) event->ignore();
        }
    };
    auto app = makeApp();
    CMainFrame frame(*app);
    QStringList asked;
    frame.addTestWindow(new AskedWindow(&asked, false), "a.test");
    frame.addTestWindow(new AskedWindow(&asked, true), "b.test");
    frame.addTestWindow(new AskedWindow(&asked, true), "c.test");
    frame.show();
    EXPECT_FALSE(frame.close());
    EXPECT_EQ(asked, QStringList({"a.test", "b.test"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame.testWindows().size(), 2);
}

// The command opens a modal dialog and returns only after it has closed, so the dialog must be
// examined from within its own event loop.
TEST_F(MainFrameTest, PrintSetupChoosesThePrinterAndPrintsNothing) {
    auto app = makeApp();
    CMainFrame frame(*app);
    bool choosesPrinter = false;
    QString title, confirm;
    // A zero timer set before the command fires once the dialog's loop is running. It copies what
    // it sees into locals, which are checked after the dialog has gone.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QPrintDialog*>(modal)) {
            choosesPrinter = true;
            title = dialog->windowTitle();
            if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
                confirm = buttons->button(QDialogButtonBox::Ok)->text();
        }
        // Closes whichever modal window is open, even one of the wrong kind. Otherwise the command
        // would never return and the test would hang instead of failing.
        if (modal) modal->close();
    });
    ASSERT_TRUE(frame.runCommand(ID_FILE_PRINT_SETUP));
    EXPECT_TRUE(choosesPrinter);
    EXPECT_EQ(title, "Print Setup");
    EXPECT_EQ(confirm, "OK");
}

TEST_F(MainFrameTest, ClosesCleanlyWithTestWindowsOpen) {
    auto app = makeApp();
    // Held by pointer so that the frame can be destroyed at a chosen point, while its windows are
    // still open and shown.
    auto frame = std::make_unique<CMainFrame>(*app);
    frame->addTestWindow(new FakeTestWindow, "a.test");
    frame->addTestWindow(new FakeTestWindow, "b.test");
    frame->show();
    frame.reset(); // tears down shown tabs without calling back into the frame
    // Reaching this line without a crash is the result being tested.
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
    // The window added last is the active one, and the dialog starts on it.
    EXPECT_EQ(list->currentItem()->text(), "c.test");

    // The row of the active window may be selected already, so the selection is emptied first.
    // Otherwise c.test could be closed together with b.test.
    list->clearSelection();
    list->item(1)->setSelected(true);
    // The buttons are found by their label, including the "&" that marks the shortcut key.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "&Close Window(s)") button->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(frame.testWindows().size(), 2);

    list->clearSelection();
    // With b.test closed, row 0 is a.test and row 1 is c.test, which shows that the dialog's list
    // followed the closing.
    list->item(0)->setSelected(true);
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "&Activate") button->click();
    EXPECT_EQ(frame.activeTestWindow()->windowTitle(), "a.test");
    EXPECT_EQ(frame.windowTitle(), "a.test - KORA 2.21");
}

// The inner block ends the first application and its frame before the second starts, so the look
// can only come back from the store.
TEST_F(MainFrameTest, ChosenStyleIsStoredAtOnceAndRestoredAtTheNextStart) {
    {
        auto app = makeApp();
        CMainFrame frame(*app);
        EXPECT_EQ(storedText("Settings/ApplicationLook"), "215");
        ASSERT_TRUE(frame.runCommand(ID_VIEW_APPLOOK_OFF_2007_BLACK));
        EXPECT_EQ(storedText("Settings/ApplicationLook"), "216");
        // Lightness runs from 0 to 255, so a window colour below 100 is plainly dark. The palette
        // belongs to the whole application and outlives the frame.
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

// Black on white gives (1 + 0.05) / (0 + 0.05) = 21, the highest possible ratio, and equal colours
// give 1. The order of the arguments must not matter.
TEST(Looks, ContrastRatioIsTheWcagRatio) {
    EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0);
    EXPECT_NEAR(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
}

// Applies the five looks in turn to one shown frame. Each is checked on its own for readable
// colours, and afterwards all pairs are compared.
TEST_F(MainFrameTest, EachLookIsCoherentAndVisiblyItsOwn) {
    auto app = makeApp();
    CMainFrame frame(*app);
    frame.resize(1100, 600);
    frame.show();
    // The three colours that set a look apart, kept from each round for the comparison at the end.
    struct Seen {
        int look;
        QColor window, document, accent;
    };
    std::vector<Seen> seen;
    // Straight-line distance between two colours in RGB, from 0 for equal ones to about 442
    // between black and white.
    auto distance = [](const QColor& a, const QColor& b) {
        return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
    };
    for (int look : {215, 216, 217, 218, 219}) {
        SCOPED_TRACE(LookName(look).toStdString());
        ASSERT_TRUE(frame.runCommand(look));
        QCoreApplication::processEvents();
        const QPalette p = QApplication::palette();
        // Texts read on their backgrounds; disabled ones read too, and are plainly weaker.
        const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
            {QPalette::WindowText, QPalette::Window},
            {QPalette::Text, QPalette::Base},
            {QPalette::ButtonText, QPalette::Button}};
        for (const auto& [text, back] : pairs) {
            const double active =
                ContrastRatio(p.color(QPalette::Active, text), p.color(QPalette::Active, back));
            const double disabled =
                ContrastRatio(p.color(QPalette::Disabled, text), p.color(QPalette::Disabled, back));
            // Disabled text has a lower and an upper bound. With an active contrast of 12, for
            // example, it must reach 3 but stay below 9, so that it can be read yet looks weaker.
            EXPECT_GE(active, 7.0) << text;
            EXPECT_GE(disabled, 3.0) << text;
            EXPECT_LT(disabled, active * 0.75) << text;
        }
        EXPECT_GE(ContrastRatio(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)), 3.0);
        // The document area is the look's own colour, set apart from the window.
        EXPECT_EQ(frame.mdiArea()->background().color(), DocumentAreaColor());
        EXPECT_GE(ContrastRatio(DocumentAreaColor(), p.color(QPalette::Window)), 1.25);

        // The (disabled) Measure Mode box stands out from the ribbon around it.
        QCheckBox* box = frame.measureCheck();
        // The disabled box is the one meant here, so the test stops if it has become enabled.
        ASSERT_FALSE(box->isEnabled());
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // The check uses the pixels really drawn, because a style may paint the box in colours
        // that the palette does not show. Widget and image coordinates agree at a device pixel
        // ratio of 1.
        const QImage shot = frame.grab().toImage();
        const QRect area(box->mapTo(&frame, QPoint(0, 0)), box->size());
        // Counts the colours inside the check box widget. The most frequent one is taken as the
        // background, since text and frame cover fewer pixels.
        QHash<QRgb, int> count;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++count[shot.pixel(x, y)];
        // A colour that was not counted has the value 0, so the first entry of the table replaces
        // this starting value even if the area has no such pixel.
        QRgb background = 0;
        for (auto it = count.cbegin(); it != count.cend(); ++it)
            if (it.value() > count.value(background)) background = it.key();
        // Starts at 1, the ratio of two equal colours. If the indicator were painted entirely in
        // the background colour, the result would stay at 1 and fail the check below.
        double strongest = 1;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                strongest = std::max(
                    strongest, ContrastRatio(shot.pixel(area.topLeft() + QPoint(x, y)), QColor(background)));
        EXPECT_GE(strongest, 1.5) << "the check box's frame or fill shows";

        seen.push_back({look, p.color(QPalette::Window), DocumentAreaColor(), p.color(QPalette::Highlight)});
    }
    // Five looks make ten pairs.
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = i + 1; j < seen.size(); ++j) {
            SCOPED_TRACE(LookName(seen[i].look).toStdString() + " / " + LookName(seen[j].look).toStdString());
            // The three distances are added up, so two looks may share one colour as long as the
            // others differ enough.
            EXPECT_GE(distance(seen[i].window, seen[j].window) +
                          distance(seen[i].document, seen[j].document) +
                          distance(seen[i].accent, seen[j].accent),
                      60.0);
        }
    frame.runCommand(ID_VIEW_APPLOOK_OFF_2007_BLUE);
}

// Follows the page from an empty program to an opened window and back: its buttons mirror the
// frame's commands, and its list mirrors the recent files.
TEST_F(MainFrameTest, StartPageFillsTheDocumentAreaWhileNoTestIsOpen) {
    auto app = makeApp();
    // Stored before the frame exists, so the page has to show them from the start. b.test is added
    // last and therefore comes first.
    app->addRecentFile(dir.path() + "/a.test");
    app->addRecentFile(dir.path() + "/b.test");
    app->setLastInstrument("DRX-403 V3.05", "/dev/ttyUSB0");
    CMainFrame frame(*app);
    frame.show();
    CStartPage* start = frame.startPage();
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->isVisible());

    // Its buttons are the frame's commands, enabled as the commands are.
    for (int id : {ID_TEST_OPEN, ID_TEST_DOWNLOAD, ID_TEST_RUN})
        EXPECT_FALSE(start->commandButton(id)->isEnabled()) << id;
    EXPECT_TRUE(start->commandButton(ID_TEST_RUN)->toolTip().contains("available in this version yet"));
    int retrieves = 0;
    frame.setCommandHandler(ID_TEST_DOWNLOAD, [&] { ++retrieves; });
    // The page's button follows the handler at once, while the one for running a test stays
    // disabled because its own handler is still unset.
    ASSERT_TRUE(start->commandButton(ID_TEST_DOWNLOAD)->isEnabled());
    start->commandButton(ID_TEST_DOWNLOAD)->click();
    EXPECT_EQ(retrieves, 1);
    EXPECT_FALSE(start->commandButton(ID_TEST_RUN)->isEnabled());

    // The recent files, newest first, open through the document layer once there is one.
    ASSERT_EQ(start->recentButtons().size(), 2);
    EXPECT_TRUE(start->recentButtons()[0]->text().startsWith("b.test"));
    EXPECT_FALSE(start->recentButtons()[0]->isEnabled());
    QStringList opened;
    // Returning true reports the file as opened, which also moves it to the front of the recent
    // files. The last check of this test relies on that.
    frame.setDocumentOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    ASSERT_TRUE(start->recentButtons()[1]->isEnabled());
    start->recentButtons()[1]->click();
    EXPECT_EQ(opened, QStringList{dir.path() + "/a.test"});

    // Only the beginning is compared, because the time of the last contact follows it and differs
    // from run to run.
    EXPECT_TRUE(start->instrumentText().startsWith("DRX-403 V3.05\non /dev/ttyUSB0\nlast seen "))
        << start->instrumentText().toStdString();

    // A test window takes the document area; when the last one closes, the start page is back.
    frame.addTestWindow(new FakeTestWindow, "a.test");
    EXPECT_FALSE(start->isVisible());
    EXPECT_TRUE(frame.activeTestWindow());
    ASSERT_TRUE(frame.runCommand(ID_FILE_CLOSE));
    // The start page returns once the closed window is really gone, so its deferred deletion is
    // delivered first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(start->isVisible());
    EXPECT_TRUE(start->recentButtons()[0]->text().startsWith("a.test")) << "the list follows the opening";
}

// Qt turns a single "&" in button, menu and tab texts into a shortcut mark, so a file name must
// have it doubled there. Window titles have no such marks and keep the plain name.
TEST_F(MainFrameTest, FileNamesWithAnAmpersandShowItInTabsAndRecentLists) {
    auto app = makeApp();
    app->addRecentFile(dir.path() + "/R&D.test");
    CMainFrame frame(*app);
    frame.show();
    frame.setDocumentOpener([](const QString&) { return true; });
    ASSERT_EQ(frame.startPage()->recentButtons().size(), 1);
    EXPECT_TRUE(frame.startPage()->recentButtons()[0]->text().startsWith("R&&D.test"));
    QMenu* recent = nullptr;
    for (QMenu* menu : frame.findChildren<QMenu*>())
        if (menu->title() == "Recent Documents") recent = menu;
    ASSERT_NE(recent, nullptr);
    // Emitted by hand in place of opening the menu, so that entries filled in at that moment are
    // there to check.
    emit recent->aboutToShow();
    // The first "&" is meant as a mark and makes 1 the shortcut key. The doubled one belongs to
    // the file name.
    EXPECT_EQ(recent->actions().value(0)->text(), "&1 R&&D.test");

    // Tabs, also after a title changes and after a tab was moved.
    frame.addTestWindow(new FakeTestWindow, "A&B.test");
    QMdiSubWindow* second = frame.addTestWindow(new FakeTestWindow, "C.test");
    auto* tabs = frame.mdiArea()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "A&&B.test");
    // Puts A&B.test at index 1 and C.test at index 0. The title change that follows must then
    // reach the tab of its own window, not the one at the index where that window was added.
    tabs->moveTab(0, 1);
    second->widget()->setWindowTitle("C&D.test");
    EXPECT_EQ(tabs->tabText(0), "C&&D.test");
    EXPECT_EQ(tabs->tabText(1), "A&&B.test");
    EXPECT_EQ(frame.windowTitle(), "C&D.test - KORA 2.21");
}

// A stored look number outside the current five must not leave the program without a checked
// style: 209 becomes 219, and building the frame already writes the new number back.
TEST_F(MainFrameTest, OlderStyleNumbersBecomeTheDesktopLook) {
    writeStore("[Settings]\nApplicationLook=209\n");
    auto app = makeApp();
    CMainFrame frame(*app);
    EXPECT_TRUE(frame.commandActions(ID_VIEW_APPLOOK_WINDOWS_7).first()->isChecked());
    EXPECT_EQ(storedText("Settings/ApplicationLook"), "219");
    frame.runCommand(ID_VIEW_APPLOOK_OFF_2007_BLUE);
}

// The frame opens nothing by itself: it passes the path to the installed opener and uses the
// answer. A refused file is still asked for, but does not enter the recent files.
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
    // Ports are stored counting from zero, so 4 is shown as "COM5:" and the last index, 99, as
    // "COM100:".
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
    // One entry for each graph set, so the index chosen here is also the index into graphSets.
    EXPECT_EQ(graph->count(), 9);
    EXPECT_EQ(graph->itemText(8), "Overlay #2 (C)");
    EXPECT_EQ(graph->currentIndex(), 0);
    EXPECT_EQ(Control<QComboBox>(dialog, 1031)->itemText(1), "(EU) DD/MM/YY");
}

TEST_F(SetupDialogTest, ComPortListOpensAsAScrollingPopupOfAboutSixteenRows) {
    auto app = makeApp();
    // COM50 lies in the middle of the list, beyond the rows first visible, so the popup has to
    // scroll to show it.
    app->settings().ComPort = 49;
    dlgAppSetup dialog(*app);
    dialog.show();
    auto* ports = Control<QComboBox>(dialog, 1019);
    ports->showPopup();
    QCoreApplication::processEvents();
    const QAbstractItemView* view = ports->view();
    ASSERT_TRUE(view->isVisible());
    // Whole rows that fit in the visible part. The accepted range of 12 to 17 leaves room for the
    // frames and row heights of different styles.
    const int rows = view->viewport()->height() / view->sizeHintForRow(0);
    EXPECT_GE(rows, 12);
    EXPECT_LE(rows, 17);
    EXPECT_EQ(ports->count(), 100);
    EXPECT_TRUE(view->visualRect(view->currentIndex()).intersects(view->viewport()->rect()))
        << "the chosen port is scrolled into view";
    // Closes the popup before the dialog and its combo box are destroyed.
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
        // findData gives -1 when there is no such entry. UTF-8 uses several bytes for some
        // characters, so it has no place in this list.
        EXPECT_LT(pages->findData("UTF-8"), 0);
        const int cyrillic = pages->findData("WINDOWS-1251");
        ASSERT_GE(cyrillic, 0);
        // The entry shows a description, but the stored value is its data, the bare page name.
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

// The dialog keeps a working copy of all graph sets. Choosing another set puts the visible
// controls into that copy, and only OK carries the copy over to the settings.
TEST_F(SetupDialogTest, GraphSetEditsSurviveSwitchingConfirmingAndRestarting) {
    {
        auto app = makeApp();
        dlgAppSetup dialog(*app);
        auto* graph = Control<QComboBox>(dialog, 1023);
        auto* r2sColor = Control<ColorButton>(dialog, 1035);
        auto* motorShown = Control<QCheckBox>(dialog, 1038);

        graph->setCurrentIndex(8); // "Overlay #2 (C)"
        // Red is the lowest byte, so this is pure green. It is stored without leading zeros, as
        // "FF00".
        r2sColor->setColorRef(0x00FF00);
        motorShown->setChecked(false);
        // Set 0 must show its own untouched defaults, so the controls are really reloaded and do
        // not just keep what was entered for set 8.
        graph->setCurrentIndex(0);
        EXPECT_EQ(r2sColor->colorRef(), 255u);
        EXPECT_TRUE(motorShown->isChecked());
        graph->setCurrentIndex(8);
        EXPECT_EQ(r2sColor->colorRef(), 0x00FF00u);
        EXPECT_FALSE(motorShown->isChecked());
        // No switch to another set follows this edit, so accept() itself has to collect the
        // controls of the set on display.
        Control<ColorButton>(dialog, 1026)->setColorRef(0xFF0000); // R1 of the shown set, stored on OK

        // Nothing reaches the settings before OK.
        EXPECT_EQ(app->settings().graphSets[8].color[3], 255u);
        dialog.accept();
        EXPECT_EQ(app->settings().graphSets[8].color[3], 0x00FF00u);
        EXPECT_EQ(storedText("Settings/ColorR2S-8"), "FF00");
        EXPECT_EQ(storedText("Settings/ColorR1-8"), "FF0000");
    }
    auto app = makeApp();
    // Series 3 is R2S in the order R1, R1S, R2, R2S. Set 0 is checked as well, to show that the
    // edits did not spread to it.
    EXPECT_EQ(app->settings().graphSets[8].color[3], 0x00FF00u);
    EXPECT_EQ(app->settings().graphSets[8].color[0], 0xFF0000u);
    EXPECT_EQ(app->settings().graphSets[8].shown[6], 0);
    EXPECT_EQ(app->settings().graphSets[0].color[3], 255u);
}

TEST_F(SetupDialogTest, OkStoresTheEditedValues) {
    auto app = makeApp();
    // No control is touched for this value, yet 1 is expected after OK: confirming the dialog sets
    // it.
    app->settings().PlotDataPoints = 0;
    dlgAppSetup dialog(*app);
    Control<QComboBox>(dialog, 1019)->setCurrentIndex(2);
    Control<QCheckBox>(dialog, 1018)->setChecked(false);
    Control<QCheckBox>(dialog, 1072)->setChecked(false);
    Control<QCheckBox>(dialog, 1033)->setChecked(true);
    Control<ColorButton>(dialog, 1020)->setColorRef(0xFFFFFF);
    Control<PathEdit>(dialog, 1032)->setText("/data/tests");
    // An emptied folder does not clear the setting. The export folder in use before is kept, as
    // checked below.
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

// The file time of the template tells whether it was renewed. A confirmed dialog with some other
// change must leave the time alone, and a new logo path must move it forward.
TEST_F(SetupDialogTest, OnlyAChangedLogoRenewsTheReportTemplate) {
    auto app = makeApp();
    const std::string templ = AppendPath(app->settings().InstallDir, "korareport.mrt");
    {
        QFile file(QString::fromStdString(templ));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("template");
    }
    namespace fs = std::filesystem;
    // Set back a full hour, so that a renewal shows clearly even where file times are coarse.
    const auto old = fs::last_write_time(templ) - std::chrono::hours(1);
    fs::last_write_time(templ, old);

    {
        dlgAppSetup dialog(*app);
        // Changes something other than the logo, so that OK has real work to do while the template
        // stays as it is.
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

// Edits the limits in the ways an operator can, and follows them through the dialog, the settings,
// the stored text and a restart.
TEST_F(SetupDialogTest, AnalysisGroupWritesTheLimitsAndThePdfSwitchBack) {
    auto spin = [](QWidget& dialog, const char* name) {
        auto* box = dialog.findChild<QDoubleSpinBox*>(name);
        EXPECT_NE(box, nullptr) << name;
        return box;
    };
    auto check = [](QWidget& dialog, const char* name) {
        auto* box = dialog.findChild<QCheckBox*>(name);
        EXPECT_NE(box, nullptr) << name;
        return box;
    };
    {
        auto app = makeApp();
        // Stored values finer than the boxes show are kept while their box is left alone.
        app->settings().analysisLimits.dropPct = 2.125;
        app->settings().analysisLimits.stepDeviationMaxPct = 7.25;
        dlgAppSetup dialog(*app);
        const std::pair<const char*, double> shown[] = {
            {"AnalysisTransitionMinMs", 20}, {"AnalysisTransitionMaxMs", 120},
            {"AnalysisRippleMaxPct", 50},    {"AnalysisStepDeviationMaxPct", 7.3},
            {"AnalysisImbalanceMaxPct", 2},  {"AnalysisDropPct", 2.13},
        };
        for (const auto& [name, value] : shown)
            EXPECT_DOUBLE_EQ(spin(dialog, name)->value(), value) << name;
        EXPECT_TRUE(check(dialog, "AnalysisOpenCircuitFails")->isChecked());
        EXPECT_TRUE(check(dialog, "AnalysisPdfPage")->isChecked());

        // Typed as the operator types it.
        QDoubleSpinBox* longest = spin(dialog, "AnalysisTransitionMaxMs");
        // Selecting the old text first makes the typed digits replace it. The Tab key then leaves
        // the box, which completes the entry.
        longest->selectAll();
        QTest::keyClicks(longest, "150");
        QTest::keyClick(longest, Qt::Key_Tab);
        spin(dialog, "AnalysisRippleMaxPct")->setValue(40);
        spin(dialog, "AnalysisImbalanceMaxPct")->setValue(1.5);
        check(dialog, "AnalysisOpenCircuitFails")->setChecked(false);
        check(dialog, "AnalysisPdfPage")->setChecked(false);
        // The window's ends bound each other: the shortest can't pass the longest.
        spin(dialog, "AnalysisTransitionMinMs")->setValue(400);
        // 400 is cut to 150, the longest time typed just before, and not to the earlier 120. The
        // order of these edits therefore matters.
        EXPECT_DOUBLE_EQ(spin(dialog, "AnalysisTransitionMinMs")->value(), 150);
        spin(dialog, "AnalysisTransitionMinMs")->setValue(30);

        EXPECT_EQ(app->settings().analysisLimits.transitionMaxMs, 120) << "nothing changes before OK";
        dialog.accept();
        const AnalysisLimits& l = app->settings().analysisLimits;
        EXPECT_EQ(l.transitionMinMs, 30);
        EXPECT_EQ(l.transitionMaxMs, 150);
        EXPECT_EQ(l.rippleMaxPct, 40);
        EXPECT_EQ(l.imbalanceMaxPct, 1.5);
        // Still the exact value from before, not the 2.13 on display.
        EXPECT_EQ(l.dropPct, 2.125);
        EXPECT_EQ(l.stepDeviationMaxPct, 7.25);
        EXPECT_EQ(l.openCircuitFails, 0);
        EXPECT_EQ(app->settings().AnalysisPdfPage, 0);
        EXPECT_EQ(storedText("Settings/AnalysisTransitionMaxMs"), "150");
        EXPECT_EQ(storedText("Settings/AnalysisImbalanceMaxPct"), "1.5");
        EXPECT_EQ(storedText("Settings/AnalysisOpenCircuitFails"), "0");
        EXPECT_EQ(storedText("Settings/AnalysisPdfPage"), "0");
    }
    // A new start reads them back, and the dialog shows them.
    auto app = makeApp();
    EXPECT_EQ(app->settings().analysisLimits.transitionMaxMs, 150);
    EXPECT_EQ(app->settings().AnalysisPdfPage, 0);
    dlgAppSetup dialog(*app);
    EXPECT_DOUBLE_EQ(spin(dialog, "AnalysisTransitionMinMs")->value(), 30);
    EXPECT_FALSE(check(dialog, "AnalysisOpenCircuitFails")->isChecked());
    EXPECT_FALSE(check(dialog, "AnalysisPdfPage")->isChecked());
}

// The version is passed in by the caller, so the box can be tested without an application object
// or a store.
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
    // Converted to plain ARGB, so that the colour channels can be compared without being scaled by
    // the transparency.
    const QImage normal = icon.pixmap(32, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage disabled = icon.pixmap(32, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    // Both images were drawn while the black look was in force, so the shared look can be put back
    // before they are compared.
    ApplyLook(ID_VIEW_APPLOOK_OFF_2007_BLUE);
    ASSERT_EQ(normal.size(), disabled.size());
    long normalAlpha = 0, disabledAlpha = 0, coloured = 0;
    for (int y = 0; y < normal.height(); ++y) {
        for (int x = 0; x < normal.width(); ++x) {
            const QRgb d = disabled.pixel(x, y);
            // A pixel is grey when its three channels are equal. Fully transparent pixels are
            // skipped, as their colour can't be seen.
            if (qAlpha(d) > 0 && !(qRed(d) == qGreen(d) && qGreen(d) == qBlue(d))) ++coloured;
            normalAlpha += qAlpha(normal.pixel(x, y));
            disabledAlpha += qAlpha(d);
        }
    }
    EXPECT_EQ(coloured, 0);
    // Shows that the icon was found and drawn, since an empty picture would have no opacity at
    // all.
    EXPECT_GT(normalAlpha, 0);
    // Faded means that the opacity summed over the whole icon is less than half that of the
    // enabled one.
    EXPECT_LT(disabledAlpha * 2, normalAlpha);
}
