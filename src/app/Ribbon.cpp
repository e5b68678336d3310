/*
 * Lays out a command bar in three rows: the application button with shortcut buttons, a tab bar,
 * and a strip of titled panels. Callers get a panel from addPanel and fill it with large buttons,
 * columns of small ones or labelled widgets. Command buttons take their text, icon and enabled
 * state from a QAction, so a change to the action shows in each of its buttons. Panels remember
 * their buttons because resize and show events lead to updateCompact, which measures the panels
 * and switches them all together between labels and bare icons.
 */
#include "Ribbon.h"

#include "Icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kLargeIcon = 32;
constexpr int kSmallIcon = 16;
constexpr int kLargeButtonWidth = 52;

QToolButton* SmallButton(QAction* action, QWidget* parent, Qt::ToolButtonStyle style) {
    auto* button = new QToolButton(parent);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kSmallIcon, kSmallIcon));
    button->setToolButtonStyle(style);
    return button;
}
// The narrowest a button can be with its label whole (its size hint adds generous margins).
int LabelWidth(const QToolButton& button) {
    constexpr int kPadding = 6;
    // The ampersand marks the mnemonic and is not drawn, so it must not count towards the width.
    const int text = button.fontMetrics().horizontalAdvance(button.text().remove(QLatin1Char('&')));
    const int icon = button.iconSize().width();
    // Beside the icon the widths add up: 16 + 4 + 50 + 6 = 76 for a 50-pixel label. Under the icon
    // only the wider of the two counts: a 60-pixel label with a 32-pixel icon needs 66.
    if (button.toolButtonStyle() == Qt::ToolButtonTextBesideIcon) return icon + 4 + text + kPadding;
    return std::max(icon, text) + kPadding;
}
} // namespace

RibbonPanel::RibbonPanel(const QString& title, QWidget* parent) : QFrame(parent), m_title(title) {
    setObjectName(QStringLiteral("RibbonPanel"));
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 3, 4, 2);
    outer->setSpacing(1);
    m_content = new QHBoxLayout;
    m_content->setSpacing(2);
    outer->addLayout(m_content, 1);
    auto* caption = new QLabel(title, this);
    caption->setAlignment(Qt::AlignCenter);
    caption->setForegroundRole(QPalette::WindowText);
    outer->addWidget(caption);
}

QToolButton* RibbonPanel::addLargeButton(QAction* action) {
    auto* button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kLargeIcon, kLargeIcon));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setMinimumWidth(kLargeButtonWidth);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_content->addWidget(button);
    // Remembered so that setCompact and missingLabelWidth can reach the button later.
    m_large << button;
    return button;
}

void RibbonPanel::addSmallColumn(const QList<QAction*>& actions) {
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    for (QAction* action : actions) {
        QToolButton* button = SmallButton(action, this, Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(button);
        m_small << button;
    }
    // The stretch takes the spare height, which keeps a short column's buttons together at the
    // top.
    column->addStretch(1);
    m_content->addLayout(column);
}

void RibbonPanel::setCompact(bool compact) {
    for (QToolButton* button : m_large) {
        button->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
        // The minimum has to shrink along with the label, from 52 to 40; otherwise the large
        // buttons would hold on to their full width with only an icon to show.
        button->setMinimumWidth(compact ? kLargeIcon + 8 : kLargeButtonWidth);
    }
    for (QToolButton* button : m_small)
        button->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

// Adds up how many pixels the buttons fall short of their labels. Wider buttons count as zero, so
// spare room in one does not hide a cut label in another. The result is meaningful only while
// labels are shown, since LabelWidth still counts the text of an icon-only button.
int RibbonPanel::missingLabelWidth() const {
    int missing = 0;
    for (const QList<QToolButton*>& buttons : {m_large, m_small})
        for (const QToolButton* button : buttons)
            missing += std::max(0, LabelWidth(*button) - button->width());
    return missing;
}

// Stacks widgets in rows with their labels lined up in a first column. The panel becomes the
// parent of each widget and so deletes it with itself.
void RibbonPanel::addWidgetColumn(const QList<QPair<QString, QWidget*>>& rows) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    int row = 0;
    for (const auto& [label, widget] : rows) {
        widget->setParent(this);
        if (label.isEmpty()) {
            // A row without a label lets its widget span both columns.
            grid->addWidget(widget, row, 0, 1, 2);
        } else {
            auto* text = new QLabel(label, this);
            // With a buddy set, a mnemonic in the label moves the focus to the widget.
            text->setBuddy(widget);
            grid->addWidget(text, row, 0);
            grid->addWidget(widget, row, 1);
        }
        ++row;
    }
    // After the loop row is the index of the first unused row; stretching it pushes the filled
    // rows to the top.
    grid->setRowStretch(row, 1);
    m_content->addLayout(grid);
}

Ribbon::Ribbon(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("Ribbon"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 2, 4, 4);
    outer->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    m_appButton = new QToolButton(this);
    m_appButton->setObjectName(QStringLiteral("ApplicationButton"));
    m_appButton->setIcon(CommandIcon(QStringLiteral("app")));
    m_appButton->setIconSize(QSize(24, 24));
    m_appButton->setAutoRaise(true);
    m_appButton->setPopupMode(QToolButton::InstantPopup);
    m_appButton->setToolTip(tr("Application menu"));
    m_appMenu = new QMenu(this);
    m_appButton->setMenu(m_appMenu);
    top->addWidget(m_appButton);
    m_quickAccess = new QHBoxLayout;
    m_quickAccess->setSpacing(0);
    top->addLayout(m_quickAccess);
    top->addStretch(1);
    m_right = new QHBoxLayout;
    m_right->setSpacing(0);
    top->addLayout(m_right);
    outer->addLayout(top);

    m_categories = new QTabBar(this);
    m_categories->setDrawBase(false);
    m_categories->setExpanding(false);
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(30, 0, 0, 0);
    tabs->addWidget(m_categories);
    tabs->addStretch(1);
    outer->addLayout(tabs);

    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("RibbonStrip"));
    strip->setFrameShape(QFrame::StyledPanel);
    strip->setAutoFillBackground(true);
    strip->setBackgroundRole(QPalette::Midlight);
    m_panelStrip = new QHBoxLayout(strip);
    m_panelStrip->setContentsMargins(3, 3, 3, 3);
    m_panelStrip->setSpacing(3);
    // This stretch stays the last item of the strip; addPanel relies on it when it picks its
    // insert position.
    m_panelStrip->addStretch(1);
    // The fixed height keeps the strip from jumping when the panels switch between labels and
    // icons.
    strip->setFixedHeight(100);
    outer->addWidget(strip);
}

void Ribbon::addQuickAccess(QAction* action) {
    m_quickAccess->addWidget(SmallButton(action, this, Qt::ToolButtonIconOnly));
}

QToolButton* Ribbon::addRightButton(QAction* action) {
    QToolButton* button = SmallButton(action, this, Qt::ToolButtonIconOnly);
    m_right->addWidget(button);
    return button;
}

QToolButton* Ribbon::addRightMenu(const QString& label, QMenu* menu) {
    auto* button = new QToolButton(this);
    button->setText(label);
    // QToolButton does not take ownership of the menu, so the caller must keep it alive.
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    m_right->addWidget(button);
    return button;
}

RibbonPanel* Ribbon::addPanel(const QString& title) {
    auto* panel = new RibbonPanel(title, this);
    // Inserting before the closing stretch keeps the panels packed to the left in the order they
    // were added.
    m_panelStrip->insertWidget(m_panelStrip->count() - 1, panel);
    m_panels << panel;
    return panel;
}

void Ribbon::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QColor window = palette().color(QPalette::Window);
    const QColor accent = palette().color(QPalette::Highlight);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, window.lighter(106));
    fill.setColorAt(1, window);
    painter.fillRect(rect(), fill);
    painter.fillRect(QRect(0, 0, width(), 3), accent);
    // The base class paints last so that the frame is not covered by the fills above.
    QFrame::paintEvent(event);
}

void Ribbon::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    updateCompact();
}

void Ribbon::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Resizes before the ribbon was visible were skipped by updateCompact, so the first real
    // measurement happens here.
    updateCompact();
}

void Ribbon::updateCompact() {
    if (!isVisible()) return; // the buttons have no size of their own yet
    // Squeezed below their labels' width the buttons would draw the labels over each other: show
    // icons only until the ribbon is wide enough again.
    if (!m_compact) {
        int missing = 0;
        for (const RibbonPanel* panel : m_panels)
            missing += panel->missingLabelWidth();
        // Measured only while labels are shown and kept while compact, as the width at which they
        // fit again. At width 900 with 40 pixels missing it becomes 940: the ribbon goes compact
        // and stays so until it is at least 940 wide. With nothing missing it equals the current
        // width, and the labels stay.
        m_fullWidth = width() + missing;
    }
    const bool compact = width() < m_fullWidth;
    if (compact == m_compact) return;
    m_compact = compact;
    for (RibbonPanel* panel : m_panels)
        panel->setCompact(compact);
}
