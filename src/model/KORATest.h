#pragma once
// One test in memory, for every instrument family: static readings, a dynamic recording with
// its data points, or a drying-run log. Texts are the instrument's single-byte code page, kept
// as bytes in std::string. Resistances in micro-ohms, currents in A, temperatures in deg C.
#include "SampleCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QObject; // the chart and PDF viewer links belong to the GUI; the record only carries them
class TestFileSource;

constexpr int kMaxReadings = 360;
constexpr int kMaxImageReadings = 120;
constexpr int kMaxDataPoints = 50;
constexpr std::size_t kImageSize = 2097152;    // 2 MiB image buffer
constexpr std::size_t kImageHeaderArea = 2304; // bytes of the image kept in test data files
constexpr std::size_t kImageHeaderSize = 256;  // readings / samples / log entries start here
// Longest text a test file may hold (a report text, a comment): 360 readings take a few tens of
// KiB, so anything larger is not a test.
constexpr std::size_t kMaxTestTextSize = 16u << 20;
// The record's message when a block of a test can't be allocated.
constexpr const char* kOutOfMemoryMessage = "Out of memory, allocating LTC data";

struct KORAReading {
    double m_current = 0;
    double m_r1 = 0, m_r2 = 0, m_r3 = 0;
    double m_r1s = 0, m_r2s = 0, m_r3s = 0;
    std::string m_timeLabel = std::string(15, ' ');
};

struct KORADataPoint {
    double m_time = 0;
    double m_value = 0;
    std::string m_comment;
    double m_current = 0;
    double m_motorCurrent = 0;
};

struct KORALogEntry {
    std::string m_text1, m_text2; // left empty by the image reader
    uint16_t m_value1 = 0;        // first 16-bit value
    uint32_t m_value2 = 0;        // the 32-bit value the graph plots
    uint16_t m_value3 = 0;        // second 16-bit value
};

using KORARange = std::pair<double, double>; // minimum, maximum

class KORATest {
public:
    KORATest();
    ~KORATest();
    KORATest(const KORATest&) = delete;
    KORATest& operator=(const KORATest&) = delete;

    // ---- life cycle and loading
    void Reset();
    bool LoadFromImage(const uint8_t* bytes, std::size_t size);
    bool LoadFromFile(const std::string& path);
    // LoadFromFile on the bytes of a file; path names it (its name decides whether a text file is
    // considered) and becomes m_filePath.
    bool LoadFromBytes(std::string_view bytes, const std::string& path);
    bool SaveToFile(const std::string& path);
    // The bytes SaveToFile writes; false when they exceed what a test file can record.
    bool SaveToBytes(std::vector<uint8_t>& out);
    int ReadTextFile(const std::string& path);
    int ParseReportText(const std::string& text);
    int ParseKeyText(const std::string& text);
    void PatchHeaderText();
    void NormaliseDate();
    static unsigned TypeFromText(const std::string& text);
    void ParseImageHeader(const uint8_t* image, std::size_t size);
    void ParseHpzImageHeader(const uint8_t* image, std::size_t size);
    void WriteImageHeader();

    // ---- queries
    std::string TestTypeName() const;
    bool IsDynamic() const;
    bool IsStaticLtc() const;
    bool HasR1() const;
    bool HasR2() const;
    bool HasR3() const;
    bool IsWyeNeutral() const;
    bool IsWyeNoNeutral() const;
    bool IsDelta() const;
    int SamplesPerSecond() const;
    // Family code written to files: 3 HPZ, 2 DRX-403, 1 other DRX, 0 KORA.
    int FamilyCode() const;
    std::vector<std::string> ReadingLabels() const;

    void CompleteReading(int i);
    double Corrected(double value) const;
    void RecomputeCorrected();
    void DeriveWindings();

    double SampleResistance(int i) const;
    double SampleCurrent(int i) const;
    double SampleMotorCurrent(int i) const;
    double SampleDrx(int i) const;
    int CountDrxSamples(std::size_t size);
    void ComputeRanges();

    // ---- why the last load or save failed
    enum class LoadFailure {
        None,
        CannotOpen,    // m_loadErrno says why
        NotAFile,      // a folder, device or FIFO
        NotRecognised, // no test file KORA can read
        TooLarge,      // a text above kMaxTestTextSize
        OutOfMemory,   // a block could not be allocated (the operator was told)
    };
    LoadFailure m_loadFailure = LoadFailure::None;
    int m_loadErrno = 0;
    std::string m_saveError; // the reason of a failed SaveToFile

    // ---- family and load state
    int m_isDRX = 0;
    bool m_isDRX403 = false;
    bool m_isHPZS2 = false;
    bool m_isTextTest = false;
    bool m_hasInstrumentText = false;
    bool m_isRawImageFile = false;

    // ---- header texts
    std::string m_company, m_station, m_circuit, m_manufacturer, m_model, m_serialNumber, m_kva, m_operator;
    std::string m_testDate, m_testTime;
    std::string m_fileName, m_filePath;
    std::string m_overlayInfo;
    std::string m_comment;
    std::string m_instrumentText;
    std::string m_drx403Tap;
    std::string m_graphImagePath;
    std::string m_programVersion;

    // ---- temperatures
    double m_tempMeasured = 0;
    double m_tempReference = 0;
    double m_tempConstant = 0;
    bool m_tempCorrection = false;

    // ---- tap changer and test geometry
    int m_numRaise = 0;
    int m_numLower = 0;
    int m_numNeutral = 1;
    int m_numPhases = 1;
    unsigned m_testType = 0;
    int m_drx403TestType = 0;
    int m_drx403TestMode = 0;
    int m_interval = 0;

    // ---- readings and data points (fixed capacity)
    int m_numReadings = 0;
    std::array<KORAReading, kMaxReadings> m_readings{};
    int m_numDataPoints = 0;
    std::array<KORADataPoint, kMaxDataPoints> m_dataPoints{};

    // ---- dynamic samples (owned block; 6-byte samples, or a DRX block: 8-byte header + 3-byte samples)
    std::unique_ptr<uint8_t[]> m_samples;
    std::size_t m_samplesSize = 0; // bytes in m_samples
    int m_numSamples = 0;
    int m_durationSec = 0;
    int m_recordSeconds = 0;
    uint16_t m_drxScale = 0;

    // ---- ranges
    KORARange m_rangeCurrent{0, 0};
    KORARange m_rangeMotor{0, 0};
    KORARange m_rangeResistance{0, 0};

    // ---- drying-run log
    std::vector<KORALogEntry> m_dryingLog;

    // ---- overlays (not owned) and view links (not owned, set by the report view)
    std::array<KORATest*, 2> m_overlays{nullptr, nullptr};
    int m_numOverlays = 0;
    QObject* m_chart = nullptr;
    QObject* m_graphViewer = nullptr;

    // ---- image buffer (2 MiB, owned)
    std::unique_ptr<uint8_t[]> m_image;
    std::size_t m_imageSize = 0; // bytes of m_image that hold loaded data; the rest reads as 0

private:
    bool loadGuarded(TestFileSource& source);
    bool loadSource(TestFileSource& source);
    // Sample i (clamped to the recording) of `stride` bytes from block offset `base`; null when
    // there is no such sample in the block.
    const uint8_t* sampleAt(int i, std::size_t stride, std::size_t base) const;
    // Replaces the sample block by an uninitialised one of `size` bytes; false (and the operator
    // told) when it cannot be allocated.
    bool allocateSamples(std::size_t size);
    // Decodes the image's dates (BCD, clamped) into m_testDate and m_testTime.
    void setDateFromBcd(const uint8_t* image, std::size_t size, std::size_t offset);
};

// The sample decoders are called for every sample the graph draws: inline, pure arithmetic.
inline const uint8_t* KORATest::sampleAt(int i, std::size_t stride, std::size_t base) const {
    if (!m_samples || m_numSamples <= 0) return nullptr;
    if (i < 0) i = 0;
    if (i >= m_numSamples) i = m_numSamples - 1;
    const std::size_t offset = base + std::size_t(i) * stride;
    if (offset + stride > m_samplesSize) return nullptr;
    return m_samples.get() + offset;
}

inline double KORATest::SampleResistance(int i) const {
    const uint8_t* s = sampleAt(i, 6, 0);
    return s ? sample::ResistanceValue(sample::ResistanceRaw(s)) : 0;
}

inline double KORATest::SampleCurrent(int i) const {
    const uint8_t* s = sampleAt(i, 6, 0);
    return s ? sample::CurrentValue(sample::CurrentRaw(s)) : 0;
}

inline double KORATest::SampleMotorCurrent(int i) const {
    const uint8_t* s = sampleAt(i, 6, 0);
    return s ? sample::MotorValue(sample::MotorRaw(s)) : 0;
}

// DRX: 12-bit word w in the second and third bytes; r = w >> 10 picks the scale, v = (w & 1023) - 512.
inline double KORATest::SampleDrx(int i) const {
    const uint8_t* s = sampleAt(i, 3, 8);
    if (!s) return 0;
    const int w = (s[1] & 15) << 8 | s[2];
    const int r = w >> 10;
    const int v = (w & 1023) - 512;
    const int scale = r == 0 || r == 3 ? m_drxScale : m_drxScale / 120;
    return double(v) * scale * 4 / 1000000.0;
}
