#pragma once
// A line edit for a folder or file path with a browse button beside it.
#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

class PathEdit : public QWidget {
    Q_OBJECT
public:
    // Shows a chooser starting at the current text; returns the chosen path, empty when cancelled.
    using Browser = std::function<QString(QWidget* parent, const QString& current)>;

    explicit PathEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setBrowser(Browser browser) { m_browser = std::move(browser); }
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_browse; }

signals:
    void textChanged(const QString& text);

private:
    void browse();
    QLineEdit* m_edit;
    QToolButton* m_browse;
    Browser m_browser;
};
