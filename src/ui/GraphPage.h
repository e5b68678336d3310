#pragma once
// The graph page of an exported PDF report: one US-letter page with the logo, the test's header
// lines, the graph image and a footer with the program's version and the maker's web address.
// It is appended to the report, or replaces it for a dynamic test without data points. Either
// way the report is only ever replaced whole: the new file is written beside it and renamed over
// it, so a failure leaves the report as it was.
#include <string>

class KORATest;

struct GraphPageOptions {
    std::string logoPath;                  // the setting AppLogo
    std::string webAddress;                // the footer's second line (setting WebAddress)
    std::string codePage = "WINDOWS-1252"; // of the test's texts
};

// True when the page was written (and appended). A logo or graph image that can't be read (also
// one that is not a regular file: it is never opened) writes nothing. On false, *why says why and
// *pdfFailed whether the PDF itself could not be read or written (rather than the page be made).
bool WriteGraphPage(const KORATest& test, const std::string& pdfPath, const std::string& imagePath,
                    const GraphPageOptions& options, std::string* why = nullptr, bool* pdfFailed = nullptr);

// Appends every page of the PDF `source` after the last page of the PDF `target`. The joined
// document is written to a temporary file beside the target, checked, and renamed over it; on any
// failure the target is left untouched and false is returned (*why says why).
bool AppendPages(const std::string& target, const std::string& source, std::string* why = nullptr);
// The same with the source PDF's bytes.
bool AppendPdfBytes(const std::string& target, const std::string& source, std::string* why = nullptr);
