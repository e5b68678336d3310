/*
 * Lets the user change a test's header, reading notes and data points in modal dialogs. Each
 * dialog fills its widgets from the KORATest it refers to, turning code-page bytes into text, and
 * its accept() writes them back the other way. The header dialog writes only the texts that
 * changed and then has the test recompute. In the data point dialog a row carries the index of its
 * point, so moving, sorting and deleting rearrange rows alone, and the test's array keeps its
 * order until accept() rebuilds it from the rows.
 */
#include "EditDlgs.h"

#include "DocText.h"
#include "Format.h"
#include "KORATest.h"
#include "Messages.h"
#include "TextUtil.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace {
// Ties one line edit to a text of the test through a pointer to member, so that filling and
// storing can both loop over the table. The id becomes the edit's object name, such as IDC_312.
struct HeaderEdit {
    const char* label;
    int id;
    std::string KORATest::*field; // null: the reference temperature
};

// In the dialog's order: two columns of four, then the reference temperature.
constexpr HeaderEdit kHeaderEdits[9] = {
    {"Company:", 312, &KORATest::m_company}, {"Circuit:", 314, &KORATest::m_circuit},
    {"Model:", 313, &KORATest::m_model},     {"KVA:", 315, &KORATest::m_kva},
    {"Station:", 316, &KORATest::m_station}, {"MFR:", 317, &KORATest::m_manufacturer},
    {"SN:", 318, &KORATest::m_serialNumber}, {"Operator:", 319, &KORATest::m_operator},
    {"Reference Temp:", 320, nullptr},
};
const QRegularExpression kTrailingBlanks(QStringLiteral(" +$"));
// Header texts of a test kept only in its instrument image have this many bytes there.
constexpr int kImageTextLength = 20;

// QDialog::accept is virtual, so OK reaches the accept() of the dialog itself, where the test is
// written.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// The format must take exactly one double. Output beyond 63 characters is cut off.
std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
} // namespace

// ---------------------------------------------------------------------------------------------
dlgTestEdit::dlgTestEdit(QWidget* parent, KORATest& test, const std::string& codePage)
    : QDialog(parent), m_test(test), m_codePage(codePage) {
    setObjectName(QStringLiteral("dlgTestEdit"));
    setWindowTitle(QStringLiteral("Edit Test"));
    auto* column = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Test Header Information"), this);
    auto* grid = new QGridLayout(group);
    // What the file can keep: 20 bytes per text where the texts stand only in the instrument
    // image, or in the columns of a report text that is saved as the text itself.
    const bool textForm = test.m_isTextTest && !test.m_isHPZS2;
    const bool imageTexts = textForm ? test.m_instrumentText.find("HPZ TEST RESULTS") != std::string::npos
                                     : !test.m_hasInstrumentText;
    for (int i = 0; i < 9; ++i) {
        const HeaderEdit& h = kHeaderEdits[i];
        auto* edit = new QLineEdit(group);
        edit->setObjectName(QStringLiteral("IDC_%1").arg(h.id));
        auto* label = new QLabel(QString::fromLatin1(h.label), group);
        label->setBuddy(edit);
        // Each entry takes a label column and an edit column. Entry 5 gets row 5 / 2 = 2 and
        // column (5 % 2) * 2 = 2, with its edit in column 3; entry 8 stands alone in row 4, column
        // 0.
        const int row = i < 8 ? i / 2 : 4, col = i < 8 ? (i % 2) * 2 : 0;
        grid->addWidget(label, row, col);
        grid->addWidget(edit, row, col + 1);
        if (h.field) {
            // Texts from an instrument image are padded with blanks to their field's width.
            edit->setText(FromTestText(test.*h.field, codePage).remove(kTrailingBlanks));
            if (imageTexts) edit->setMaxLength(kImageTextLength);
        }
        m_edits[std::size_t(i)] = edit;
    }
    grid->setColumnMinimumWidth(1, 200);
    grid->setColumnMinimumWidth(3, 200);
    QLineEdit* reference = m_edits[8];
    // accept() reads this edit under the same flag, so the blank, disabled edit never overwrites
    // the stored reference temperature.
    if (test.m_tempCorrection)
        reference->setText(QString::fromStdString(Printf("%2.1lf", test.m_tempReference)));
    else
        reference->setEnabled(false);
    column->addWidget(group);

    if (!test.IsDynamic()) {
        // A negative count of readings gives an empty table.
        m_grid = new QTableWidget(test.m_numReadings > 0 ? test.m_numReadings : 0, 2, this);
        m_grid->setObjectName(QStringLiteral("IDC_1038"));
        m_grid->setHorizontalHeaderLabels({QStringLiteral("Test"), QStringLiteral("Notes")});
        m_grid->verticalHeader()->hide();
        m_grid->setColumnWidth(0, 100);
        m_grid->horizontalHeader()->setStretchLastSection(true);
        m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
        m_grid->setMinimumHeight(220);
        // The notes are the pieces of the comment between TABs, one per reading.
        const QStringList notes = FromTestText(test.m_comment, codePage).split(QLatin1Char('\t'));
        // Rows beyond the stored notes start blank, and pieces beyond the rows are ignored. With
        // two readings, "a\tb\t" splits into "a", "b" and an empty third piece that gets no row.
        for (int i = 0; i < m_grid->rowCount(); ++i) {
            auto* name = new QTableWidgetItem(QString::number(i + 1));
            name->setFlags(Qt::ItemIsEnabled);
            name->setToolTip(QStringLiteral("Edit the test note"));
            auto* note = new QTableWidgetItem(i < notes.size() ? notes[i] : QString());
            note->setToolTip(QStringLiteral("Edit the test note"));
            m_grid->setItem(i, 0, name);
            m_grid->setItem(i, 1, note);
        }
        column->addWidget(m_grid, 1);
    }
    column->addWidget(OkCancel(this));
}

// Looks an edit up by its number in kHeaderEdits; null when no entry has that number.
QLineEdit* dlgTestEdit::edit(int id) const {
    for (std::size_t i = 0; i < m_edits.size(); ++i)
        if (kHeaderEdits[i].id == id) return m_edits[i];
    return nullptr;
}

void dlgTestEdit::accept() {
    // Stops before the ninth entry, whose member pointer is null and must not be applied.
    for (std::size_t i = 0; i < 8; ++i) {
        std::string& field = m_test.*kHeaderEdits[i].field;
        // A text left as it was keeps its bytes, padding included.
        if (m_edits[i]->text() == FromTestText(field, m_codePage).remove(kTrailingBlanks)) continue;
        field = ToTestText(m_edits[i]->text(), m_codePage);
    }
    // Takes the number at the start of the text.
    if (m_test.m_tempCorrection)
        m_test.m_tempReference = ParseLeadingDouble(m_edits[8]->text().toStdString());
    // Dynamic tests have no notes table, and their comment stays as it is.
    if (!m_test.IsDynamic()) {
        std::string comment;
        if (m_grid) {
            for (int i = 0; i < m_grid->rowCount(); ++i) {
                QString note = m_grid->item(i, 1) ? m_grid->item(i, 1)->text() : QString();
                // A TAB inside a note would split it in two at the next opening.
                note.replace(QLatin1Char('\t'), QLatin1Char(' '));
                // Every note ends in a TAB, empty ones included, so each keeps its place: "a", ""
                // and "c" are stored as "a\t\tc\t", which the constructor splits back onto the
                // same rows.
                comment += ToTestText(note, m_codePage) + '\t';
            }
        }
        m_test.m_comment = comment;
    }
    // Comes after the fields are stored, so that it works with the new reference temperature.
    m_test.RecomputeCorrected();
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
dlgTestNote::dlgTestNote(QWidget* parent, const QString& text)
    : QDialog(parent), m_edit(new QLineEdit(this)) {
    setObjectName(QStringLiteral("dlgTestNote"));
    setWindowTitle(QStringLiteral("Comment"));
    m_edit->setObjectName(QStringLiteral("IDC_1051"));
    m_edit->setMaxLength(kMaxLength);
    m_edit->setText(text);
    // Makes the edit wide enough for about a full-length comment without scrolling.
    m_edit->setMinimumWidth(m_edit->fontMetrics().horizontalAdvance(QString(kMaxLength, QLatin1Char('n'))));
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_edit);
    column->addWidget(OkCancel(this));
}

QString dlgTestNote::text() const {
    return m_edit->text();
}

// ---------------------------------------------------------------------------------------------
namespace {
constexpr int kPointRole = Qt::UserRole;    // column 0: the data point the row shows
constexpr int kSortRole = Qt::UserRole + 1; // per column: a number to sort by, when there is one
} // namespace

dlgDataPoints::dlgDataPoints(QWidget* parent, KORATest& test, const std::string& codePage)
    : QDialog(parent), m_test(test), m_codePage(codePage), m_isDRX(test.m_isDRX != 0),
      m_list(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("dlgDataPoints"));
    setWindowTitle(QStringLiteral("Data Points"));
    // Each part is a column's name and its width. setTexts() fills the columns in this order, and
    // the comment must stay last, because onEdit() and sortBy() find it as the last column.
    const char* heading = m_isDRX
                              ? "Point,50;Time,60;Voltage,130;Comment,350"
                              : "Point,50;Time,60;Resistance,130;Current,130;Motor Current,130;Comment,350";
    QStringList names;
    QList<int> widths;
    for (const QString& part : QString::fromLatin1(heading).split(QLatin1Char(';'))) {
        names << part.section(QLatin1Char(','), 0, 0);
        widths << part.section(QLatin1Char(','), 1, 1).toInt();
    }
    m_list->setObjectName(QStringLiteral("IDC_1006"));
    m_list->setColumnCount(int(names.size()));
    m_list->setHeaderLabels(names);
    for (int i = 0; i < widths.size(); ++i)
        m_list->setColumnWidth(i, widths[i]);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(false);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &dlgDataPoints::sortBy);
    // Keeps a bad count from indexing past the array of data points.
    const int count = std::clamp(test.m_numDataPoints, 0, kMaxDataPoints);
    for (int d = 0; d < count; ++d) {
        auto* item = new QTreeWidgetItem(m_list);
        setTexts(item, d);
    }

    auto* buttons = new QVBoxLayout;
    const std::pair<const char*, int> commands[] = {
        {"Up", 1049}, {"Down", 1050}, {"Edit", 1051}, {"Delete", 1048}};
    for (const auto& [label, id] : commands) {
        auto* button = new QPushButton(QString::fromLatin1(label), this);
        button->setObjectName(QStringLiteral("IDC_%1").arg(id));
        // Keeps Enter from pressing one of these buttons, which a dialog would otherwise treat as
        // candidates for its default.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        if (id == 1049) connect(button, &QPushButton::clicked, this, &dlgDataPoints::onUp);
        if (id == 1050) connect(button, &QPushButton::clicked, this, &dlgDataPoints::onDown);
        if (id == 1051) connect(button, &QPushButton::clicked, this, &dlgDataPoints::onEdit);
        if (id == 1048) connect(button, &QPushButton::clicked, this, &dlgDataPoints::onDelete);
    }
    buttons->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(m_list, 1);
    row->addLayout(buttons);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row, 1);
    column->addWidget(OkCancel(this));
    int width = 0;
    for (int w : widths)
        width += w;
    resize(width + 140, 360);
}

// Fills a row from data point d and stores d in it. The index stays valid while the dialog is
// open, since the array is not reordered before accept(). Beside the formatted text, each numeric
// column keeps the raw value, so that sorting does not depend on how it is written.
void dlgDataPoints::setTexts(QTreeWidgetItem* item, int d) {
    const KORADataPoint& p = m_test.m_dataPoints[std::size_t(d)];
    item->setData(0, kPointRole, d);
    item->setText(1, QString::fromStdString(Printf("%3.3lf", p.m_time)));
    item->setData(1, kSortRole, p.m_time);
    int column = 2;
    if (m_isDRX) {
        item->setText(column, QString::fromStdString(FormatVoltage(p.m_value)));
        item->setData(column++, kSortRole, p.m_value);
    } else {
        item->setText(column, QString::fromStdString(FormatResistance(p.m_value, false)));
        item->setData(column++, kSortRole, p.m_value);
        item->setText(column, QString::fromStdString(FormatCurrent(p.m_current)));
        item->setData(column++, kSortRole, p.m_current);
        item->setText(column, QString::fromStdString(FormatCurrent(p.m_motorCurrent)));
        item->setData(column++, kSortRole, p.m_motorCurrent);
    }
    item->setText(column, FromTestText(p.m_comment, m_codePage));
    // Point numbers follow the rows; a new list counts in data-point order.
    if (item->text(0).isEmpty()) {
        item->setText(0, QString::number(d + 1));
        item->setData(0, kSortRole, d + 1);
    }
}

// Gives rows their position as number, after a move or a deletion. Sorting does not call it, so
// the numbers travel with their rows: after a sort by time, a click on the Point column brings
// back the earlier order.
void dlgDataPoints::renumber() {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        m_list->topLevelItem(i)->setText(0, QString::number(i + 1));
        m_list->topLevelItem(i)->setData(0, kSortRole, i + 1);
    }
}

// Gives the one selected row, or null after telling the user what to select; callers just return
// on null.
QTreeWidgetItem* dlgDataPoints::singleSelection() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        Messages().message("Please select an item first");
        return nullptr;
    }
    if (selected.size() > 1) {
        Messages().message("Please select only one item");
        return nullptr;
    }
    return selected.front();
}

void dlgDataPoints::move(int by) {
    QTreeWidgetItem* item = singleSelection();
    if (!item) return;
    const int row = m_list->indexOfTopLevelItem(item);
    const int target = row + by;
    // The first row can't go up nor the last one down; the request is dropped without a message.
    if (target < 0 || target >= m_list->topLevelItemCount()) return;
    // Must be read before the row is deleted: the index is all that is needed to build the row
    // anew.
    const int point = item->data(0, kPointRole).toInt();
    delete m_list->takeTopLevelItem(row);
    auto* moved = new QTreeWidgetItem;
    // The old row is already out, so the target is also the final position: row 2 moved by +1 is
    // inserted at 3 and ends up there.
    m_list->insertTopLevelItem(target, moved);
    // The new row has no number yet, so setTexts() gives it the data point's; renumber() below
    // replaces that with the position.
    setTexts(moved, point);
    m_list->clearSelection();
    moved->setSelected(true);
    m_list->setCurrentItem(moved);
    renumber();
    m_list->header()->setSortIndicatorShown(false);
    // The rows no longer follow a sorted column. As no column is -1, the next click on a header
    // sorts ascending.
    m_sortColumn = -1;
    m_list->setFocus();
}

void dlgDataPoints::onUp() {
    move(-1);
}

void dlgDataPoints::onDown() {
    move(+1);
}

void dlgDataPoints::onEdit() {
    QTreeWidgetItem* item = singleSelection();
    if (!item) return;
    KORADataPoint& point = m_test.m_dataPoints[std::size_t(item->data(0, kPointRole).toInt())];
    QString text = FromTestText(point.m_comment, m_codePage);
    bool ok;
    // When m_askComment is set, it is asked in place of the dialog, and its result counts as OK or
    // Cancel.
    if (m_askComment) {
        ok = m_askComment(text);
    } else {
        dlgTestNote note(this, text);
        ok = note.exec() == QDialog::Accepted;
        text = note.text();
    }
    if (!ok) return;
    // The dialog's edit has this limit already; m_askComment has none of its own here.
    text = text.left(dlgTestNote::kMaxLength);
    point.m_comment = ToTestText(text, m_codePage);
    // Shows the stored bytes converted back, so a character the code page lacks appears as the
    // record holds it.
    item->setText(m_list->columnCount() - 1, FromTestText(point.m_comment, m_codePage));
}

void dlgDataPoints::onDelete() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // Deleting an item also takes it out of the tree; the loop runs over a separate list of the
    // selection. The data points themselves stay in the test until accept().
    for (QTreeWidgetItem* item : selected)
        delete item;
    if (!selected.isEmpty()) renumber();
}

void dlgDataPoints::sortBy(int column) {
    // A second click on the same column turns the order round; another column starts ascending.
    m_sortOrder = column == m_sortColumn && m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                              : Qt::AscendingOrder;
    m_sortColumn = column;
    QList<QTreeWidgetItem*> items;
    // Taking the rows out hands them over without deleting them, so they can be sorted in a plain
    // list and put back with their texts and indexes.
    while (m_list->topLevelItemCount() > 0)
        items << m_list->takeTopLevelItem(0);
    // All columns but the last, the comment, have a number under kSortRole.
    const bool numeric = column < m_list->columnCount() - 1;
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const bool less = numeric
                              ? a->data(column, kSortRole).toDouble() < b->data(column, kSortRole).toDouble()
                              : a->text(column).compare(b->text(column), Qt::CaseInsensitive) < 0;
        // Descending needs its own strict comparison: the negation of less would be true for equal
        // rows, which std::stable_sort does not allow. This way equal rows keep their order in
        // both directions.
        const bool greater =
            numeric ? a->data(column, kSortRole).toDouble() > b->data(column, kSortRole).toDouble()
                    : a->text(column).compare(b->text(column), Qt::CaseInsensitive) > 0;
        return m_sortOrder == Qt::AscendingOrder ? less : greater;
    });
    m_list->addTopLevelItems(items);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSortIndicator(column, m_sortOrder);
}

void dlgDataPoints::accept() {
    // Collected in a separate array because rows refer to the old positions. If the rows show
    // points 2 and 0, slot 0 gets old point 2 and slot 1 old point 0; writing in place would have
    // overwritten point 0 before the second row copied it. Whole points are copied, so comments
    // changed in onEdit() come along.
    std::array<KORADataPoint, kMaxDataPoints> points{};
    const int rows = std::min(m_list->topLevelItemCount(), kMaxDataPoints);
    for (int i = 0; i < rows; ++i)
        points[std::size_t(i)] =
            m_test.m_dataPoints[std::size_t(m_list->topLevelItem(i)->data(0, kPointRole).toInt())];
    // The slots of deleted points are cleared too: the next F8 fills the first of them and must
    // not bring back a deleted point's comment as its label.
    m_test.m_dataPoints = points;
    m_test.m_numDataPoints = rows;
    QDialog::accept();
}
