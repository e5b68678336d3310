#pragma once
// Saving a static run: the table as instrument report text in a ".tst-kora" (".tst-hpz" for HPZ
// meters) file, written whole or not at all, then read back and exported like any test.
#include "Export.h"
#include "ReportText.h"

#include <string>

class StaticTestRun;
class KORADevice;

// ".tst-kora" for KORA and DRX instruments, ".tst-hpz" for HPZ meters; the save dialog's filter.
std::string StaticTestExtension(const KORADevice& device);
std::string StaticTestFilter(const KORADevice& device);

// The report text of the run's table for a file at path (its name without folder and extension
// is the test number).
std::string BuildStaticReportText(const StaticTestRun& run, const std::string& path);

// SaveTest's writing step: the report text to path, with the operator's messages ("can't open
// filename %s" when the file can't be made, "Unable to save the test to %s: %s" when writing it
// failed). True marks the run saved.
bool SaveStaticTest(StaticTestRun& run, const std::string& path);

// After a save: the file read back into a new record and, only when that succeeded, exported.
// False when it could not be read back.
bool ReloadAndExport(const std::string& path, const ExportEnvironment& env, ExportResult* result = nullptr);
