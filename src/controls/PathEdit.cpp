/*
 * Joins a line edit and a browse button into one field whose text lives only in the line edit, so
 * typed, set and browsed paths are all reported through the same textChanged signal.
 */
#include "PathEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

PathEdit::PathEdit(QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_browse(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_browse);
    m_browse->setText(QStringLiteral("..."));
    m_browse->setToolTip(tr("Browse"));
    connect(m_browse, &QToolButton::clicked, this, &PathEdit::browse);
    connect(m_edit, &QLineEdit::textChanged, this, &PathEdit::textChanged);
}

QString PathEdit::text() const {
    return m_edit->text();
}

void PathEdit::setText(const QString& text) {
    m_edit->setText(text);
}

void PathEdit::browse() {
    // Until setBrowser() has supplied a chooser, a click does nothing.
    if (!m_browser) return;
    const QString chosen = m_browser(this, m_edit->text());
    if (!chosen.isEmpty()) m_edit->setText(chosen);
}
