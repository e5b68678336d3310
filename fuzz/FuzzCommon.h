#pragma once
// Shared by the harnesses: messages are swallowed (an allocation failure must not print per
// input), and every record is exercised the way the views and exports use it.
#include "KORATest.h"
#include "Messages.h"

#include <string_view>

class SilentSink final : public MessageSink {
public:
    void warning(std::string_view) override {}
    void message(std::string_view) override {}
    bool ask(std::string_view) override { return false; }
};

inline void InstallSilentSink() {
    static SilentSink sink;
    SetMessageSink(&sink);
}

// A record in the state a newly constructed one has. Records are reused between inputs because
// allocating the 2 MiB image buffer per input under AddressSanitizer costs most of the run time.
inline KORATest& FreshRecord(int slot = 0) {
    static KORATest* records[2] = {new KORATest, new KORATest};
    KORATest& t = *records[slot];
    t.Reset();
    t.m_testType = 0;
    for (std::string* s : {&t.m_fileName, &t.m_filePath, &t.m_overlayInfo, &t.m_instrumentText,
                           &t.m_graphImagePath, &t.m_programVersion})
        s->clear();
    t.m_readings.fill(KORAReading{});
    t.m_dataPoints.fill(KORADataPoint{});
    t.m_dryingLog.clear();
    t.m_imageSize = 0;
    return t;
}

// What the report, graph and export code read from a loaded record.
inline void ExerciseRecord(KORATest& t) {
    (void)t.TestTypeName();
    (void)t.ReadingLabels();
    t.ComputeRanges();
    t.RecomputeCorrected();
    for (int i : {-1, 0, 1, t.m_numSamples / 2, t.m_numSamples - 1, t.m_numSamples, 1 << 30}) {
        (void)t.SampleResistance(i);
        (void)t.SampleCurrent(i);
        (void)t.SampleMotorCurrent(i);
        (void)t.SampleDrx(i);
    }
    t.WriteImageHeader();
    t.PatchHeaderText();
}
