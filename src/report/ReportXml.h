#pragma once
// The XML report data of one test: the input of the report tool and the test's XML export.
// The template and the schema "koradata.xsd" rely on the exact bytes: no declaration, one
// element per line, TAB indentation, CR LF line ends, element contents in UTF-8.
#include "CodePage.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

class KORATest;
struct KORASettings;

// Longest element content in bytes, after escaping and conversion to UTF-8.
constexpr std::size_t kMaxXmlContent = 4095;

// Escapes one element content: drops control bytes (1-31 except CR and LF, and 127; a NUL ends
// the text as it ends a C string), replaces & < > ' " with their entities, converts the code
// page's bytes to UTF-8 and cuts the result to kMaxXmlContent bytes, never inside an entity or
// a UTF-8 sequence.
std::string EscapeXmlContent(std::string_view text, const std::string& codePage = kDefaultCodePage);

// File names and paths of this machine are UTF-8 already: they pass through unconverted when they
// are valid UTF-8, and are read as code-page bytes otherwise.
std::string EscapeXmlPath(std::string_view path, const std::string& codePage = kDefaultCodePage);

// Builds the document line by line; starts and ends at level 0.
class ReportXmlWriter {
public:
    explicit ReportXmlWriter(std::string codePage = kDefaultCodePage);

    void open(const char* name);
    void close(const char* name);
    void text(const char* name, std::string_view content);
    // A text element whose content is a file name or path (see EscapeXmlPath).
    void path(const char* name, std::string_view content);

    void reserve(std::size_t bytes) { m_out.reserve(bytes); }
    int level() const { return m_level; }
    const std::string& bytes() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void element(const char* name, std::string_view content, bool isPath);

    std::string m_out;
    std::string m_scratch; // escaped content before conversion
    int m_level = 0;
    std::string m_indent; // m_level TABs
    std::string m_codePage;
};

// What the document takes from outside the test.
struct ReportXmlOptions {
    std::string installDir;     // reportlogo is this folder joined with "report_logo.bmp"
    std::string programVersion; // "programversion"
    std::string codePage = kDefaultCodePage;
    std::time_t reportTime = 0; // "reportdatetime"; 0 means now
};

ReportXmlOptions ReportXmlOptionsFrom(const KORASettings& settings);

// The whole document of a test; imagePath names the graph bitmap, or is empty.
std::string BuildReportXml(const KORATest& test, const std::string& imagePath,
                           const ReportXmlOptions& options);

// Writes the document to path, replacing any regular file there only once the new one is complete
// (an existing export survives a full disk). False only when the file can't be written, with the
// reason in *error; nothing is reported here.
bool WriteReportXml(const KORATest& test, const std::string& path, const std::string& imagePath,
                    const ReportXmlOptions& options, std::string* error = nullptr);
