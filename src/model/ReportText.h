#pragma once
// The instrument's text forms of a test: splitting into lines, and the report-text writer used
// by the static test run. The readers are KORATest::ParseReportText and ParseKeyText.
#include <string>
#include <string_view>
#include <vector>

// Lines as the readers see them: a line ends at the first CR (LFs right after it are skipped);
// when no CR is left it ends at the first LF; a last piece without line end counts when not empty.
std::vector<std::string_view> SplitTextLines(std::string_view text);

// One reading of the run-test dialog's table, as the texts shown there.
struct ReportTextReading {
    std::string number;        // test number
    std::string typeOrTap;     // type or tap text
    std::string r1, r2, r3;    // resistance texts (number, blank, unit); empty r2 / r3: channel absent
    std::string current;       // current text (number and unit)
    std::string time;          // elapsed time text
    std::string r1s, r2s, r3s; // corrected texts, written only with temperature correction
};

struct ReportTextHeader {
    int series = 2; // 1 for a series-1 HPZ meter (HPZ10P, HPZ40P), otherwise 2
    std::string testNumber;
    int month = 1, day = 1, year = 2000, hour = 0, minute = 0, second = 0;
    std::string company, station, circuit, manufacturer, model, serialNumber, kva, operatorName;
    int numRaise = 0, numLower = 0, numNeutral = 1;
    bool isDrx403 = false, isDrx = false;
    std::string drx403Tap;
    bool threePhase = false;
    int drx403TestType = 0, drx403TestMode = 0;
    bool overTapPositions = false; // DRX-403 file type code gets 32 added
    bool tempCorrection = false;
    std::string tempMeasured, tempReference; // as the operator entered them
    bool aluminium = false;                  // Tk "225", otherwise "234.5"
};

// The printed test report with CR LF line ends.
std::string WriteReportText(const ReportTextHeader& header, const std::vector<ReportTextReading>& readings);
