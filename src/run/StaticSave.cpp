/*
 * Writes a static run's table to a test file and reads that file back for export.
 * BuildStaticReportText turns the run's header fields, parameters and rows into report text, and
 * SaveStaticTest puts the text on disk and marks the run saved. ReloadAndExport then loads the
 * file into a fresh record, so the export works from what was written and not from the run in
 * memory.
 */
#include "StaticSave.h"

#include "KORATest.h"
#include "Messages.h"
#include "OutputFile.h"
#include "StaticTestRun.h"

#include <cstdio>
#include <ctime>

std::string StaticTestExtension(const KORADevice& device) {
    return device.m_isKORA ? ".tst-kora" : ".tst-hpz";
}

std::string StaticTestFilter(const KORADevice& device) {
    return device.m_isKORA ? "Test (*.tst-kora)" : "Test (*.tst-hpz)";
}

namespace {
// Cuts at the last dot only and keeps a name that starts with its only dot: "/data/T12.b.tst-kora"
// gives "T12.b", while ".tst-kora" stays whole.
std::string FileStem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

} // namespace

std::string BuildStaticReportText(const StaticTestRun& run, const std::string& path) {
    const KORADevice& device = run.Device();
    const StaticRunParams& p = run.Params();
    ReportTextHeader h;
    h.series = device.m_isHPZ ? 1 : 2;
    h.testNumber = FileStem(path);
    const std::time_t opened = run.OpenedAt();
    std::tm t{};
    // The header carries the local time at which the run was opened, not the time of saving.
    // tm_mon counts from 0 and tm_year from 1900, hence the additions below.
    localtime_r(&opened, &t);
    h.month = t.tm_mon + 1;
    h.day = t.tm_mday;
    h.year = t.tm_year + 1900;
    h.hour = t.tm_hour;
    h.minute = t.tm_min;
    h.second = t.tm_sec;
    h.company = run.m_header[kCompany];
    h.station = run.m_header[kStation];
    h.circuit = run.m_header[kCircuit];
    h.manufacturer = run.m_header[kMfr];
    h.model = run.m_header[kModel];
    h.serialNumber = run.m_header[kSerialNumber];
    h.kva = run.m_header[kKva];
    h.operatorName = run.m_header[kOperator];
    h.numRaise = p.raiseCount;
    h.numLower = p.lowerCount;
    h.numNeutral = p.neutralCount;
    h.isDrx403 = device.m_isDRX403 != 0;
    h.isDrx = device.m_isDRX != 0;
    h.drx403Tap = p.tapText;
    h.threePhase = run.ThreePhase();
    h.drx403TestType = p.tapNumber;
    h.drx403TestMode = p.connection;
    h.overTapPositions = p.ltcMode;
    h.tempCorrection = run.Correction();
    h.tempMeasured = run.Temperature(StaticTestRun::kTmCelsius);
    h.tempReference = run.Temperature(StaticTestRun::kTsCelsius);
    h.aluminium = run.Aluminium();

    // Only the readings are written: the trailing empty row of a plain run would read back as a
    // continuation of the last reading and wipe its values.
    std::vector<ReportTextReading> readings;
    const ReadingsTable& table = run.Table();
    // An LTC run has no trailing empty row, so here ReadingCount covers all its prefilled rows,
    // captured or not.
    for (int i = 0; i < run.ReadingCount(); ++i) {
        const TableRow& r = table.row(i);
        ReportTextReading reading;
        reading.number = r[kColLabel];
        reading.typeOrTap = r[kColType];
        reading.time = r[kColTime];
        reading.current = r[kColCurrent];
        reading.r1 = r[kColR1];
        reading.r1s = r[kColR1s];
        reading.r2 = r[kColR2];
        reading.r2s = r[kColR2s];
        reading.r3 = r[kColR3];
        reading.r3s = r[kColR3s];
        readings.push_back(std::move(reading));
    }
    return WriteReportText(h, readings);
}

bool SaveStaticTest(StaticTestRun& run, const std::string& path) {
    // Written whole or not at all: a disk that fills or a folder that goes away while writing
    // leaves the old file as it was, and the run keeps its readings to be saved again.
    OutputFile out(path, OutputFile::Links::Follow);
    if (!out.open()) {
        ShowWarning("can't open filename %s", path.c_str());
        return false;
    }
    // commit is tried only after a complete write, and SetSaved is reached only after both, so a
    // failed save leaves the run's saved mark as it was.
    if (!out.write(BuildStaticReportText(run, path)) || !out.commit()) {
        ShowWarning("Unable to save the test to %s: %s", path.c_str(), out.error().c_str());
        return false;
    }
    run.SetSaved();
    return true;
}

// The return value tells only whether the file was read back. The outcome of the export goes to
// result, which may be null and is left untouched when the load fails.
bool ReloadAndExport(const std::string& path, const ExportEnvironment& env, ExportResult* result) {
    KORATest test;
    if (!test.LoadFromFile(path)) return false;
    test.m_programVersion = env.programVersion;
    const ExportResult r = ExportTest(test, env);
    if (result) *result = r;
    return true;
}
