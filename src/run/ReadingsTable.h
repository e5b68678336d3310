#pragma once
// The readings table of the static run: one row per reading with ten text columns (label, type,
// time, current, R1, R1s, R2, R2s, R3, R3s), the selected row, the labels of the tap positions of
// an LTC run, the connection labels of three-phase rows, the winding calculation of DRX-403
// three-phase taps and the temperature texts of the correction.
#include <array>
#include <string>
#include <vector>

constexpr int kTableColumns = 10;
enum TableColumn {
    kColLabel,
    kColType,
    kColTime,
    kColCurrent,
    kColR1,
    kColR1s,
    kColR2,
    kColR2s,
    kColR3,
    kColR3s
};
using TableRow = std::array<std::string, kTableColumns>;

class ReadingsTable {
public:
    int rowCount() const { return int(m_rows.size()); }
    const TableRow& row(int index) const { return m_rows.at(std::size_t(index)); }
    const std::string& cell(int row, int column) const;
    // Writing outside the table does nothing.
    void setCell(int row, int column, const std::string& text);
    // Inserts an empty row with the label at index (clamped to 0 .. rowCount). The selection keeps
    // its index.
    void insertRow(int index, const std::string& label);
    void clear();

    // The selected row, -1 for none.
    int selected() const { return m_selected; }
    // A row outside the table selects none.
    void select(int row);

private:
    std::vector<TableRow> m_rows;
    int m_selected = -1;
};

// Column titles: DRX-403 names columns 4 to 7 "Rm", "Rs", "Rw", "Rws"; columns 8 and 9 exist only
// for KORA and DRX instruments that are not DRX-403 class.
std::vector<std::string> ReadingsColumnTitles(bool drx403, bool r3Columns);
// The texts whose widths give the column widths.
const char* ReadingsColumnSample(int column);

// Labels of an LTC run's positions: lower from `lower` down to 1 ("%dL"), the neutral positions
// (1: "N"; 3: "NL", "N ", "NR"; 5: "NL2", "NL1", "N  ", "NR1", "NR2"), raise from 1 up ("%dR");
// three rows per position with " A", " B", " C" when three-phase.
std::vector<std::string> LtcRowLabels(int lower, int neutral, int raise, bool threePhase);

// Connection label of a three-phase row: Y with neutral, or delta and Y without neutral; Y auto
// (connection 5) gives the labels of captured rows ("H1-X1" ...). Empty for other connections.
std::string PhaseConnectionLabel(int connection, int phase);
// "A", "B", "C".
char PhaseLetter(int phase);

// Winding values of one tap from the measured values a, b, c (micro-ohms) of phases A, B, C.
struct WindingValues {
    std::array<double, 3> value{};
    std::array<bool, 3> valid{}; // false: the guarded division failed (empty text, 0)
};
// Delta (connection 1) and Y without neutral (connection 3); other connections give the
// measured values unchanged.
WindingValues ComputeWindingValues(int connection, double a, double b, double c);

// Temperature texts: a degrees Celsius text gives its Fahrenheit partner ("%3.1lf"); a Fahrenheit
// text its Celsius partner with `decimals` (1 for Tm, 2 for Ts). Numbers are read from the start of
// the text (0 when none).
std::string FahrenheitText(const std::string& celsius);
std::string CelsiusText(const std::string& fahrenheit, int decimals);

// The corrected value v * (Ts + Tk) / (Tm + Tk) with Tm and Ts read from the start of their
// Celsius texts and Tk 234.5 (copper) or 225 (aluminium).
double CorrectedValue(double microOhms, const std::string& tmCelsius, const std::string& tsCelsius,
                      bool aluminium);
