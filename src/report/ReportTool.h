#pragma once
// Runs the report tool tqReportExport that makes a PDF report from XML report data:
//   tqReportExport TEMPLATE SCHEMA XML PDF
// It is started with an argument list (no shell, no quoting), and waited for in short blocking
// slices with a pump call between them so that a user interface stays alive.
#include <cstdint>
#include <functional>
#include <string>

struct KORASettings;

constexpr const char* kReportToolName = "tqReportExport";
constexpr const char* kReportTemplateName = "korareport.mrt";
constexpr const char* kReportSchemaName = "koradata.xsd";
constexpr const char* kReportLogoName = "report_logo.bmp";
constexpr int kReportWaitSliceMs = 75;
// The longest a report may take; a tool still running then is stopped. A report takes seconds;
// a tool that hangs (on a FIFO named as its logo, say) must not hold the program for ever.
constexpr int kReportToolLimitMs = 120000;

// How long to wait for the tool, and the clock that measures it (tests give one they advance).
struct ReportToolWait {
    int limitMs = kReportToolLimitMs;
    std::function<int64_t()> nowMs; // empty: the steady clock
};

struct ReportToolFiles {
    std::string tool;
    std::string templatePath;
    std::string schemaPath;
};

// The tool (setting ReportToolPath, else the installation folder's tqReportExport), the template
// and the schema in the installation folder.
ReportToolFiles ReportToolFilesFrom(const KORASettings& settings);

struct ReportToolRun {
    enum class Outcome {
        NotStarted, // the program could not be started
        Exited,     // ended normally with exitCode
        Abnormal,   // ended by a signal (signal) or could not be waited for: no exit code
        TimedOut,   // still running at the limit: stopped
    };
    Outcome outcome = Outcome::NotStarted;
    int exitCode = -1;
    int signal = 0;
    int error = 0; // errno of a failed start
};

// Starts the tool and waits until it ends, calling pump after every slice in which it did not; at
// the limit the tool is killed.
ReportToolRun RunReportTool(const ReportToolFiles& files, const std::string& xmlPath,
                            const std::string& pdfPath, const std::function<void()>& pump = {},
                            const ReportToolWait& wait = {});

// The message for a tool stopped at the limit.
std::string ReportToolTimeOutMessage(int limitMs);

// True only when the tool ended with exit code 0. Shows "Unable to generate report" when it can't
// be started, "Error generating report, error=%d" for a non-zero exit code and
// ReportToolTimeOutMessage when it had to be stopped; a tool that ended without an exit code
// (crashed) gives false and no message. The run's details go to *run when given.
bool GenerateReport(const ReportToolFiles& files, const std::string& xmlPath, const std::string& pdfPath,
                    const std::function<void()>& pump = {}, ReportToolRun* run = nullptr,
                    const ReportToolWait& wait = {});
