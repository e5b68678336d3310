/*
 * Builds the main window around a ribbon and a stacked area that shows either the start page or
 * the tabbed test windows. Menu entries, buttons, shortcuts and ribbon boxes all lead to
 * runCommand, which offers the command to the active test window first and then to the handler
 * registered for its id. updateCommandStates applies the same order to enable or disable the
 * controls, so it has to run whenever a window, a handler or the document opener changes. Other
 * parts of the program plug in through setCommandHandler, setDocumentOpener and addTestWindow.
 */
#include "MainFrame.h"

#include "AboutDlg.h"
#include "AppSetupDlg.h"
#include "Commands.h"
#include "Icons.h"
#include "KORAApp.h"
#include "Ribbon.h"
#include "Shell.h"
#include "StartPage.h"
#include "Styles.h"
#include "WindowsDlg.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <algorithm>

namespace {
// Commands that act on the active test window; without one they are disabled.
const QSet<int> kWindowCommands = {
    ID_VIEW_REPORT,        ID_VIEW_GRAPH, ID_TEST_EDIT,         ID_TEST_OVERLAY,     ID_TEST_EXPORT,
    ID_EDIT_DATA_POINT,    ID_GRAPH_MODE, ID_GRAPH_SCALE,       ID_GRAPH_UNZOOM,     ID_GRAPH_ZOOMOUT,
    ID_CHECK_MEASURE,      ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_GRAPH, ID_FILE_PRINT_REPORT,
    ID_FILE_PRINT_PREVIEW, ID_FILE_SAVE,  ID_FILE_SAVE_AS,      ID_FILE_CLOSE,       ID_CHECK_ANALYSIS,
};
// The Style menu lists the looks in this order, and installBuiltInHandlers gives the same ids
// their handlers.
const int kLooks[] = {ID_VIEW_APPLOOK_OFF_2007_BLUE, ID_VIEW_APPLOOK_OFF_2007_BLACK,
                      ID_VIEW_APPLOOK_OFF_2007_SILVER, ID_VIEW_APPLOOK_OFF_2007_AQUA,
                      ID_VIEW_APPLOOK_WINDOWS_7};
// The action's tooltip while it is enabled; a disabled one adds the reason.
const char* const kToolTipProperty = "koraToolTip";

// Menus and tabs take '&' as the mark of a shortcut letter; a file name shows its own.
QString PlainLabel(QString text) {
    // The text is taken by value, so the caller's string stays as it is. "A&B.test" becomes
    // "A&&B.test", which the widget shows as "A&B.test".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

// The settings must be loaded before the frame is built, since the title and the look are read
// here. The order below matters too: the ribbon creates the look actions and boxes that applyLook
// and updateCommandStates work on, and the start page comes after both the ribbon and the built-in
// handlers.
CMainFrame::CMainFrame(KORAApp& app, QWidget* parent) : QMainWindow(parent), m_app(app) {
    setObjectName(QStringLiteral("CMainFrame"));
    m_title = QStringLiteral("KORA %1").arg(QString::fromStdString(app.settings().AppVersion));
    setWindowIcon(CommandIcon(QStringLiteral("app")));
    setAcceptDrops(true);

    m_mdi = new QMdiArea(this);
    m_mdi->setViewMode(QMdiArea::TabbedView);
    m_mdi->setDocumentMode(true);
    m_mdi->setTabsClosable(true);
    m_mdi->setTabsMovable(true);
    m_documentArea = new QStackedWidget(this);
    m_documentArea->addWidget(m_mdi);
    setCentralWidget(m_documentArea);
    // Also fires with no window when the last one goes, so caption and commands follow that case
    // as well.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] {
        updateCaption();
        updateCommandStates();
    });

    buildRibbon();
    installBuiltInHandlers();
    m_start = new CStartPage(*this, app);
    m_documentArea->addWidget(m_start);
    // Stores the look as well, so an unknown value in the settings is replaced by the normalized
    // one.
    applyLook(NormalizeLook(app.settings().ApplicationLook), true);
    // Wide enough for the ribbon's labels where the screen has room; narrower, it shows icons.
    const QScreen* display = screen();
    // A screen 1920 wide gives 1280, one of 1200 gives 1200, and one of 900 still gives 1100.
    resize(display ? std::clamp(display->availableGeometry().width(), 1100, 1280) : 1100, 720);
    updateCaption();
    updateCommandStates();
}

CMainFrame::~CMainFrame() {
    // The children outlive this class's members while QWidget tears them down; their signals
    // (window activated, destroyed) must not reach the frame any more.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

// Creates one action for a command and files it under its id; the same id may get several. All of
// them trigger runCommand, and updateCommandStates finds them through m_actions.
QAction* CMainFrame::makeAction(int id, const QString& label, const QString& icon, const QString& tip,
                                const QKeySequence& shortcut) {
    auto* action = new QAction(CommandIcon(icon), label, this);
    // applyLook reads this id back to decide which look action gets the check mark.
    action->setData(id);
    action->setObjectName(QStringLiteral("command_%1").arg(id));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    // A command in two places carries its key on one action only (a second one would make the key
    // ambiguous); both tooltips name it. Each action keeps its own text: the two commands behind
    // 32800 say different things.
    QKeySequence key = shortcut;
    // Finds a key on actions made earlier, so the action that carries the shortcut must be created
    // before its twin. Application Setup, for example, gets its key in the menu, and the ribbon's
    // Settings button then names it.
    for (const QAction* other : m_actions.value(id))
        if (key.isEmpty()) key = other->shortcut();
    QString text = tip;
    if (!key.isEmpty()) text += QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText));
    // Keeps the plain text, from which updateCommandStates rebuilds the tooltip at each change.
    action->setProperty(kToolTipProperty, text);
    action->setStatusTip(tip);
    action->setToolTip(text);
    connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
    addAction(action); // keeps its shortcut alive wherever the action is shown
    m_actions[id] << action;
    return action;
}

// Creates the actions and the boxes and lays them out; what the commands do is settled elsewhere.
// Menu actions come first, because ribbon buttons with the same id take over the key shown in
// their tooltips.
void CMainFrame::buildRibbon() {
    m_ribbon = new Ribbon(this);
    // Puts the ribbon in the place of the main window's menu bar.
    setMenuWidget(m_ribbon);

    // Application menu and quick-access bar.
    QAction* fileNew =
        makeAction(ID_FILE_NEW, tr("&New"), "new", tr("Create a new document"), QKeySequence::New);
    QAction* fileOpen =
        makeAction(ID_FILE_OPEN, tr("&Open..."), "open", tr("Open a test file"), QKeySequence::Open);
    QAction* fileSave =
        makeAction(ID_FILE_SAVE, tr("&Save"), "save", tr("Save the active test"), QKeySequence::Save);
    QAction* fileSaveAs =
        makeAction(ID_FILE_SAVE_AS, tr("Save &As..."), "save", tr("Save the active test under a new name"));
    QAction* print = makeAction(ID_FILE_PRINT, tr("&Print"), "print", tr("Print the report and the graph"),
                                QKeySequence::Print);
    QAction* quickPrint = makeAction(ID_FILE_PRINT_DIRECT, tr("&Quick Print"), "quickprint",
                                     tr("Print on the default printer without changes"));
    QAction* printSetup =
        makeAction(ID_FILE_PRINT_SETUP, tr("Print Set&up"), "print", tr("Choose the printer and the page"));
    QAction* printGraph = makeAction(ID_FILE_PRINT_GRAPH, tr("Print &Graph"), "graph", tr("Print the graph"));
    QAction* printReport =
        makeAction(ID_FILE_PRINT_REPORT, tr("Print &Report"), "report", tr("Print the report"));
    QAction* dryingRun = makeAction(ID_DRYINGRUN, tr("&Download Drying Run Log"), "dryingrun",
                                    tr("Download the drying-run log stored in the instrument"));
    QAction* close = makeAction(ID_FILE_CLOSE, tr("&Close"), "close", tr("Close the active test window"),
                                QKeySequence(Qt::CTRL | Qt::Key_W));
    QAction* setup = makeAction(ID_APPSETTINGS, tr("Application &Setup"), "settings",
                                tr("Folders, instrument port, export and graph settings"),
                                QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QAction* exit = makeAction(ID_APP_EXIT, tr("E&xit"), "exit", tr("Quit KORA"), QKeySequence::Quit);

    QMenu* menu = m_ribbon->applicationMenu();
    menu->setToolTipsVisible(true); // disabled entries say why
    menu->addAction(fileNew);
    menu->addAction(fileOpen);
    menu->addAction(fileSave);
    menu->addAction(fileSaveAs);
    QMenu* printMenu = menu->addMenu(CommandIcon(QStringLiteral("print")), tr("&Print"));
    printMenu->setToolTipsVisible(true);
    for (QAction* a : {print, quickPrint, printSetup, printGraph, printReport})
        printMenu->addAction(a);
    menu->addAction(dryingRun);
    menu->addAction(close);
    menu->addSeparator();
    m_recentMenu = menu->addMenu(tr("Recent Documents"));
    m_recentMenu->setMinimumWidth(300);
    m_recentMenu->setToolTipsVisible(true); // the full path of each entry
    // The list is read again at each opening, so files opened since the last time appear.
    connect(m_recentMenu, &QMenu::aboutToShow, this, &CMainFrame::fillRecentMenu);
    fillRecentMenu();
    menu->addSeparator();
    menu->addAction(setup);
    menu->addAction(exit);
    // Brings the entries up to date at the moment they are seen, in case the active window's
    // answer to handlesCommand has changed without an update.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);

    // The bar shares the menu's action objects, so their enabled state and tooltips need no
    // separate care.
    for (QAction* a : {fileNew, fileOpen, fileSave, quickPrint})
        m_ribbon->addQuickAccess(a);

    // Style menu and About at the right.
    auto* styleMenu = new QMenu(this);
    m_lookGroup = new QActionGroup(this);
    for (int look : kLooks) {
        QAction* a = makeAction(look, LookName(look), QString(), tr("Use the %1 look").arg(LookName(look)));
        a->setCheckable(true);
        // The action group is exclusive by default, so checking one look clears the mark on the
        // others.
        m_lookGroup->addAction(a);
        styleMenu->addAction(a);
    }
    m_ribbon->addRightMenu(tr("Style"), styleMenu)->setObjectName(QStringLiteral("StyleButton"));
    m_ribbon->addRightButton(
        makeAction(ID_APP_ABOUT, tr("&About"), "about", tr("Program version"), QKeySequence::HelpContents));

    // The "Home" category.
    m_ribbon->categories()->addTab(tr("Home"));

    RibbonPanel* view = m_ribbon->addPanel(tr("View"));
    view->addLargeButton(makeAction(ID_VIEW_REPORT, tr("Report"), "report", tr("Show the test's PDF report"),
                                    QKeySequence(Qt::CTRL | Qt::Key_1)));
    view->addLargeButton(makeAction(ID_VIEW_GRAPH, tr("Graph"), "graph", tr("Show the test's graph"),
                                    QKeySequence(Qt::CTRL | Qt::Key_2)));

    RibbonPanel* window = m_ribbon->addPanel(tr("Window"));
    window->addLargeButton(makeAction(ID_WINDOW_MANAGER, tr("Windows"), "windows",
                                      tr("List the open test windows"),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)));

    RibbonPanel* test = m_ribbon->addPanel(tr("Test"));
    test->addLargeButton(makeAction(ID_TEST_RUN, tr("Run"), "run", tr("Run a test on the instrument"),
                                    QKeySequence(Qt::CTRL | Qt::Key_R)));
    test->addLargeButton(makeAction(ID_TEST_DOWNLOAD, tr("Retrieve"), "retrieve",
                                    tr("Download tests stored in the instrument"),
                                    QKeySequence(Qt::CTRL | Qt::Key_D)));
    test->addLargeButton(makeAction(ID_TEST_OPEN, tr("Open"), "open", tr("Open a test from the test folder"),
                                    QKeySequence(Qt::CTRL | Qt::Key_T)));
    test->addLargeButton(makeAction(ID_TEST_EDIT, tr("Edit"), "edit", tr("Edit the test's header and notes"),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)));
    // With a test window in front that handles this id, the window gets the command; otherwise it
    // goes to the registered handler. Hence the two meanings in the tooltip.
    test->addLargeButton(
        makeAction(ID_TEST_SAVE, tr("Save"), "save",
                   tr("Save the active test; without a test window, download the drying-run log")));
    test->addLargeButton(makeAction(ID_TEST_OVERLAY, tr("Overlay"), "overlay",
                                    tr("Lay up to two further tests over this one"),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)));
    test->addLargeButton(makeAction(ID_TEST_EXPORT, tr("Export"), "export",
                                    tr("Export the test as XML data, PDF report and workbook"),
                                    QKeySequence(Qt::CTRL | Qt::Key_E)));

    RibbonPanel* application = m_ribbon->addPanel(tr("Application"));
    // Made without a shortcut, as the menu's Application Setup action already carries it.
    application->addLargeButton(makeAction(ID_APPSETTINGS, tr("Settings"), "settings",
                                           tr("Folders, instrument port, export and graph settings")));
    application->addLargeButton(makeAction(ID_FILE_EXPLORE, tr("Utilities"), "utilities",
                                           tr("Show the test folder in the file manager"),
                                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U)));

    RibbonPanel* graph = m_ribbon->addPanel(tr("Graph"));
    graph->addLargeButton(makeAction(ID_EDIT_DATA_POINT, tr("Edit Data Point"), "datapoint",
                                     tr("List and edit the test's data points")));
    graph->addSmallColumn(
        {makeAction(ID_GRAPH_UNZOOM, tr("View 1:1"), "unzoom", tr("Undo the zoom")),
         makeAction(ID_GRAPH_ZOOMOUT, tr("Zoom Out"), "zoomout", tr("Zoom out to -10 ... 10"))});
    m_mode = new QComboBox;
    // The boxes follow the naming scheme of the actions, "command_" and the id, so they can be
    // looked up the same way.
    m_mode->setObjectName(QStringLiteral("command_%1").arg(ID_GRAPH_MODE));
    m_mode->addItems({tr("Logarithmic"), tr("Linear")});
    // Starts with nothing selected, since no test window is there yet to have a mode.
    m_mode->setCurrentIndex(-1);
    m_scale = new QComboBox;
    m_scale->setObjectName(QStringLiteral("command_%1").arg(ID_GRAPH_SCALE));
    m_scale->setEditable(true);
    // Typed text such as "250%" is not added to the list of fixed steps.
    m_scale->setInsertPolicy(QComboBox::NoInsert);
    m_scale->addItems({"100%", "200%", "300%", "400%", "500%"});
    m_scale->setCurrentIndex(-1);
    m_measure = new QCheckBox(tr("Measure Mode"));
    m_measure->setObjectName(QStringLiteral("command_%1").arg(ID_CHECK_MEASURE));
    // The boxes are plain widgets without the tooltip property of the actions, so their texts are
    // kept here by id.
    m_tips.insert(ID_GRAPH_MODE, tr("Logarithmic or linear resistance scale"));
    m_tips.insert(ID_GRAPH_SCALE, tr("Resistance scale around the mean value"));
    m_tips.insert(ID_CHECK_MEASURE, tr("Measure between two cursors"));
    graph->addWidgetColumn({{tr("Mode"), m_mode}, {tr("Scale"), m_scale}, {QString(), m_measure}});
    m_analysis = new QCheckBox(tr("Analysis"));
    m_analysis->setObjectName(QStringLiteral("command_%1").arg(ID_CHECK_ANALYSIS));
    m_tips.insert(ID_CHECK_ANALYSIS, tr("Mark the switching events the automatic analysis finds"));
    graph->addWidgetColumn({{QString(), m_analysis}});
    // The signals clicked and activated report the user's actions alone. With toggled or
    // currentIndexChanged, a value set from code, as updateCommandStates does with the check
    // boxes, would run the command again.
    connect(m_analysis, &QCheckBox::clicked, this, [this] { runCommand(ID_CHECK_ANALYSIS); });
    connect(m_mode, &QComboBox::activated, this, [this] { runCommand(ID_GRAPH_MODE); });
    connect(m_scale, &QComboBox::activated, this, [this] { runCommand(ID_GRAPH_SCALE); });
    connect(m_measure, &QCheckBox::clicked, this, [this] { runCommand(ID_CHECK_MEASURE); });
}

// Fills m_handlers directly instead of through setCommandHandler, which would update the command
// states after each entry; the constructor does that once at the end.
void CMainFrame::installBuiltInHandlers() {
    m_handlers.insert(ID_APPSETTINGS, [this] {
        dlgAppSetup dialog(m_app, this);
        // Open windows show values from the settings, so they are refreshed after OK. The argument
        // tells them whether the logo has changed too.
        if (dialog.exec() == QDialog::Accepted) refreshDocuments(dialog.logoChanged());
    });
    m_handlers.insert(ID_FILE_EXPLORE, [this] {
        const QString folder = QString::fromStdString(m_app.settings().TestFolder);
        // mkpath also creates missing parent folders and succeeds if the folder is already there.
        if (!QDir().mkpath(folder)) {
            // The temporary byte array lives until the end of the full statement, so the pointer
            // is valid during the call.
            ShowWarning("Unable to create the folder %s", folder.toLocal8Bit().constData());
            return;
        }
        if (!OpenExplorer(folder))
            ShowWarning("Unable to show the folder %s in the file manager", folder.toLocal8Bit().constData());
    });
    // exec blocks until the dialog closes, and the temporary dialog is destroyed right after it.
    m_handlers.insert(ID_WINDOW_MANAGER, [this] { CWindowsDlg(*m_mdi, this).exec(); });
    m_handlers.insert(ID_APP_ABOUT, [this] {
        CAboutDlg(QString::fromStdString(m_app.settings().AppVersion), this).exec();
    });
    // Takes the same way as the window's close button, through closeEvent, so that open tests can
    // still refuse.
    m_handlers.insert(ID_APP_EXIT, [this] { close(); });
    m_handlers.insert(ID_FILE_CLOSE, [this] {
        if (QMdiSubWindow* window = activeSubWindow()) window->close();
    });
    m_handlers.insert(ID_FILE_PRINT_SETUP, [this] {
        // The printer (a file included) and its paper for the prints to come, Quick Print too;
        // nothing is printed here. Its Properties button holds the page set-up.
        QPrintDialog dialog(&m_app.printer(), this);
        dialog.setWindowTitle(tr("Print Setup"));
        // Replaces the whole set of options, so choices such as a page range or a selection are
        // not offered.
        dialog.setOptions(QAbstractPrintDialog::PrintToFile);
        // A native print dialog has no such button box; in that case the label stays as the system
        // gives it.
        if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
            if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText(tr("OK"));
        // The result is not needed: on OK the dialog writes the choice into the shared printer
        // itself, and on Cancel the printer keeps its settings.
        dialog.exec();
    });
    for (int look : kLooks)
        m_handlers.insert(look, [this, look] { applyLook(look, true); });
}

// Normalizes the id first, so the look applied, the check mark and the stored value agree. With
// store false the choice is not written to the settings.
void CMainFrame::applyLook(int look, bool store) {
    look = NormalizeLook(look);
    ApplyLook(look);
    for (QAction* a : m_lookGroup->actions())
        a->setChecked(a->data().toInt() == look);
    if (store) m_app.setApplicationLook(look);
    // Asked for after ApplyLook, so that the colour belongs to the new look.
    m_mdi->setBackground(DocumentAreaColor());
    update();
}

// An empty function removes the handler, which disables the command unless the active window
// handles it or, for Open, the Test panel's handler stands in.
void CMainFrame::setCommandHandler(int id, std::function<void()> handler) {
    if (handler)
        m_handlers.insert(id, std::move(handler));
    else
        m_handlers.remove(id);
    updateCommandStates();
}

// Looks at registered handlers alone: neither the active window nor the fallback that handlerFor
// has for Open counts here.
bool CMainFrame::hasCommandHandler(int id) const {
    return bool(m_handlers.value(id));
}

// The recent menu is refilled because its entries are enabled or disabled when they are created.
void CMainFrame::setDocumentOpener(std::function<bool(const QString&)> opener) {
    m_opener = std::move(opener);
    fillRecentMenu();
    updateCommandStates();
}

// Returns true only when the opener took the file, and the file then moves to the top of the
// recent list.
bool CMainFrame::openDocument(const QString& path) {
    if (!m_opener) {
        ShowWarning("Opening test files is not available in this version yet: %s",
                    path.toLocal8Bit().constData());
        return false;
    }
    if (m_opener(path)) {
        m_app.addRecentFile(path);
        return true;
    }
    // A file that exists but failed to open stays in the recent list; a missing one is dropped.
    // The absolute form is needed because removeRecentFile compares text.
    if (!QFileInfo::exists(path)) m_app.removeRecentFile(QFileInfo(path).absoluteFilePath());
    return false;
}

QMdiSubWindow* CMainFrame::addTestWindow(QWidget* window, const QString& title) {
    window->setWindowTitle(title);
    // Brings the test windows to the front before one is added, in place of the start page.
    m_documentArea->setCurrentWidget(m_mdi);
    QMdiSubWindow* sub = m_mdi->addSubWindow(window);
    // Closing destroys the window instead of hiding it, which leads to the destroyed handler below
    // and, after the last window, back to the start page.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // A title changed later by the window itself reaches the caption and the tab this way.
    connect(sub, &QMdiSubWindow::windowTitleChanged, this, &CMainFrame::updateCaption);
    connect(sub, &QObject::destroyed, this, [this] {
        updateCaption();
        updateCommandStates();
    });
    sub->showMaximized();
    m_mdi->setActiveSubWindow(sub);
    updateCaption();
    updateCommandStates();
    return sub;
}

QList<QWidget*> CMainFrame::testWindows() const {
    QList<QWidget*> windows;
    // A subwindow can be without its inner widget, for instance while it is being torn down; such
    // ones are left out.
    for (QMdiSubWindow* sub : m_mdi->subWindowList())
        if (sub->widget()) windows << sub->widget();
    return windows;
}

QMdiSubWindow* CMainFrame::activeSubWindow() const {
    // While the main window itself is not active, the tab last active still counts.
    QMdiSubWindow* sub = m_mdi->activeSubWindow();
    // activeSubWindow gives null while another program or a dialog has the focus; currentSubWindow
    // still names the tab in front, so commands keep their target.
    return sub ? sub : m_mdi->currentSubWindow();
}

QWidget* CMainFrame::activeTestWindow() const {
    QMdiSubWindow* sub = activeSubWindow();
    return sub ? sub->widget() : nullptr;
}

CommandTarget* CMainFrame::activeTarget() const {
    // Gives null both when no window is open and when the open one does not implement
    // CommandTarget, so callers need a single check.
    return dynamic_cast<CommandTarget*>(activeTestWindow());
}

void CMainFrame::refreshDocuments(bool newReport) {
    for (QWidget* window : testWindows())
        if (auto* target = dynamic_cast<CommandTarget*>(window)) target->refreshViews(newReport);
}

// The title is kept without the document name, so code that extends it, such as the instrument
// banner, does not pick up the name of the open test.
void CMainFrame::setTitle(const QString& title) {
    m_title = title;
    updateCaption();
}

void CMainFrame::updateCaption() {
    const QWidget* window = activeTestWindow();
    const QString document = window ? window->windowTitle() : QString();
    // An open "Sample.test" gives "Sample.test - " followed by the program's title; without a
    // document the title stands alone.
    setWindowTitle(document.isEmpty() ? m_title : document + QStringLiteral(" - ") + m_title);
    // The area labels each tab with its window's title as it stands; the tabs follow the windows'
    // order, also after a tab was moved (while a window goes, the two may differ for a moment).
    auto* tabs = m_mdi->findChild<QTabBar*>();
    const QList<QMdiSubWindow*> windows = m_mdi->subWindowList(QMdiArea::CreationOrder);
    // Tabs are matched to windows by position, so nothing is relabelled while the counts differ; a
    // later update catches up.
    if (tabs && tabs->count() == windows.size()) {
        for (int i = 0; i < windows.size(); ++i)
            tabs->setTabText(i, PlainLabel(windows[i]->windowTitle()));
    }
}

std::function<void()> CMainFrame::handlerFor(int id) const {
    // Open in the application menu and the quick-access bar shows the Open Test dialog, as the Test
    // panel's Open does, unless it was given a handler of its own.
    if (id == ID_FILE_OPEN && !m_handlers.value(id)) return m_handlers.value(ID_TEST_OPEN);
    // Gives an empty function for an id without a handler, which callers test before use.
    return m_handlers.value(id);
}

// Asks in the same order as runCommand: first the active window, then the registered handlers. The
// two must stay in step, or an enabled control would do nothing.
bool CMainFrame::isCommandEnabled(int id) const {
    if (const CommandTarget* target = activeTarget(); target && target->handlesCommand(id)) return true;
    if (!handlerFor(id)) return false;
    // Close has a built-in handler from the start, so the handler alone would leave it enabled
    // with no window to close.
    return id != ID_FILE_CLOSE || activeTestWindow();
}

// Returns whether the command was passed on, not whether it succeeded.
bool CMainFrame::runCommand(int id) {
    if (CommandTarget* target = activeTarget(); target && target->handlesCommand(id)) {
        target->onCommand(id);
        return true;
    }
    // Also guards calls made from code, which are not held back by a disabled control.
    if (!isCommandEnabled(id)) return false;
    // handlerFor returns a copy, so a handler may replace or remove its own registration while it
    // runs.
    handlerFor(id)();
    return true;
}

QString CMainFrame::disabledReason(int id) const {
    // This case comes before the general ones because the command does not depend on a test
    // window: without one it stands for the download of the drying-run log.
    if (id == ID_TEST_SAVE && !activeTestWindow())
        return tr("Downloading the drying-run log is not available in this version yet.");
    if (kWindowCommands.contains(id))
        return activeTestWindow() ? tr("Not available for this test window.")
                                  : tr("Needs an open test window.");
    return tr("Not available in this version yet.");
}

void CMainFrame::updateCommandStates() {
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        const bool enabled = isCommandEnabled(it.key());
        for (QAction* action : it.value()) {
            // Starts from the stored plain text; appending to the current tooltip would pile up
            // the reasons with each update.
            const QString tip = action->property(kToolTipProperty).toString();
            action->setEnabled(enabled);
            action->setToolTip(enabled ? tip : tip + QLatin1Char('\n') + disabledReason(it.key()));
        }
    }
    const std::pair<int, QWidget*> boxes[] = {{ID_GRAPH_MODE, m_mode},
                                              {ID_GRAPH_SCALE, m_scale},
                                              {ID_CHECK_MEASURE, m_measure},
                                              {ID_CHECK_ANALYSIS, m_analysis}};
    for (const auto& [id, widget] : boxes) {
        const bool enabled = isCommandEnabled(id);
        widget->setEnabled(enabled);
        widget->setToolTip(enabled ? m_tips.value(id)
                                   : m_tips.value(id) + QLatin1Char('\n') + disabledReason(id));
    }
    // The check marks mirror the active window; with no window, or one that is not a
    // CommandTarget, both are cleared.
    const CommandTarget* target = activeTarget();
    m_measure->setChecked(target && target->isCommandChecked(ID_CHECK_MEASURE));
    m_analysis->setChecked(target && target->isCommandChecked(ID_CHECK_ANALYSIS));
    if (!m_start) return; // still being built
    // The cast gives both branches a common type, as the start page and the MDI area are different
    // classes.
    m_documentArea->setCurrentWidget(testWindows().isEmpty() ? static_cast<QWidget*>(m_start) : m_mdi);
    // isVisibleTo is true for the page in front even before the frame itself is shown, so the
    // first refresh already happens during construction.
    if (m_start->isVisibleTo(this)) m_start->refresh();
}

QList<QAction*> CMainFrame::commandActions(int id) const {
    return m_actions.value(id);
}

QList<int> CMainFrame::commandIds() const {
    QList<int> ids = m_actions.keys();
    // The ribbon boxes have no QAction and are therefore missing from m_actions.
    ids << ID_GRAPH_MODE << ID_GRAPH_SCALE << ID_CHECK_MEASURE << ID_CHECK_ANALYSIS;
    std::sort(ids.begin(), ids.end());
    return ids;
}

QComboBox* CMainFrame::comboBox(int id) const {
    if (id == ID_GRAPH_MODE) return m_mode;
    if (id == ID_GRAPH_SCALE) return m_scale;
    return nullptr;
}

void CMainFrame::fillRecentMenu() {
    // Deletes the old entries, which belong to the menu, together with their connections.
    m_recentMenu->clear();
    const QStringList files = m_app.recentFiles();
    if (files.isEmpty()) m_recentMenu->addAction(tr("(none)"))->setEnabled(false);
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        // The number is filled in first and the file name last, so a name containing "%1" is not
        // taken for a placeholder.
        QAction* a = m_recentMenu->addAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(PlainLabel(QFileInfo(path).fileName())));
        a->setData(ID_FILE_MRU_FILE1 + i);
        a->setToolTip(path);
        a->setEnabled(canOpenDocuments());
        // The path is captured by value, since the local list is gone when the entry is chosen.
        connect(a, &QAction::triggered, this, [this, path] { openDocument(path); });
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A document that stays open (its save prompt was cancelled) ends the exit: the windows after
    // it are not asked.
    for (QMdiSubWindow* sub : m_mdi->subWindowList()) {
        // close returns false when the window refuses. Windows closed before it stay closed, and
        // the program keeps running with the rest.
        if (!sub->close()) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Without an opener the drag is refused at once, so the pointer shows that a drop would have
    // no effect.
    if (canOpenDocuments() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    // Several files are opened one after another, and a failure does not stop those that follow.
    // Links that are not local files are passed over.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) openDocument(url.toLocalFile());
    event->acceptProposedAction();
}
