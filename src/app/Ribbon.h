#pragma once
// A small ribbon: the application button with its menu, a quick-access bar, the Style menu and
// About at the right, one category tab and its panels of large and small command buttons.
#include <QFrame>
#include <QList>
#include <QString>

class QAction;
class QHBoxLayout;
class QGridLayout;
class QMenu;
class QTabBar;
class QToolButton;

class RibbonPanel : public QFrame {
    Q_OBJECT
public:
    RibbonPanel(const QString& title, QWidget* parent);
    // A button with a large icon and its label underneath.
    QToolButton* addLargeButton(QAction* action);
    // A column of up to three small buttons (icon and label beside it).
    void addSmallColumn(const QList<QAction*>& actions);
    // A column of up to three rows of a label and a widget (combo box, check box).
    void addWidgetColumn(const QList<QPair<QString, QWidget*>>& rows);
    QString title() const { return m_title; }
    // Compact: icons only, the labels stay in the tooltips (a window too narrow for the labels).
    void setCompact(bool compact);
    // How much wider the buttons would need to be to show their labels whole.
    int missingLabelWidth() const;

private:
    QHBoxLayout* m_content;
    QString m_title;
    QList<QToolButton*> m_large;
    QList<QToolButton*> m_small;
};

class Ribbon : public QFrame {
    Q_OBJECT
public:
    explicit Ribbon(QWidget* parent = nullptr);

    QMenu* applicationMenu() const { return m_appMenu; }
    QToolButton* applicationButton() const { return m_appButton; }
    void addQuickAccess(QAction* action);
    // Buttons at the right end of the top row (the Style menu, About).
    QToolButton* addRightButton(QAction* action);
    QToolButton* addRightMenu(const QString& label, QMenu* menu);
    RibbonPanel* addPanel(const QString& title);
    QTabBar* categories() const { return m_categories; }
    QList<RibbonPanel*> panels() const { return m_panels; }
    // True while the window is too narrow for the buttons' labels and the panels show icons only.
    bool isCompact() const { return m_compact; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateCompact();
    QToolButton* m_appButton;
    QMenu* m_appMenu;
    QHBoxLayout* m_quickAccess;
    QHBoxLayout* m_right;
    QTabBar* m_categories;
    QHBoxLayout* m_panelStrip;
    QList<RibbonPanel*> m_panels;
    bool m_compact = false;
    int m_fullWidth = 0; // the width the panels need with their labels, known once compact
};
