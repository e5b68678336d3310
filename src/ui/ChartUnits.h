#pragma once
// Tick texts in engineering units. The chart keeps its values as the program stores them
// (resistance in micro-ohms, currents in amperes, DRX voltages in volts); only the tick texts of
// an axis with a unit are written in that unit, so an engineer reads "350 mΩ" instead of
// "350000".
#include <QString>
#include <QStringList>
#include <vector>

enum class ChartUnit {
    None,     // the axis's number format
    MicroOhm, // values in micro-ohms, labelled in µΩ, mΩ, Ω, kΩ or MΩ
    Ampere,   // values in amperes, labelled in A
    Volt,     // values in volts, labelled in V
};

// The texts of one axis's ticks. Linear axes use one unit and one number of decimals for every
// tick, chosen from the largest tick inside [visibleLo, visibleHi] (the ticks a ticker adds just
// outside the range do not count) and the fewest decimals that show every tick exactly.
// Logarithmic axes ticked by decades get the unit that suits each tick ("100 mΩ", "1 Ω",
// "10 kΩ"); over less than a decade their ticks are evenly spaced and labelled as linear ones.
QStringList ChartTickLabels(const std::vector<double>& ticks, ChartUnit unit, bool log, double visibleLo,
                            double visibleHi);
