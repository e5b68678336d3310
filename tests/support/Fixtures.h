#pragma once
// Test fixtures built field by field from the layouts of the instrument's binary test image and
// of the program's test data file, so tests and fuzz seeds never depend on opaque binary files.
//
//   auto image = fixtures::ImageBuilder(fixtures::Family::Kora).type(19).reading({1200, 5000, 5100,
//   5200}).bytes(); auto file = fixtures::TestFileBuilder(7).image(image).comment("note\t").bytes();
//   fixtures::TempDir dir;  fixtures::WriteFile(dir.file("a.test"), file);
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

enum class Family { Kora, Drx, Drx403, HpzS2 };

// A date and time as the image stores it (BCD, year - 2000).
struct Stamp {
    int month = 3, day = 5, year = 2015, hour = 10, minute = 41, second = 0;
};

// The eight header texts in image order.
struct HeaderTexts {
    std::string company = "Talvoric Power", station = "North Yard", circuit = "T1 138kV",
                manufacturer = "Northwind Electric", model = "LTC-33", serialNumber = "SN-20431",
                kva = "25000", operatorName = "J. Smith";
};

// One image reading. Resistances in micro-ohms; current in A (DRX, HPZ) or the instrument's raw
// count (KORA).
struct ImageReading {
    double current = 0;
    double r1 = 0, r2 = 0, r3 = 0;
};

// A 6-byte dynamic sample by its raw fields: motor current m·2^e µA (12-bit m, 4-bit e),
// resistance m·6^e µΩ (13-bit m, 3-bit e), test current m·0.0138 A (15-bit m, sign).
struct RawSample {
    uint16_t motorMantissa = 0;
    uint8_t motorExponent = 0;
    uint16_t resistanceMantissa = 0;
    uint8_t resistanceExponent = 0;
    uint16_t currentMantissa = 0;
    bool currentNegative = false;
};
std::array<uint8_t, 6> EncodeSample(const RawSample& s);
// The raw fields nearest to the given values (smallest exponent that holds the mantissa).
RawSample SampleFromValues(double microOhms, double amperes, double motorAmperes);
// A 3-byte DRX sample holding the 12-bit word w in its second and third bytes.
std::array<uint8_t, 3> EncodeDrxSample(uint16_t w, uint8_t unusedFirstByte = 0);
uint8_t Bcd(int value);

class ImageBuilder {
public:
    explicit ImageBuilder(Family family);

    ImageBuilder& type(unsigned code);
    ImageBuilder& texts(const HeaderTexts& texts);
    ImageBuilder& date(const Stamp& stamp);
    // KORA/DRX: tenths of a degree + 600 (Tk in tenths); HPZ: single-precision floats.
    ImageBuilder& temperatures(double tm, double ts, double tk);
    // KORA/DRX: Tm field 65535. HPZ: Tm = 999 (no correction).
    ImageBuilder& noTemperatures();
    // KORA/DRX: positions per side (byte 190) and neutral code (byte 191: 1 = three, 2 = five).
    // HPZ: positions per side (byte 185, 255 = none) and the neutral count (byte 186).
    ImageBuilder& positions(int perSide, int neutral);
    // KORA/DRX: byte 192 (30 = 30 s readings). HPZ: seconds (byte 187).
    ImageBuilder& interval(int value);
    // Appends a reading record and updates the count byte.
    ImageBuilder& reading(const ImageReading& r);
    // Overrides the count byte (e.g. 200 to test the cap).
    ImageBuilder& readingCount(int count);
    // Dynamic sample block (from offset 256).
    ImageBuilder& sample(const RawSample& s);
    ImageBuilder& samples(int count, const std::function<RawSample(int)>& make);
    ImageBuilder& drxBlock(uint16_t scale); // the 8-byte DRX block header
    ImageBuilder& drxSample(uint16_t w);
    // Drying-run log entry (16 bytes from offset 256).
    ImageBuilder& logEntry(const Stamp& stamp, uint16_t value1, uint32_t value2, uint16_t value3);
    // Any byte, for odd cases.
    ImageBuilder& byte(std::size_t offset, uint8_t value);
    ImageBuilder& appendBytes(const std::vector<uint8_t>& bytes);

    std::vector<uint8_t> bytes() const { return m_image; }

private:
    void put(std::size_t offset, const uint8_t* data, std::size_t size);
    void putLe16(std::size_t offset, uint16_t v);
    void putLe32(std::size_t offset, uint32_t v);
    void putBe32(std::size_t offset, uint32_t v);
    void putFloat(std::size_t offset, float v);
    std::size_t readingStride() const;

    Family m_family;
    std::vector<uint8_t> m_image;
    int m_numReadings = 0;
    std::size_t m_bodyEnd = 256; // where the next sample or log entry goes
};

// A raw image file: a 256-byte preamble beginning with `prefix` ("KORA", "DRX ", "DRX-",
// "HPZ-10P S2"), then the image.
std::vector<uint8_t> RawImageFile(const std::string& prefix, const std::vector<uint8_t>& image);

struct FileDataPoint {
    double time = 0, value = 0;
    std::string comment;
    double current = 0, motorCurrent = 0;
};

// A test data file ("TTQT") of any version 1 to 7: the header holds the fields the version has
// (8, 16, 32, 36 or 40 bytes), then the body, then the appended blocks.
class TestFileBuilder {
public:
    explicit TestFileBuilder(uint32_t version = 7);
    TestFileBuilder& family(uint32_t code);
    // Text form: the text flag set and only the instrument text (version 4 and above).
    TestFileBuilder& text(const std::string& instrumentText);
    // Full form with the instrument text and its header block (version 5 and above).
    TestFileBuilder& instrumentText(const std::string& text, const std::string& headerBlock);
    // The image header area: the first 2304 bytes of `image`, zero-padded.
    TestFileBuilder& image(const std::vector<uint8_t>& image);
    TestFileBuilder& dataPoint(const FileDataPoint& point);
    TestFileBuilder& samples(const std::vector<uint8_t>& block);
    TestFileBuilder& comment(const std::string& comment);
    // Overwrites a 32-bit little-endian word of the finished file (hostile lengths and offsets).
    TestFileBuilder& word(std::size_t offset, uint32_t value);

    std::vector<uint8_t> bytes() const;

private:
    uint32_t m_version;
    uint32_t m_family = 0;
    bool m_textForm = false;
    bool m_hasText = false;
    std::string m_text, m_headerBlock;
    std::vector<uint8_t> m_image;
    std::vector<FileDataPoint> m_points;
    bool m_hasSamples = false;
    std::vector<uint8_t> m_samples;
    std::string m_comment;
    std::vector<std::pair<std::size_t, uint32_t>> m_words;
};

// Ready-made tests.
// KORA "V1,V2,V3 Static LTC Test" (type 19), temperatures 20/75/234.5, 1 position per side.
std::vector<uint8_t> SampleStaticImage(int readings = 3);
// KORA dynamic test (type 5, 1000 samples per second) of `count` samples with a tap change.
std::vector<uint8_t> SampleDynamicImage(int count);
// DRX dynamic test (type 5) with `count` 3-byte samples and the end mark.
std::vector<uint8_t> SampleDrxDynamicImage(int count, uint16_t scale = 1200);
// DRX-403 three-phase delta static test (type 9) with `groups` groups of three readings.
std::vector<uint8_t> SampleDrx403Image(int groups = 1);
// HPZ S2 static test (type 2, R1 and R2) with `readings` readings.
std::vector<uint8_t> SampleHpzImage(int readings = 2);
// Drying-run log (type 32) with `entries` entries.
std::vector<uint8_t> SampleDryingLogImage(int entries = 3);
// Key=value text of a series-1 HPZ meter with two readings.
std::string SampleKeyText();
// Report text of a static three-reading test ("V1/V2": R1 and R2), CR LF line ends.
std::string SampleReportText();
// Report text of a three-channel test ("V1/V2/V3", type 3) with `readings` readings (up to 360
// are kept by the reader), temperature correction on.
std::string SampleThreeChannelReportText(int readings);

// Files.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);

// Runs a shell command; its standard output, and its exit code (-1 when it did not exit).
struct CommandResult {
    int exitCode = -1;
    std::string output;
};
CommandResult RunCommand(const std::string& command);

// A private temporary folder, removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A full disk, for as long as it lives: writes past `bytes` in any file fail (RLIMIT_FSIZE, with
// SIGXFSZ ignored) instead of filling the disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t m_oldCurrent = 0;
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace fixtures
