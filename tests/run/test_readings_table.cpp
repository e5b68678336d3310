// The readings table's labels, column titles, the winding calculation and the temperature texts.
#include "ReadingsTable.h"

#include <gtest/gtest.h>

TEST(ReadingsTable, LtcLabelsListLowerNeutralAndRaisePositions) {
    using V = std::vector<std::string>;
    EXPECT_EQ(LtcRowLabels(2, 3, 2, false), (V{"2L", "1L", "NL", "N ", "NR", "1R", "2R"}));
    // Three neutral positions need no digit (NL, N, NR); five are numbered outwards from the
    // centre, and the bare N is padded to the width of its neighbours.
    EXPECT_EQ(LtcRowLabels(1, 5, 1, false), (V{"1L", "NL2", "NL1", "N  ", "NR1", "NR2", "1R"}));
    EXPECT_EQ(LtcRowLabels(0, 1, 0, false), (V{"N"}));
    const V three = LtcRowLabels(2, 3, 2, true);
    // Seven positions by three phases give 21 labels, the phase running fastest: index 10 is 3 * 3
    // + 1, so the fourth position (the padded N) with phase B.
    ASSERT_EQ(three.size(), 21u);
    EXPECT_EQ((V{three[0], three[1], three[2], three[10], three[20]}),
              (V{"2L A", "2L B", "2L C", "N  B", "2R C"}));
}

TEST(ReadingsTable, ColumnTitlesByInstrument) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ReadingsColumnTitles(false, true),
              (V{"Test", "Type", "Time", "I", "R1", "R1s", "R2", "R2s", "R3", "R3s"}));
    EXPECT_EQ(ReadingsColumnTitles(true, false), (V{"Test", "Type", "Time", "I", "Rm", "Rs", "Rw", "Rws"}));
    EXPECT_EQ(ReadingsColumnTitles(false, false).size(), 8u); // HPZ: no R3 columns
}

TEST(ReadingsTable, InsertingKeepsTheSelectedIndex) {
    ReadingsTable t;
    t.insertRow(0, "");
    t.select(0);
    t.insertRow(0, "1");
    // The selection is an index, not a row: the blank row moves down to 1 while the selection
    // stays at 0.
    EXPECT_EQ(t.selected(), 0);
    EXPECT_EQ(t.cell(1, kColLabel), "");
    t.setCell(7, kColR1, "x"); // outside: ignored
    EXPECT_EQ(t.cell(7, kColR1), "");
    t.select(2);
    EXPECT_EQ(t.selected(), -1);
}

TEST(ReadingsTable, WindingsOfDeltaAndWyeWithoutNeutral) {
    // With x = (a + b - c) / 2, y = (b + c - a) / 2 and z = (a + c - b) / 2, a wye gives x, y, z:
    // 10, 12, 14 make 4, 8, 6. A delta divides xy + yz + zx by y, z, x: 3, 3, 3 make 6.75 / 1.5 =
    // 4.5. The zero divisor and the negative result below are marked invalid and read 0.
    struct Case {
        int connection;
        double a, b, c;
        std::array<double, 3> w;
        std::array<bool, 3> valid;
    } cases[] = {
        {1, 3, 3, 3, {4.5, 4.5, 4.5}, {true, true, true}}, {3, 10, 12, 14, {4, 8, 6}, {true, true, true}},
        {1, 5, 1, 4, {0, 1, 4}, {false, true, true}},     // b + c - a = 0
        {3, 1, 1, 5, {0, 2.5, 2.5}, {false, true, true}}, // a + b - c < 0
        {2, 7, 8, 9, {7, 8, 9}, {true, true, true}},      // Y with neutral: as measured
    };
    for (const Case& c : cases) {
        const WindingValues w = ComputeWindingValues(c.connection, c.a, c.b, c.c);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(w.valid[i], c.valid[i]) << c.connection << " " << i;
            EXPECT_DOUBLE_EQ(w.value[i], c.w[i]) << c.connection << " " << i;
        }
    }
}

TEST(ReadingsTable, TemperatureTexts) {
    EXPECT_EQ(CelsiusText("75", 1), "23.9");
    EXPECT_EQ(CelsiusText("167", 2), "75.00");
    EXPECT_EQ(FahrenheitText("20"), "68.0");
    // Text that isn't a number counts as 0 degrees, hence 32.0.
    EXPECT_EQ(FahrenheitText("abc"), "32.0");
    EXPECT_DOUBLE_EQ(CorrectedValue(1000, "20", "75", false), 1000 * (75 + 234.5) / (20 + 234.5));
    EXPECT_DOUBLE_EQ(CorrectedValue(1000, "20", "75", true), 1000 * (75 + 225.0) / (20 + 225.0));
}
