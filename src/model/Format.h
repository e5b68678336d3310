#pragma once
// Resistance, current and voltage texts with units chosen by magnitude.
#include <string>

class KORATest;

// value in micro-ohms; compact: "%s %s", otherwise "%-6s %-10s"; 0 gives 10 blanks.
std::string FormatResistance(double value, bool compact);
// The graph's short form (two decimals; four for ohms of a drying-run log).
std::string FormatResistanceShort(const KORATest& test, double value);
// Micro-ohms from an instrument reply ("12.5 MILLI-OHMS"); a bare number is ohms.
double ParseResistance(const std::string& text);
// "%.3lf A"
std::string FormatCurrent(double amperes);
// "%.3lf V"
std::string FormatVoltage(double volts);
