// The editing dialogs write back only on OK, and exactly what they show.
#include "CodePage.h"
#include "DocFixtures.h"
#include "EditDlgs.h"
#include "Format.h"
#include "RecordingSink.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {
// A failed load aborts the whole test program, because gtest's ASSERT macros return without a
// value and so can't stand in a function that returns one. The three readings of the sample are
// what the notes tests count on.
std::unique_ptr<KORATest> StaticTest(bool correction) {
    auto test = std::make_unique<KORATest>();
    const auto image = fixtures::SampleStaticImage(3);
    if (!test->LoadFromImage(image.data(), image.size())) std::abort();
    test->m_tempCorrection = correction;
    return test;
}

std::unique_ptr<KORATest> DynamicTest(bool drx, int points) {
    auto test = std::make_unique<KORATest>();
    const auto image = drx ? fixtures::SampleDrxDynamicImage(400) : fixtures::SampleDynamicImage(400);
    if (!test->LoadFromImage(image.data(), image.size())) std::abort();
    test->m_isDRX = drx ? 1 : 0; // a raw image says its family in the file's preamble
    test->m_numDataPoints = points;
    // Each point gets values that tell it apart after it has been moved: i = 2 gives time 0.3,
    // value 5002, current 12, motor current 4 and the comment "p3". The numbers checked below
    // derive from these formulas.
    for (int i = 0; i < points; ++i) {
        KORADataPoint& p = test->m_dataPoints[std::size_t(i)];
        p.m_time = 0.1 * (i + 1);
        p.m_value = 5000 + i;
        p.m_current = 10 + i;
        p.m_motorCurrent = 2 + i;
        p.m_comment = "p" + std::to_string(i + 1);
    }
    return test;
}

// Reads the points in use, in the order the test holds them. m_dataPoints has entries beyond
// m_numDataPoints, which don't belong to the result.
std::vector<std::string> Comments(const KORATest& test) {
    std::vector<std::string> comments;
    for (int i = 0; i < test.m_numDataPoints; ++i)
        comments.push_back(test.m_dataPoints[std::size_t(i)].m_comment);
    return comments;
}

QStringList Column(QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

// Rows count from 0, while the list's first column numbers them from 1. Clearing first makes the
// selection exactly the given rows, whatever an earlier move left selected.
void SelectRows(QTreeWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (int row : rows)
        list->topLevelItem(row)->setSelected(true);
}
} // namespace

TEST(TestEditDialog, ShowsTheHeaderAndWritesItBackOnOkOnly) {
    auto test = StaticTest(true);
    test->m_company = "Caf\xe9 Grid"; // Windows-1252 bytes
    test->m_tempReference = 75;
    {
        dlgTestEdit dialog(nullptr, *test, kDefaultCodePage);
        EXPECT_EQ(dialog.windowTitle(), "Edit Test");
        EXPECT_EQ(dialog.edit(312)->text(), QString::fromUtf8("Caf\u00e9 Grid"));
        EXPECT_EQ(dialog.edit(316)->text(), "North Yard");
        EXPECT_EQ(dialog.edit(320)->text(), "75.0");
        EXPECT_TRUE(dialog.edit(320)->isEnabled());
        // Changed only to be thrown away: after reject() the operator must still be the one from
        // the sample.
        dialog.edit(319)->setText("K. Nov\u00e1k");
        dialog.reject();
    }
    // Kept as raw bytes, with the space that follows the name, so that the comparison after OK
    // also notices a field that was trimmed or converted again without having been edited.
    const std::string operatorBytes = test->m_operator;
    EXPECT_EQ(operatorBytes.substr(0, 9), "J. Smith ");

    dlgTestEdit dialog(nullptr, *test, kDefaultCodePage);
    // Both special characters exist in Windows-1252, so each goes back as a single byte: é as 0xE9
    // and € as 0x80. Written as UTF-8 they would take two and three bytes.
    dialog.edit(312)->setText(QString::fromUtf8("Caf\u00e9 \u20ac Grid"));
    dialog.edit(320)->setText("20");
    const double r1 = test->m_readings[0].m_r1;
    // Storing the new reference temperature isn't enough: accept() must also recalculate the
    // corrected readings, or m_r1s would still belong to 75 degrees.
    dialog.accept();
    EXPECT_EQ(test->m_company, "Caf\xe9 \x80 Grid");
    EXPECT_EQ(test->m_operator, operatorBytes); // untouched: the same bytes
    EXPECT_DOUBLE_EQ(test->m_tempReference, 20);
    // Ts = 20 (the measured temperature): the corrected readings equal the measured ones.
    EXPECT_NEAR(test->m_readings[0].m_r1s, r1, 1e-9);
}

// A header text comes back from the saved file as the dialog took it: the dialog takes no more
// than the file keeps of it.
TEST(TestEditDialog, HeaderTextsFitWhatTheSavedFileKeeps) {
    struct Case {
        const char* name;
        std::function<void(KORATest&)> make;
    };
    // The same header can come from three kinds of input, and the length the dialog accepts has to
    // suit the saved file after each of them.
    const Case cases[] = {
        {"instrument image",
         [](KORATest& t) {
             const auto image = fixtures::SampleStaticImage(3);
             t.LoadFromImage(image.data(), image.size());
         }},
        {"report text", [](KORATest& t) { t.ParseReportText(fixtures::SampleReportText()); }},
        {"key=value text", [](KORATest& t) { t.ParseKeyText(fixtures::SampleKeyText()); }},
    };
    const QString longName = QStringLiteral("Talvoric Power and Light Cooperative Ltd");
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KORATest test;
        c.make(test);
        dlgTestEdit dialog(nullptr, test, kDefaultCodePage);
        dialog.edit(312)->setText(longName);
        // Read back from the field, since a line edit with a maximum length cuts what setText()
        // gives it. The saved file is measured against this text, not against longName.
        const QString taken = dialog.edit(312)->text();
        dialog.accept();
        ASSERT_TRUE(test.SaveToFile(dir.file("t.test")));
        KORATest back;
        ASSERT_TRUE(back.LoadFromFile(dir.file("t.test")));
        // trimmed() removes padding from the loaded text, so a longName whose cut falls right
        // after a space would fail here. The name must also stay ASCII, because fromStdString()
        // reads UTF-8 and m_company holds code page bytes.
        EXPECT_EQ(QString::fromStdString(back.m_company).trimmed(), taken);
    }
}

TEST(TestEditDialog, ReferenceTemperatureIsLockedWithoutCorrection) {
    auto test = StaticTest(false);
    // A value other than 0 shows whether accept() leaves the locked, empty field alone or reads it
    // as a number.
    test->m_tempReference = 75;
    const double r1s = test->m_readings[1].m_r1s;
    dlgTestEdit dialog(nullptr, *test, kDefaultCodePage);
    EXPECT_FALSE(dialog.edit(320)->isEnabled());
    EXPECT_TRUE(dialog.edit(320)->text().isEmpty());
    dialog.accept();
    EXPECT_DOUBLE_EQ(test->m_tempReference, 75);
    EXPECT_DOUBLE_EQ(test->m_readings[1].m_r1s, r1s);
}

TEST(TestEditDialog, NotesAreOnePerReadingAndEachEndsWithATab) {
    // All notes share the one string m_comment, each closed by a TAB. Text without a TAB is the
    // note of the first reading; with three readings, "only one" therefore comes back with three
    // TABs, the last two closing empty notes.
    struct Case {
        const char* comment;
        std::vector<QString> shown;
        const char* after;
    } cases[] = {
        {"only one", {"only one", "", ""}, "only one\t\t\t"},
        {"a\tb\tc\t", {"a", "b", "c"}, "a\tb\tc\t"},
        {"", {"", "", ""}, "\t\t\t"},
    };
    for (const Case& c : cases) {
        auto test = StaticTest(true);
        test->m_comment = c.comment;
        dlgTestEdit dialog(nullptr, *test, kDefaultCodePage);
        QTableWidget* grid = dialog.notesGrid();
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->rowCount(), 3);
        EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Test");
        EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Notes");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(grid->item(i, 0)->text(), QString::number(i + 1));
            EXPECT_EQ(grid->item(i, 1)->text(), c.shown[std::size_t(i)]) << c.comment;
        }
        dialog.accept();
        EXPECT_EQ(test->m_comment, c.after);
    }
    // A note typed with a TAB stays one note.
    auto test = StaticTest(true);
    dlgTestEdit dialog(nullptr, *test, kDefaultCodePage);
    // Row 1 is the second reading. A TAB stored as typed would end the note after "x" and push "y"
    // to the third reading, so it becomes a space.
    dialog.notesGrid()->item(1, 1)->setText("x\ty");
    dialog.accept();
    EXPECT_EQ(test->m_comment, "\tx y\t\t");
}

TEST(TestEditDialog, DynamicTestHasNoNotesAndKeepsItsComment) {
    auto test = DynamicTest(false, 0);
    test->m_comment = "kept";
    dlgTestEdit dialog(nullptr, *test, kDefaultCodePage);
    EXPECT_EQ(dialog.notesGrid(), nullptr);
    dialog.accept();
    EXPECT_EQ(test->m_comment, "kept");
}

TEST(DataPointsDialog, ColumnsFollowTheKindOfTest) {
    auto kora = DynamicTest(false, 2);
    dlgDataPoints a(nullptr, *kora, kDefaultCodePage);
    EXPECT_EQ(a.list()->headerItem()->text(4), "Motor Current");
    EXPECT_EQ(a.list()->columnCount(), 6);
    EXPECT_EQ(a.list()->topLevelItem(1)->text(0), "2");
    EXPECT_EQ(a.list()->topLevelItem(1)->text(1), "0.200");
    EXPECT_EQ(a.list()->topLevelItem(1)->text(2).toStdString(), FormatResistance(5001, false));
    EXPECT_EQ(a.list()->topLevelItem(1)->text(3), "11.000 A");
    EXPECT_EQ(a.list()->topLevelItem(1)->text(5), "p2");

    auto drx = DynamicTest(true, 1);
    dlgDataPoints b(nullptr, *drx, kDefaultCodePage);
    EXPECT_EQ(b.list()->columnCount(), 4);
    EXPECT_EQ(b.list()->headerItem()->text(2), "Voltage");
    EXPECT_EQ(b.list()->topLevelItem(0)->text(2), "5000.000 V");
}

TEST(DataPointsDialog, MovesAndDeletionsReachTheTestOnOkOnly) {
    // Must exist before the first refused move, as it collects the messages the dialog gives.
    RecordingSink sink;
    auto test = DynamicTest(false, 4);
    {
        dlgDataPoints dialog(nullptr, *test, kDefaultCodePage);
        // Up and Down need exactly one row.
        dialog.onUp();
        SelectRows(dialog.list(), {1, 2});
        dialog.onDown();
        EXPECT_EQ(sink.messages,
                  (std::vector<std::string>{"Please select an item first", "Please select only one item"}));
        // Point 3 to the top.
        SelectRows(dialog.list(), {2});
        // Repeated calls work only because the selection travels with the point: row 2 goes to 1,
        // then to 0.
        dialog.onUp();
        dialog.onUp();
        dialog.onUp(); // already first: nothing
        EXPECT_EQ(Column(dialog.list(), 5), (QStringList{"p3", "p1", "p2", "p4"}));
        EXPECT_EQ(Column(dialog.list(), 0), (QStringList{"1", "2", "3", "4"}));
        EXPECT_TRUE(dialog.list()->topLevelItem(0)->isSelected());
        dialog.reject();
    }
    EXPECT_EQ(Comments(*test), (std::vector<std::string>{"p1", "p2", "p3", "p4"}));

    dlgDataPoints dialog(nullptr, *test, kDefaultCodePage);
    SelectRows(dialog.list(), {2});
    dialog.onUp();
    dialog.onUp();
    // The list now reads p3, p1, p2, p4.
    SelectRows(dialog.list(), {2, 3}); // p2 and p4
    dialog.onDelete();
    EXPECT_EQ(Column(dialog.list(), 0), (QStringList{"1", "2"}));
    dialog.accept();
    ASSERT_EQ(test->m_numDataPoints, 2);
    EXPECT_EQ(Comments(*test), (std::vector<std::string>{"p3", "p1"}));
    // Time 0.3 and motor current 4 are p3's own values: the whole point moved, not just its
    // comment.
    EXPECT_DOUBLE_EQ(test->m_dataPoints[0].m_time, 0.3);
    EXPECT_DOUBLE_EQ(test->m_dataPoints[0].m_motorCurrent, 4);
    // Nothing of the deleted points stays behind for the next data point to take over.
    EXPECT_EQ(test->m_dataPoints[2].m_comment, "");
    EXPECT_DOUBLE_EQ(test->m_dataPoints[3].m_time, 0);
}

TEST(DataPointsDialog, EditStoresTheCommentOfTheRowsPointAtOnceEvenWhenCancelled) {
    auto test = DynamicTest(false, 3);
    dlgDataPoints dialog(nullptr, *test, kDefaultCodePage);
    SelectRows(dialog.list(), {2});
    dialog.onUp(); // p3 is now the second row
    QString asked;
    // Stands in for the comment prompt: text brings the present comment in and takes the new one
    // out, and true means OK.
    dialog.m_askComment = [&](QString& text) {
        asked = text;
        text = "Diverter \u00e9 opens";
        return true;
    };
    SelectRows(dialog.list(), {1});
    dialog.onEdit();
    EXPECT_EQ(asked, "p3");
    EXPECT_EQ(dialog.list()->topLevelItem(1)->text(5), QString::fromUtf8("Diverter \u00e9 opens"));
    dialog.reject();
    // The move is discarded but the comment stays. It is stored at index 2, where the test holds
    // p3, and not at index 1, the row it was edited in.
    EXPECT_EQ(Comments(*test), (std::vector<std::string>{"p1", "p2", "Diverter \xe9 opens"}));
}

TEST(DataPointsDialog, CommentHoldsAtMostFortyCharacters) {
    dlgTestNote note(nullptr, "start");
    EXPECT_EQ(note.windowTitle(), "Comment");
    // Ten characters too many, set from code: the limit holds for this as well as for typing.
    note.edit()->setText(QString(50, QLatin1Char('x')));
    EXPECT_EQ(note.text().size(), 40);
}
