/*
 * Pins how resistances, currents and voltages turn into display text and how resistance text turns
 * back into a number. Resistances are micro-ohms on both sides: the formatters pick the unit from
 * the magnitude, and the parser scales whatever unit it reads back to micro-ohms.
 */
#include "Format.h"
#include "KORATest.h"

#include <gtest/gtest.h>

namespace {
// The padded form fills the number to six columns and, after one blank, the unit to ten, 17
// characters in all; the compact form has no fill.
struct ResistanceCase {
    double value;
    const char* compact;
    const char* padded;
};

// The unit changes above 1000, not at it: 1000 stays in u-Ohm and 1000.5 becomes 1.0005 m-Ohm.
// 999999 shows why the cut matters, since rounding would give 1000.0 m-Ohm.
TEST(FormatResistance, UnitByMagnitudeNumberCutNotRounded) {
    const ResistanceCase cases[] = {
        {0, "          ", "          "},
        {0.0001, "0.0 u-Ohm", "0.0    u-Ohm     "},
        {1000, "1000.0 u-Ohm", "1000.0 u-Ohm     "},
        {1000.5, "1.0005 m-Ohm", "1.0005 m-Ohm     "},
        {12345, "12.345 m-Ohm", "12.345 m-Ohm     "},
        {123456.7, "123.45 m-Ohm", "123.45 m-Ohm     "},
        {999999, "999.99 m-Ohm", "999.99 m-Ohm     "},
        {1000000, "1.0000 Ohms", "1.0000 Ohms      "},
        {123456789, "123.45 Ohms", "123.45 Ohms      "},
        {-5, "-5.0 u-Ohm", "-5.0   u-Ohm     "},
    };
    for (const ResistanceCase& c : cases) {
        EXPECT_EQ(FormatResistance(c.value, true), c.compact) << c.value;
        EXPECT_EQ(FormatResistance(c.value, false), c.padded) << c.value;
    }
}

TEST(FormatResistance, ShortFormUsesTwoDecimalsAndFourForDryingLogOhms) {
    KORATest test;
    test.m_testType = 1;
    EXPECT_EQ(FormatResistanceShort(test, 12345), "12.35 m-Ohm"); // "%.2lf" rounds, then cut to 6
    EXPECT_EQ(FormatResistanceShort(test, 500), "500.00 u-Ohm");
    EXPECT_EQ(FormatResistanceShort(test, 1234567), "1.23 Ohms");
    EXPECT_EQ(FormatResistanceShort(test, 0), std::string(10, ' '));
    // The test type alone changes the precision: the same 1234567 micro-ohms gave 1.23 above.
    test.m_testType = 32;
    EXPECT_EQ(FormatResistanceShort(test, 1234567), "1.2346 Ohms");
}

// Text without a number yields 0, not an error.
TEST(ParseResistance, UnitWordsAndBareNumberIsOhms) {
    const std::pair<const char*, double> cases[] = {
        {"12.5 MILLI-OHMS", 12500}, {"12.5 m-Ohm", 12500},   {"12.5 OHMS", 12500000},
        {"12.5", 12500000},         {"850 MICRO-OHMS", 850}, {"850 U-OHMS", 850},
        {"850 u-Ohm", 850},         {"  3 Ohms", 3000000},   {"garbage", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_DOUBLE_EQ(ParseResistance(text), expected) << text;
}

TEST(FormatCurrentVoltage, ThreeDecimalsWithUnit) {
    EXPECT_EQ(FormatCurrent(10), "10.000 A");
    EXPECT_EQ(FormatCurrent(-0.0138), "-0.014 A");
    EXPECT_EQ(FormatVoltage(1.23456), "1.235 V");
}
} // namespace
