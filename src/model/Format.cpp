/*
 * Turns measured values into short display texts, and instrument replies back into micro-ohms.
 * Both resistance formatters share numberAndUnit, which picks the unit from the magnitude, and
 * ParseResistance accepts the unit spellings it writes. Currents and voltages get a fixed unit and
 * three decimals.
 */
#include "Format.h"

#include "KORATest.h"
#include "TextUtil.h"

namespace {
constexpr double kMilliOhm = 1000.0;
constexpr double kOhm = 1000000.0;

// Number and unit by magnitude; the number is cut (not rounded) to 6 characters.
std::string numberAndUnit(double value, int ohmDecimals, int smallDecimals, bool padded,
                          bool milliFourDecimals) {
    if (value == 0) return std::string(10, ' ');
    std::string number;
    const char* unit;
    // Exactly 1000 still prints in u-Ohm, while exactly 1,000,000 already prints in Ohms; negative
    // values fall into the u-Ohm branch.
    if (value / 1000 >= 1000) {
        number = FormatFixed(value / kOhm, ohmDecimals);
        unit = "Ohms";
    } else if (value <= 1000) {
        number = FormatFixed(value, smallDecimals);
        unit = "u-Ohm";
    } else {
        number = FormatFixed(value / kMilliOhm, milliFourDecimals ? 4 : smallDecimals);
        unit = "m-Ohm";
    }
    // 12345.678 micro-ohms at four decimals formats as 12.3457 and leaves here as 12.345 m-Ohm.
    if (number.size() > 6) number.resize(6);
    if (padded) return PadRight(number, 6) + " " + PadRight(unit, 10);
    return number + " " + unit;
}
} // namespace

std::string FormatResistance(double value, bool compact) {
    return numberAndUnit(value, 4, 1, !compact, true);
}

std::string FormatResistanceShort(const KORATest& test, double value) {
    return numberAndUnit(value, test.m_testType == 32 ? 4 : 2, 2, false, false);
}

double ParseResistance(const std::string& text) {
    double value = ParseLeadingDouble(text);
    auto has = [&](const char* word) { return text.find(word) != std::string::npos; };
    // The match is case-sensitive; "12.5 m-Ohm" gives 12500.
    if (has("MILLI-OHMS") || has("m-Ohm")) return value * kMilliOhm;
    if (has("MICRO-OHMS") || has("U-OHMS") || has("u-Ohm")) return value;
    return value * kOhm;
}

std::string FormatCurrent(double amperes) {
    return FormatFixed(amperes, 3) + " A";
}

std::string FormatVoltage(double volts) {
    return FormatFixed(volts, 3) + " V";
}
