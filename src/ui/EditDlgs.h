#pragma once
// The dialogs that change an open test in memory: the header and notes ("Edit Test"), the data
// points of a recording ("Data Points") and one comment ("Comment"). The test changes only on OK,
// except that a comment stored with Edit in "Data Points" stays when that dialog is cancelled.
#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <string>

class KORATest;
class QLineEdit;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

class dlgTestEdit : public QDialog {
    Q_OBJECT
public:
    dlgTestEdit(QWidget* parent, KORATest& test, const std::string& codePage);

    // The edit of a header field by its control number (312 ... 320).
    QLineEdit* edit(int id) const;
    // The notes grid; none for a dynamic test.
    QTableWidget* notesGrid() const { return m_grid; }

    void accept() override;

private:
    KORATest& m_test;
    std::string m_codePage;
    std::array<QLineEdit*, 9> m_edits{};
    QTableWidget* m_grid = nullptr;
};

class dlgTestNote : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 40;
    dlgTestNote(QWidget* parent, const QString& text);
    QString text() const;
    QLineEdit* edit() const { return m_edit; }

private:
    QLineEdit* m_edit;
};

class dlgDataPoints : public QDialog {
    Q_OBJECT
public:
    dlgDataPoints(QWidget* parent, KORATest& test, const std::string& codePage);

    QTreeWidget* list() const { return m_list; }
    // The button handlers (Up 1049, Down 1050, Edit 1051, Delete 1048).
    void onUp();
    void onDown();
    void onEdit();
    void onDelete();
    void accept() override;

    // Edit's comment dialog; a test may answer it instead of the operator (true: OK with text).
    std::function<bool(QString& text)> m_askComment;

private:
    // The one selected row, or none with the selection message.
    QTreeWidgetItem* singleSelection();
    void move(int by);
    void setTexts(QTreeWidgetItem* item, int point);
    void renumber();
    void sortBy(int column);

    KORATest& m_test;
    std::string m_codePage;
    bool m_isDRX;
    QTreeWidget* m_list;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
