#pragma once
// The instrument's own encoders: binary test images (KORA/DRX and HPZ layouts), the 6-byte and
// 3-byte dynamic samples, the key=value text of the series-1 HPZ meters and the hexadecimal text
// that carries HPZ S2 images and drying-run logs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SimDate {
    int year = 2026, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The eight header texts, in image order.
struct SimHeaderTexts {
    std::string company, station, circuit, manufacturer, model, serialNumber, kva, op;
};

struct SimReading {
    double current = 0;            // A
    double r1 = 0, r2 = 0, r3 = 0; // micro-ohms
};

// A static test (or a drying-run log, or the header of a dynamic test) before encoding.
struct SimImagePlan {
    unsigned typeCode = 0;
    SimDate date;
    SimHeaderTexts texts;
    bool tempsTaken = true;
    double tm = 20, ts = 75, tk = 234.5;
    int numSteps = 0;   // positions on each side of neutral
    int numNeutral = 1; // 1, 3 or 5
    int interval = 60;  // KORA/DRX: 30 or 60 s; HPZ: seconds
    std::vector<SimReading> readings;
};

// Little-endian header words, big-endian reading values, BCD dates and blank-padded texts, as the
// instrument writes them. Bounds are checked; the buffer grows as needed.
class SimByteWriter {
public:
    explicit SimByteWriter(std::size_t size = 0) : m_bytes(size, 0) {}
    void u8(std::size_t at, unsigned v);
    void le16(std::size_t at, unsigned v);
    void le32(std::size_t at, uint32_t v);
    void be32(std::size_t at, uint32_t v);
    void leFloat(std::size_t at, float v);
    void text20(std::size_t at, const std::string& text);
    void bcdDate(std::size_t at, const SimDate& date);
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    void grow(std::size_t end);
    std::vector<uint8_t> m_bytes;
};

unsigned ToBcd(int value); // 23 -> 0x23

enum class SimFamily { Kora, Drx, Drx403, HpzS2, HpzText };

// Reading record stride of a family in the KORA/DRX layout.
int SimReadingStride(SimFamily family);

// The 256-byte KORA/DRX header followed by the reading records (at most 120 are written).
std::vector<uint8_t> EncodeKoraImage(const SimImagePlan& plan, SimFamily family);
// The 256-byte HPZ header, the type code at 256 and float readings from 260.
std::vector<uint8_t> EncodeHpzImage(const SimImagePlan& plan);
// The key=value text of the series-1 HPZ meters, lines ended by CR LF.
std::string EncodeKeyText(const SimImagePlan& plan);

// One drying-run log entry.
struct SimLogRecord {
    SimDate date;
    uint16_t value1 = 0;
    uint32_t value2 = 0;
    uint16_t value3 = 0;
};
// A type-32 image: header, 16-byte entries and one all-zero entry that ends the log.
std::vector<uint8_t> EncodeDryingLog(const SimImagePlan& header, const std::vector<SimLogRecord>& entries);

// 6-byte sample: motor current (A), resistance (micro-ohms), test current (A).
void EncodeSample6(uint8_t* out, double motorAmps, double microOhms, double amps);
// DRX block header (8 bytes: rate, sample count, scale at bytes 6-7 little-endian).
void EncodeDrxBlockHeader(uint8_t* out, unsigned samplesPerSecond, uint32_t count, uint16_t scale);
// 3-byte DRX sample of `volts`; picks the fine range when the value fits it.
void EncodeDrxSample(uint8_t* out, double volts, uint16_t scale, uint8_t sequence);
// Scale that gives `fullScaleVolts` at the coarse range's largest count.
uint16_t DrxScaleFor(double fullScaleVolts);

// Bytes as hexadecimal text: upper-case pairs separated by blanks, 16 bytes to a line, CR LF.
std::string HexText(const std::vector<uint8_t>& bytes);
