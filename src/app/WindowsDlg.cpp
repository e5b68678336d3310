/*
 * Shows the subwindows of an MDI area as a list and activates or closes the chosen ones. Each row
 * carries its window's pointer as item data, so the handlers act on the window itself and not on
 * its title, which may occur twice. The rows are a snapshot taken by fill(), which runs at
 * construction and again after closing.
 */
#include "WindowsDlg.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>

CWindowsDlg::CWindowsDlg(QMdiArea& area, QWidget* parent) : QDialog(parent), m_area(area) {
    setWindowTitle(QStringLiteral("Windows"));
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* activate = new QPushButton(QStringLiteral("&Activate"), this);
    auto* close = new QPushButton(QStringLiteral("&Close Window(s)"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(activate, &QPushButton::clicked, this, &CWindowsDlg::activateSelected);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CWindowsDlg::activateSelected);
    connect(close, &QPushButton::clicked, this, &CWindowsDlg::closeSelected);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(activate);
    buttons->addWidget(close);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* outer = new QHBoxLayout(this);
    outer->addWidget(m_list, 1);
    outer->addLayout(buttons);
    fill();
}

void CWindowsDlg::fill() {
    m_list->clear();
    for (QMdiSubWindow* window : m_area.subWindowList()) {
        auto* item = new QListWidgetItem(window->windowTitle(), m_list);
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(window)));
        // In this selection mode the current item also becomes selected, so Activate and Close
        // work at once on the active window.
        if (window == m_area.activeSubWindow()) m_list->setCurrentItem(item);
    }
}

void CWindowsDlg::activateSelected() {
    const auto items = m_list->selectedItems();
    // With nothing selected the dialog stays open; with several rows selected only the first is
    // activated.
    if (items.isEmpty()) return;
    if (auto* window = qobject_cast<QMdiSubWindow*>(items.first()->data(Qt::UserRole).value<QObject*>()))
        m_area.setActiveSubWindow(window);
    accept();
}

void CWindowsDlg::closeSelected() {
    for (QListWidgetItem* item : m_list->selectedItems())
        if (auto* window = qobject_cast<QMdiSubWindow*>(item->data(Qt::UserRole).value<QObject*>()))
            window->close();
    // A window may refuse to close, so the rows are rebuilt from the area instead of being removed
    // one by one.
    fill();
}
