#pragma once
// The main window: the ribbon, one tab per open test window, and the routing of every command.
// A command goes first to the active test window (when it implements CommandTarget and takes it),
// then to the main window's handler; a command with neither is disabled and says why.
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <functional>

class KORAApp;
class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class Ribbon;
class CommandTarget;
class CStartPage;
class QStackedWidget;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(KORAApp& app, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The main window's handler of a command; an empty function removes it. The built-in
    // handlers (Application Setup, Utilities, Windows, About, Exit, styles...) may be replaced.
    void setCommandHandler(int id, std::function<void()> handler);
    bool hasCommandHandler(int id) const;
    // Opens a test file as a document; set by the document layer. Used by the recent-document
    // list, files dropped on the window and the command line. Returns whether it opened.
    void setDocumentOpener(std::function<bool(const QString& path)> opener);
    bool canOpenDocuments() const { return bool(m_opener); }
    bool openDocument(const QString& path);

    // Adds a test window as a new tab and makes it active; the frame owns it from then on.
    QMdiSubWindow* addTestWindow(QWidget* window, const QString& title);
    QList<QWidget*> testWindows() const;
    QWidget* activeTestWindow() const;
    QMdiArea* mdiArea() const { return m_mdi; }
    // Shown in the document area while no test window is open.
    CStartPage* startPage() const { return m_start; }
    // Asks every open test window to show the settings anew (after Application Setup).
    void refreshDocuments(bool newReport);

    // The frame's own title ("KORA 2.21", with the connected-device banner once the session adds
    // it); the caption shows the active document's title in front of it.
    QString title() const { return m_title; }
    void setTitle(const QString& title);

    // Runs a command as a button press would; false when nothing takes it.
    bool runCommand(int id);
    bool isCommandEnabled(int id) const;
    // Every action carrying the command (a number can sit in several places).
    QList<QAction*> commandActions(int id) const;
    QList<int> commandIds() const;
    // The Graph panel's boxes: Mode (ID_GRAPH_MODE), Scale (ID_GRAPH_SCALE), Measure Mode, Analysis
    // (ID_CHECK_ANALYSIS: the graph's analysis markers).
    QComboBox* comboBox(int id) const;
    QCheckBox* measureCheck() const { return m_measure; }
    QCheckBox* analysisCheck() const { return m_analysis; }
    Ribbon* ribbon() const { return m_ribbon; }

    // Re-evaluates which commands are enabled; called when windows or handlers change.
    void updateCommandStates();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QAction* makeAction(int id, const QString& label, const QString& icon, const QString& tip,
                        const QKeySequence& shortcut = {});
    void buildRibbon();
    void installBuiltInHandlers();
    void applyLook(int look, bool store);
    void fillRecentMenu();
    void updateCaption();
    QMdiSubWindow* activeSubWindow() const;
    CommandTarget* activeTarget() const;
    std::function<void()> handlerFor(int id) const;
    QString disabledReason(int id) const;

    KORAApp& m_app;
    Ribbon* m_ribbon = nullptr;
    QMdiArea* m_mdi = nullptr;
    QStackedWidget* m_documentArea = nullptr; // the start page or the test windows
    CStartPage* m_start = nullptr;
    QMenu* m_recentMenu = nullptr;
    QActionGroup* m_lookGroup = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_scale = nullptr;
    QCheckBox* m_measure = nullptr;
    QCheckBox* m_analysis = nullptr;
    QHash<int, QList<QAction*>> m_actions;
    QHash<int, QString> m_tips; // the Graph panel boxes' tooltips (actions carry their own)
    QHash<int, std::function<void()>> m_handlers;
    std::function<bool(const QString&)> m_opener;
    QString m_title;
};
