#pragma once
// The analysis page of the exported PDF report: the test's header, the limits and the verdict, the
// switching events with the motor current (dynamic tests), or the tap steps with the three-phase
// imbalance (static tap-changer tests), on US-letter pages like the graph page. The export appends
// it after the graph page.
#include "Analysis.h"
#include "CodePage.h"

#include <string>

class KORATest;

struct AnalysisPageOptions {
    std::string codePage = kDefaultCodePage; // of the test's texts
    std::string logoPath;                    // drawn at the top of the first page when readable
};

// The page(s) as the bytes of a PDF document. False, with the reason in `error` when given, when
// they can't be drawn.
bool RenderAnalysisPage(const KORATest& test, const TestAnalysis& analysis, std::string& pdf,
                        const AnalysisPageOptions& options = {}, std::string* error = nullptr);

// Writes the page(s) to `pdfPath` (bytes, as the file system names it) through the shared output
// writer: a temporary file beside it, checked and renamed into place, so a failure leaves any
// earlier file as it was; only a regular file is replaced. Returns false, with the reason in
// `error` when given, when the file can't be written.
bool WriteAnalysisPage(const KORATest& test, const TestAnalysis& analysis, const std::string& pdfPath,
                       const AnalysisPageOptions& options = {}, std::string* error = nullptr);
