/*
 * Lays out one test as a single worksheet and puts the finished file in place. WriteExcelWorkbook
 * opens an OutputFile, lets Sheet write the header block, the rows and the picture into its
 * temporary path, closes the workbook and only then commits the file. Sheet remembers the first
 * failed cell, so the layout code needs no check after each call; the result comes out of close().
 * A picture that can't be placed is tracked apart from that and doesn't fail the workbook.
 * ExportExcel wraps this and turns the outcome into warnings.
 */
#include "ExcelExport.h"

#include "ClassicLocale.h"
#include "Format.h"
#include "KORATest.h"
#include "Messages.h"
#include "OutputFile.h"
#include "ReportXml.h"

#include <algorithm>
#include <cstdio>
#include <xlsxwriter.h>

namespace {

// The limit is applied to UTF-8 bytes. A character takes at least one byte, so a text within it
// also stays within the cell's limit in characters.
constexpr std::size_t kMaxCellBytes = 32767;

// Pads to two places with a blank, not a zero: 5 with "L" gives " 5L".
std::string printf2d(long long n, const char* suffix = "") {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2lld%s", n, suffix);
    return buf;
}

// k must be 1 to 3, as it indexes the tables unchecked; ExcelReadingLabels wraps it before the
// call. When m_isDRX403 is set a terminal pair follows the letter, and test mode 5 is looked at
// before IsWyeNeutral(): mode 5 with k = 2 gives "B H2 - X2".
std::string phaseText(const KORATest& test, int k) {
    static const char* const kPhase[] = {"A", "B", "C"};
    static const char* const kMode5[] = {"H1 - X1", "H2 - X2", "H3 - X3"};
    static const char* const kWyeNeutral[] = {"H/X1 - H/X0", "H/X2 - H/X0", "H/X3 - H/X0"};
    static const char* const kOther[] = {"H/X1 - H/X3", "H/X2 - H/X1", "H/X3 - H/X2"};
    std::string p = kPhase[k - 1];
    if (test.m_isDRX403) {
        const char* w = test.m_drx403TestMode == 5 ? kMode5[k - 1]
                        : test.IsWyeNeutral()      ? kWyeNeutral[k - 1]
                                                   : kOther[k - 1];
        p += ' ';
        p += w;
    }
    return p;
}

// n counts down from numNeutral to 1, so of five positions the first is "NL2", the middle " N" and
// the last "NR2". Counts other than 1, 3 and 5 have no names and give an empty label.
std::string neutralLabel(int numNeutral, long long n) {
    if (numNeutral == 1) return " N";
    if (numNeutral == 3) return n == 3 ? "NL" : n == 2 ? " N" : "NR";
    if (numNeutral == 5) {
        static const char* const kFive[] = {"NR2", "NR1", " N", "NL1", "NL2"};
        return n >= 1 && n <= 5 ? kFive[n - 1] : "";
    }
    return {};
}

// One workbook being written; every call after a failure does nothing.
class Sheet {
public:
    Sheet(const std::string& path, std::string codePage) : m_codePage(std::move(codePage)) {
        m_book = workbook_new(path.c_str());
        // m_ok is still false here, so cell() and picture() do nothing and close() returns false.
        if (!m_book) return;
        m_sheet = workbook_add_worksheet(m_book, nullptr);
        m_text = workbook_add_format(m_book);
        if (m_text) format_set_num_format_index(m_text, 49); // the built-in text format "@"
        m_ok = m_sheet && m_text;
    }
    ~Sheet() {
        if (m_book) workbook_close(m_book); // only after a failure; close() clears m_book
    }
    // A copy would close the same workbook a second time.
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    // Row and column from 1, as the layout counts them.
    void cell(int row, int col, const std::string& text, bool isPath = false) {
        if (!m_ok) return;
        const lxw_row_t r = row - 1;
        const lxw_col_t c = col - 1;
        const std::string utf8 = isPath ? utf8Path(text) : toUtf8(text);
        // An empty text still writes a cell, a blank one that carries the text format.
        lxw_error e = utf8.empty() ? worksheet_write_blank(m_sheet, r, c, m_text)
                                   : worksheet_write_string(m_sheet, r, c, utf8.c_str(), m_text);
        // Nothing sets m_ok again, so a single lost cell makes close() report failure.
        if (e != LXW_NO_ERROR) m_ok = false;
    }

    // False when the picture can't be placed (*why says why); the sheet stays good without it.
    bool picture(int row, const std::string& imagePath, std::string* why) {
        if (!m_ok) return false;
        lxw_image_options options{};
        options.x_scale = 1.5;
        options.y_scale = 1.5;
        // The picture starts in the first column. A failure leaves m_ok alone, so the caller can
        // still finish the workbook.
        const lxw_error e = worksheet_insert_image_opt(m_sheet, row - 1, 0, imagePath.c_str(), &options);
        if (e != LXW_NO_ERROR && why) *why = lxw_strerror(e);
        return e == LXW_NO_ERROR;
    }

    // Closes the book even after a failed cell, because that also frees it. In that case the
    // result is false though *why may stay empty.
    bool close(std::string* why) {
        if (!m_book) return false;
        lxw_error e = workbook_close(m_book);
        // workbook_close has freed the book, so the destructor must not see it again.
        m_book = nullptr;
        if (e != LXW_NO_ERROR && why) *why = lxw_strerror(e);
        return m_ok && e == LXW_NO_ERROR;
    }

private:
    std::string toUtf8(const std::string& text) const {
        // The text ends at its first NUL, if there is one; otherwise find gives npos and the whole
        // string is taken.
        std::string bytes = text.substr(0, text.find('\0'));
        std::string utf8 = CodePageToUtf8(bytes, m_codePage);
        // A cell holds at most 32,767 characters; cut at a character boundary.
        if (utf8.size() > kMaxCellBytes) {
            std::size_t end = kMaxCellBytes;
            // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts at
            // 32766, the byte at 32767 is a continuation, so end moves back to 32766 and the whole
            // character is dropped.
            while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
                --end;
            utf8.resize(end);
        }
        return utf8;
    }
    // A path that is already valid UTF-8 is kept as it is, since converting it from the code page
    // would garble its non-ASCII characters.
    std::string utf8Path(const std::string& text) const {
        std::string bytes = text.substr(0, text.find('\0'));
        return IsValidUtf8(bytes) ? bytes : toUtf8(bytes);
    }

    // Owned by this object; null when creation failed or after close().
    lxw_workbook* m_book = nullptr;
    // The sheet and the format belong to the workbook and are freed with it.
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_text = nullptr;
    std::string m_codePage;
    bool m_ok = false;
};

// fmt must hold exactly one conversion for a double. Results beyond 63 characters are cut.
std::string format1(const char* fmt, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

} // namespace

// For a static LTC test the position runs down from m_numLower through the neutral positions and
// on below zero. With m_numLower 2, one neutral and one phase the labels are " 2L", " 1L", " N", "
// 1R", " 2R". Other tests are simply numbered.
std::vector<std::string> ExcelReadingLabels(const KORATest& test) {
    const int count = std::clamp(test.m_numReadings, 0, kMaxReadings);
    std::vector<std::string> labels;
    labels.reserve(count);
    // Positions count in long long: a count read from a file may sit at the edge of int.
    long long t = test.m_numLower, n = test.m_numNeutral;
    int k = 1, seq = 1;
    const bool ltc = test.IsStaticLtc();
    for (int i = 0; i < count; ++i) {
        std::string p;
        if (test.m_numPhases > 1) {
            // Keeps k within phaseText's range; the phases repeat A, B, C.
            if (k > 3) k = 1;
            p = phaseText(test, k);
        }
        // A single-phase test moves to the next position after each reading, a three-phase one
        // only after phase C, so its three readings share a position.
        const bool advance = test.m_numPhases == 1 || (test.m_numPhases != 0 && k == 3);
        std::string label;
        if (ltc) {
            if (t > 0) {
                label = printf2d(t, "L");
                if (advance) --t;
            } else if (t < 0) {
                label = printf2d(-t, "R");
                if (advance) --t;
            } else {
                label = neutralLabel(test.m_numNeutral, n);
                if (advance) --n;
                // t stays 0 while neutral positions remain, then jumps to -1, the first position
                // on the R side.
                t = n <= 0 ? -1 : 0;
            }
            if (!p.empty()) label += " " + p;
        } else if (test.m_numPhases <= 1) {
            label = printf2d(seq++);
        } else {
            // Gives " 1 A", " 1 B", " 1 C", " 2 A": the number rises only after the third phase.
            label = printf2d(seq) + " " + p;
            if (k == 3) ++seq;
        }
        labels.push_back(std::move(label));
        ++k;
    }
    return labels;
}

ExcelResult WriteExcelWorkbook(const std::string& path, const KORATest& test, const std::string& imagePath,
                               const std::string& codePage, std::string* error) {
    // Written into a temporary sibling and renamed over the target, so a failure never leaves half
    // a workbook. The library writes by name: it is given the sibling's.
    OutputFile out(path);
    if (!out.open()) {
        if (error) *error = out.error();
        return ExcelResult::Failed;
    }
    // Declared outside the block below so that it covers both the cell formatting and the writing
    // done by close().
    const ClassicLocaleScope classic;
    bool ok, pictured = true;
    std::string why, pictureWhy;
    {
        Sheet s(out.tempPath(), codePage);
        s.cell(1, 1, "FILENAME");
        s.cell(1, 2, test.m_fileName, true);
        s.cell(2, 1, "DATE");
        s.cell(2, 2, test.m_testDate);
        s.cell(3, 1, "# TESTS");
        s.cell(3, 2, std::to_string(test.m_numReadings));
        const char* const kLabels[] = {"COMPANY", "CIRCUIT", "MODEL", "STATION", "MFR", "SN", "OPERATOR"};
        // Must stay in the order of kLabels; the pairs fill rows 4 to 10.
        const std::string* const kValues[] = {&test.m_company, &test.m_circuit,      &test.m_model,
                                              &test.m_station, &test.m_manufacturer, &test.m_serialNumber,
                                              &test.m_operator};
        for (int i = 0; i < 7; ++i) {
            s.cell(4 + i, 1, kLabels[i]);
            s.cell(4 + i, 2, *kValues[i]);
        }
        s.cell(11, 1, "COMMENTS");
        s.cell(11, 2, "");
        // First row after the header block; the three temperature rows move it to 15.
        int r = 12;
        if (test.m_tempCorrection) {
            s.cell(12, 1, "Measure Temp");
            s.cell(12, 2, format1("%2.1lf", test.m_tempMeasured));
            s.cell(13, 1, "Reference Temp");
            s.cell(13, 2, format1("%2.1lf", test.m_tempReference));
            s.cell(14, 1, "Tk");
            s.cell(14, 2, format1("%2.1lf", test.m_tempConstant));
            r = 15;
        }

        // Last row in use, which places the picture. It starts at the heading row, so a test
        // without rows works too. With r at 12 and three static readings in rows 13 to 15, the
        // picture goes to row 17.
        int lastRow;
        if (test.IsDynamic()) {
            const bool drx = test.m_isDRX != 0;
            s.cell(r, 1, "DATA POINTS");
            const char* const kHead[] = {"POINT", "TIME", drx ? "VOLTAGE" : "RES", "COMMENT"};
            for (int c = 0; c < 4; ++c)
                s.cell(r + 2, c + 1, kHead[c]);
            lastRow = r + 2;
            // A count outside 0 to kMaxDataPoints must not drive the index into m_dataPoints.
            const int count = std::clamp(test.m_numDataPoints, 0, kMaxDataPoints);
            for (int i = 0; i < count; ++i) {
                const KORADataPoint& p = test.m_dataPoints[i];
                const int row = r + 3 + i;
                s.cell(row, 1, std::to_string(i + 1));
                s.cell(row, 2, format1("%3.3lf", p.m_time));
                s.cell(row, 3, drx ? FormatVoltage(p.m_value) : FormatResistance(p.m_value, false));
                s.cell(row, 4, p.m_comment);
                lastRow = row;
            }
        } else {
            s.cell(r, 1, "TEST");
            s.cell(r, 2, "TIME");
            s.cell(r, 3, "I");
            if (test.m_isDRX && test.m_numPhases > 1) {
                const char* const kHead[] = {"Rm", "Rs", "Rw", "Rws"};
                for (int c = 0; c < 4; ++c)
                    s.cell(r, 4 + c, kHead[c]);
            } else {
                const char* const kHead[] = {"R1", "R1s", "R2", "R2s", "R3", "R3s"};
                for (int c = 0; c < 6; ++c)
                    s.cell(r, 4 + c, kHead[c]);
            }
            lastRow = r;
            // Values that don't apply leave their cells unwritten, so the later ones stay under
            // their own headings.
            const bool tc = test.m_tempCorrection, hasR2 = test.HasR2(), hasR3 = test.HasR3();
            const std::vector<std::string> labels = ExcelReadingLabels(test);
            // The labels are already limited to kMaxReadings, so their number also bounds the
            // index into m_readings.
            for (int i = 0; i < int(labels.size()); ++i) {
                const KORAReading& rd = test.m_readings[i];
                const int row = r + 1 + i;
                s.cell(row, 1, labels[i]);
                s.cell(row, 2, rd.m_timeLabel);
                s.cell(row, 3, FormatCurrent(rd.m_current));
                s.cell(row, 4, FormatResistance(rd.m_r1, false));
                if (tc) s.cell(row, 5, FormatResistance(rd.m_r1s, false));
                if (hasR2) s.cell(row, 6, FormatResistance(rd.m_r2, false));
                if (hasR2 && tc) s.cell(row, 7, FormatResistance(rd.m_r2s, false));
                if (hasR3) s.cell(row, 8, FormatResistance(rd.m_r3, false));
                if (hasR3 && tc) s.cell(row, 9, FormatResistance(rd.m_r3s, false));
                lastRow = row;
            }
        }
        if (!imagePath.empty()) pictured = s.picture(lastRow + 2, imagePath, &pictureWhy);
        ok = s.close(&why);
    }
    // Committed only after close() has succeeded, when the temporary file holds the whole
    // workbook.
    if (ok && !out.commit(1)) {
        ok = false;
        why = out.error();
    }
    // Checked before the picture: after a failed cell picture() returns false as well, and that
    // must count as a failure, not as a missing picture.
    if (!ok) {
        out.discard();
        if (error) *error = why.empty() ? "the workbook could not be written" : why;
        return ExcelResult::Failed;
    }
    if (!pictured) {
        if (error) *error = "the picture " + imagePath + " could not be placed: " + pictureWhy;
        return ExcelResult::WrittenWithoutPicture;
    }
    return ExcelResult::Written;
}

// ExportTest uses this text too, so both ways of exporting word the warning alike.
std::string ExcelWithoutPictureWarning(const std::string& path) {
    return "The workbook " + path + " was written without its graph picture";
}

int ExportExcel(const std::string& path, const KORATest& test, const std::string& imagePath,
                const std::string& codePage) {
    switch (WriteExcelWorkbook(path, test, imagePath, codePage)) {
    case ExcelResult::Written:
        break;
    case ExcelResult::WrittenWithoutPicture:
        // Passed through "%s" so that a percent sign in the path isn't read as a conversion.
        ShowWarning("%s", ExcelWithoutPictureWarning(path).c_str());
        break;
    case ExcelResult::Failed:
        ShowWarning("Error exporting to Excel");
        break;
    }
    return 1;
}
