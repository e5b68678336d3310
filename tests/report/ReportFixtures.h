#pragma once
// Test records for the report layer, built by setting fields, and a few helpers to look at what
// the exports wrote.
#include "Fixtures.h"
#include "KORATest.h"
#include "RecordingSink.h"
#include "ReportTool.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace reportfx {

// KORA codes: 1 "V1", 3 "V1,V2,V3", 5 "LTC 1000" (dynamic), 19 "V1,V2,V3 Static LTC Test".
inline std::unique_ptr<KORATest> StaticTest(unsigned type, int readings, bool tempCorrection) {
    auto t = std::make_unique<KORATest>();
    t->m_testType = type;
    t->m_fileName = "T0042.test";
    t->m_filePath = "/nonexistent/T0042.test";
    t->m_company = "Smith & Sons";
    t->m_station = "North Yard";
    t->m_circuit = "T1 138kV";
    t->m_manufacturer = "Northwind Electric";
    t->m_model = "LTC-33";
    t->m_serialNumber = "SN-20431";
    t->m_kva = "25000";
    t->m_operator = "J. Smith";
    t->m_testDate = "03/05/2015";
    t->m_testTime = "10:41:00";
    t->m_tempCorrection = tempCorrection;
    if (tempCorrection) {
        t->m_tempMeasured = 32.5;
        t->m_tempReference = 75;
        t->m_tempConstant = 234.5;
    }
    t->m_numReadings = readings;
    for (int i = 0; i < readings; ++i) {
        KORAReading& r = t->m_readings[i];
        r.m_current = 10 + i * 0.001;
        r.m_r1 = 12345 + i * 10;
        r.m_r2 = 23456 + i * 10;
        r.m_r3 = 34567 + i * 10;
        r.m_r1s = r.m_r1 * 1.16;
        r.m_r2s = r.m_r2 * 1.16;
        r.m_r3s = r.m_r3 * 1.16;
        char label[32];
        std::snprintf(label, sizeof label, "%02d:%02d:%02d     ", i / 3600, i / 60 % 60, i % 60);
        r.m_timeLabel = std::string(" ") + label;
    }
    return t;
}

// A dynamic test (KORA "LTC 1000", or a DRX one whose values are volts).
inline std::unique_ptr<KORATest> DynamicTest(int points, bool drx) {
    auto t = StaticTest(5, 0, false);
    t->m_isDRX = drx ? 1 : 0;
    t->m_numDataPoints = points;
    for (int i = 0; i < points; ++i) {
        KORADataPoint& p = t->m_dataPoints[i];
        p.m_time = 0.125 * (i + 1);
        p.m_value = drx ? 0.5 + i : 12345 + i;
        p.m_current = 9.5;
        p.m_motorCurrent = 1.25;
        p.m_comment = "point " + std::to_string(i + 1);
    }
    return t;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

using fixtures::TempDir;

using ::RecordingSink;

// Runs a program with an argument list; its stderr is returned in *err.
struct ProcessResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string err;
    std::string out;
};
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& scratchDir);

// A stand-in report tool: a shell script with the given body ($3 is the XML input, $4 the PDF),
// with the template and schema named in dir.
ReportToolFiles StubTool(const TempDir& dir, const std::string& body);

// Validates XML bytes against a schema file; empty when valid, else the first error.
std::string SchemaErrors(const std::string& xmlBytes, const std::string& schemaPath);

} // namespace reportfx
