/*
 * Keeps the readings as rows of text cells and supplies the titles, row labels and arithmetic that
 * go with them. The table methods accept any index: reads outside give an empty text, writes are
 * dropped and a selection becomes none. The free functions keep no state; they turn phase numbers
 * 0 to 2 and connection codes into labels and winding values, and convert temperatures between
 * texts.
 */
#include "ReadingsTable.h"

#include "TextUtil.h"

#include <algorithm>
#include <cstdio>

namespace {
// cell returns a reference, so the empty answer needs an object that outlives the call.
const std::string kEmpty;
} // namespace

const std::string& ReadingsTable::cell(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kTableColumns) return kEmpty;
    return m_rows[std::size_t(row)][std::size_t(column)];
}

void ReadingsTable::setCell(int row, int column, const std::string& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kTableColumns) return;
    m_rows[std::size_t(row)][std::size_t(column)] = text;
}

void ReadingsTable::insertRow(int index, const std::string& label) {
    // An index below 0 inserts at the front, one beyond the end appends.
    index = std::clamp(index, 0, rowCount());
    TableRow row;
    row[kColLabel] = label;
    m_rows.insert(m_rows.begin() + index, row);
}

void ReadingsTable::clear() {
    m_rows.clear();
    m_selected = -1;
}

void ReadingsTable::select(int row) {
    m_selected = row >= 0 && row < rowCount() ? row : -1;
}

std::vector<std::string> ReadingsColumnTitles(bool drx403, bool r3Columns) {
    std::vector<std::string> titles = {"Test", "Type", "Time", "I"};
    if (drx403)
        titles.insert(titles.end(), {"Rm", "Rs", "Rw", "Rws"});
    else
        titles.insert(titles.end(), {"R1", "R1s", "R2", "R2s"});
    // The DRX-403 set takes precedence, so R3 columns asked for together with it are left out.
    if (r3Columns && !drx403) titles.insert(titles.end(), {"R3", "R3s"});
    return titles;
}

const char* ReadingsColumnSample(int column) {
    static const char* const kSamples[kTableColumns] = {
        "Test Num",           "STATIC LTC V1 / V2XXX", "12:12:23:22:22 ",    "12:1223423:22 AMP",
        "R1=1001 XXXXX OHMS", "R1=1001 XXXXX OHMS",    "R1=1001 XXXXX OHMS", "R1=1001 XXXXX OHMS",
        "R1=1001 XXXXX OHMS", "R1=1001 XXXXX OHMS"};
    return column >= 0 && column < kTableColumns ? kSamples[column] : "";
}

// Runs from the highest lower position through neutral to the highest raise position. Lower 2,
// neutral 3, raise 1 gives 2L, 1L, NL, N, NR, 1R; with three phases each is repeated for A, B and
// C, making 18 labels.
std::vector<std::string> LtcRowLabels(int lower, int neutral, int raise, bool threePhase) {
    std::vector<std::string> positions;
    for (int i = lower; i >= 1; --i)
        positions.push_back(std::to_string(i) + "L");
    if (neutral == 3)
        positions.insert(positions.end(), {"NL", "N ", "NR"});
    else if (neutral == 5)
        positions.insert(positions.end(), {"NL2", "NL1", "N  ", "NR1", "NR2"});
    else
        positions.push_back("N");
    for (int i = 1; i <= raise; ++i)
        positions.push_back(std::to_string(i) + "R");
    if (!threePhase) return positions;
    std::vector<std::string> labels;
    for (const std::string& p : positions)
        for (int phase = 0; phase < 3; ++phase)
            labels.push_back(p + " " + PhaseLetter(phase));
    return labels;
}

char PhaseLetter(int phase) {
    return char('A' + std::clamp(phase, 0, 2));
}

std::string PhaseConnectionLabel(int connection, int phase) {
    static const char* const kWye[3] = {"H/X1 - H/X0", "H/X2 - H/X0", "H/X3 - H/X0"};
    // ComputeWindingValues relies on this order of pairs: a is 1-3, b is 2-1 and c is 3-2.
    static const char* const kDelta[3] = {"H/X1 - H/X3", "H/X2 - H/X1", "H/X3 - H/X2"};
    static const char* const kWyeAuto[3] = {"H1-X1", "H2-X2", "H3-X3"};
    const int p = std::clamp(phase, 0, 2);
    switch (connection) {
    case 2:
        return kWye[p];
    case 1:
    case 3:
        return kDelta[p];
    case 5:
        return kWyeAuto[p];
    default:
        return {};
    }
}

WindingValues ComputeWindingValues(int connection, double a, double b, double c) {
    WindingValues w;
    auto guarded = [&w](int i, double numerator, double divisor) {
        // A negative numerator or a divisor not above 0 means the three readings don't fit
        // together; that winding stays invalid while the others may still be given.
        if (numerator < 0 || !(divisor > 0)) return;
        w.value[std::size_t(i)] = numerator / divisor;
        w.valid[std::size_t(i)] = true;
    };
    if (connection == 1) {
        // Solves the delta, where each reading is one winding in parallel with the other two in
        // series. Three readings of 2 give k = 6 and a divisor of 2, so each winding is 3.
        const double k = a * b + b * c + c * a - (a * a + b * b + c * c) / 2;
        guarded(0, k, b + c - a);
        guarded(1, k, a + c - b);
        guarded(2, k, a + b - c);
    } else if (connection == 3) {
        // Each reading is two windings in series. Windings of 1, 2 and 3 read a = 4, b = 3, c = 5,
        // and (4 + 3 - 5) / 2 gives back the 1.
        guarded(0, a + b - c, 2);
        guarded(1, b + c - a, 2);
        guarded(2, a + c - b, 2);
    } else {
        w.value = {a, b, c};
        w.valid = {true, true, true};
    }
    return w;
}

std::string FahrenheitText(const std::string& celsius) {
    return FormatFixed(ParseLeadingDouble(celsius) * 9 / 5 + 32, 1);
}

std::string CelsiusText(const std::string& fahrenheit, int decimals) {
    return FormatFixed((ParseLeadingDouble(fahrenheit) - 32) * 5 / 9, decimals);
}

double CorrectedValue(double microOhms, const std::string& tmCelsius, const std::string& tsCelsius,
                      bool aluminium) {
    const double tk = aluminium ? 225.0 : 234.5;
    // Scales the resistance from the measured temperature tm to the reference ts. For copper, 1000
    // at 20 °C becomes 1000 * 319.5 / 254.5, about 1255.4, at 85 °C.
    return microOhms * (ParseLeadingDouble(tsCelsius) + tk) / (ParseLeadingDouble(tmCelsius) + tk);
}
