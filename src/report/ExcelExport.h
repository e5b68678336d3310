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

// Writes the workbook to path, replacing any file there, with the picture from imagePath when it
// is not empty. False when it could not be written (no partial workbook is left at path) or when
// the picture could not be placed (the workbook is written without it: a failed step does not
// stop the export).
bool WriteExcelWorkbook(const std::string& path, const KORATest& test, const std::string& imagePath,
                        const std::string& codePage = kDefaultCodePage);

// WriteExcelWorkbook, showing "Error exporting to Excel" when it fails. Always returns 1.
int ExportExcel(const std::string& path, const KORATest& test, const std::string& imagePath,
                const std::string& codePage = kDefaultCodePage);
