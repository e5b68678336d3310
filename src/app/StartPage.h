#pragma once
// The start page fills the document area while no test window is open: buttons for Open Test,
// Retrieve and Run that run the main window's commands and follow their enabled state, the recent
// test files, and the instrument last seen.
#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>

class CMainFrame;
class KORAApp;
class QLabel;
class QToolButton;
class QVBoxLayout;

class CStartPage : public QWidget {
    Q_OBJECT
public:
    CStartPage(CMainFrame& frame, KORAApp& app, QWidget* parent = nullptr);

    // Takes the commands' enabled states, the recent files and the instrument anew.
    void refresh();

    QToolButton* commandButton(int id) const { return m_commands.value(id); }
    QList<QToolButton*> recentButtons() const { return m_recent; }
    QString instrumentText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fillRecent();

    CMainFrame& m_frame;
    KORAApp& m_app;
    QWidget* m_card = nullptr;
    QHash<int, QToolButton*> m_commands;
    QVBoxLayout* m_recentLayout = nullptr;
    QList<QToolButton*> m_recent;
    QLabel* m_noRecent = nullptr;
    QLabel* m_instrument = nullptr;
    QStringList m_shownFiles;
    bool m_shownOpenable = false;
};
