#pragma once
// The Excel workbook of a test (libxlsxwriter, no spreadsheet program needed): a header block,
// the data points of a dynamic test or the readings of a static one, then the graph picture.
// Every written cell is formatted as text ("@") and holds its value as text.
#include "CodePage.h"

#include <string>
#include <vector>

class KORATest;

// The reading labels of the sheet: ReadingLabels with the phase after one blank, no tap or
// winding suffixes, "%2d" for numbered single-phase and "%2d %s" for numbered three-phase readings.
std::vector<std::string> ExcelReadingLabels(const KORATest& test);

enum class ExcelResult {
    Written,
    WrittenWithoutPicture, // the picture could not be placed; the workbook holds everything else
    Failed,                // nothing was written; an earlier workbook at path is untouched
};

// Writes the workbook to path, replacing any regular file there once the new one is complete,
// with the picture from imagePath when it is not empty. *error gets the reason of a failure or of
// the missing picture.
ExcelResult WriteExcelWorkbook(const std::string& path, const KORATest& test, const std::string& imagePath,
                               const std::string& codePage = kDefaultCodePage, std::string* error = nullptr);

// The warning for a workbook written without its picture.
std::string ExcelWithoutPictureWarning(const std::string& path);

// WriteExcelWorkbook, showing "Error exporting to Excel" when it fails and the warning above when
// only the picture is missing. Always returns 1.
int ExportExcel(const std::string& path, const KORATest& test, const std::string& imagePath,
                const std::string& codePage = kDefaultCodePage);
