/*
 * Builds the test data: instrument memory images, test files around them and report texts, with
 * helpers for files, commands and limits. ImageBuilder keeps one growing byte image and picks
 * offsets and number formats by family. Its header setters write at fixed places, while samples,
 * blocks and log entries are appended at m_bodyEnd, so their call order is their order in the
 * image. TestFileBuilder only records what it is given, and bytes() lays the file out at the end.
 * The Sample functions combine these into ready examples whose values follow from their arguments.
 */
#include "Fixtures.h"

#include "ReportText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {
namespace {
// Size of the image header in the families other than HpzS2, and of the block that RawImageFile
// puts before an image.
constexpr std::size_t kHeaderSize = 256;
// A test file reserves this fixed area for the image whatever its real size: 2304 = 256 + 64 * 32,
// the header and 64 Kora readings.
constexpr std::size_t kHeaderArea = 2304;

// Shifting the bytes out makes the result little-endian on every host.
void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void appendDouble(std::vector<uint8_t>& out, double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(bits >> (8 * i)));
}
// Fills in header fields whose values are known only once later blocks are in place. An offset
// past the end lengthens the data first.
void setLe32(std::vector<uint8_t>& out, std::size_t offset, uint32_t v) {
    if (out.size() < offset + 4) out.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
        out[offset + i] = uint8_t(v >> (8 * i));
}
} // namespace

// Packs the last two decimal digits into one byte: 47 gives 0x47, and 123 gives 0x23.
uint8_t Bcd(int value) {
    return uint8_t((value / 10 % 10) << 4 | value % 10);
}

// Packs three little-endian 16-bit words: motor current with 12 mantissa and 4 exponent bits,
// resistance with 13 and 3, and test current with 15 bits and a sign bit. Resistance mantissa 5000
// (0x1388) with exponent 1 becomes the bytes 0x88, 0x33.
std::array<uint8_t, 6> EncodeSample(const RawSample& s) {
    return {uint8_t(s.motorMantissa & 0xFF),
            uint8_t((s.motorMantissa >> 8 & 15) | s.motorExponent << 4),
            uint8_t(s.resistanceMantissa & 0xFF),
            uint8_t((s.resistanceMantissa >> 8 & 31) | s.resistanceExponent << 5),
            uint8_t(s.currentMantissa & 0xFF),
            uint8_t((s.currentMantissa >> 8 & 127) | (s.currentNegative ? 128 : 0))};
}

// Finds the smallest exponent whose rounded mantissa fits, which keeps the most precision.
// Negative resistances and motor currents become 0, and values too large for the highest exponent
// are held at the largest mantissa.
RawSample SampleFromValues(double microOhms, double amperes, double motorAmperes) {
    RawSample s;
    double r = std::max(microOhms, 0.0);
    // Each resistance exponent step stands for a factor of 6: 10500 micro-ohms do not fit into 13
    // bits, so they become mantissa 1750 with exponent 1.
    while (s.resistanceExponent < 7 && std::lround(r) > 8191) {
        r /= 6;
        ++s.resistanceExponent;
    }
    s.resistanceMantissa = uint16_t(std::min(std::lround(r), 8191L));
    // The motor current is counted in microamperes with steps of 2: 2 A is 2000000, halved nine
    // times to 3906.
    double m = std::max(motorAmperes, 0.0) * 1000000.0;
    while (s.motorExponent < 15 && std::lround(m) > 4095) {
        m /= 2;
        ++s.motorExponent;
    }
    s.motorMantissa = uint16_t(std::min(std::lround(m), 4095L));
    s.currentNegative = amperes < 0;
    // One unit is 0.0138 A, so 10 A becomes 725. The sign is kept apart in currentNegative.
    s.currentMantissa = uint16_t(std::min(std::lround(std::fabs(amperes) / 0.0138), 32767L));
    return s;
}

// The 12-bit value goes high part first, unlike the words of EncodeSample: 0x234 gives 0x02, 0x34
// after the unused byte. Bits above the twelfth are dropped.
std::array<uint8_t, 3> EncodeDrxSample(uint16_t w, uint8_t unusedFirstByte) {
    return {unusedFirstByte, uint8_t(w >> 8 & 15), uint8_t(w & 0xFF)};
}

// Starts with a zeroed header, then writes default texts and date, so a test sets only what it
// cares about. HpzS2 has a 260-byte header because its type code sits at 256, behind the first 256
// bytes.
ImageBuilder::ImageBuilder(Family family) : m_family(family), m_image(kHeaderSize, 0) {
    texts(HeaderTexts{});
    date(Stamp{});
    if (family == Family::HpzS2) {
        m_image.resize(260, 0);
        byte(185, 255);
        m_bodyEnd = 260;
    } else {
        // The same mark that noTemperatures() writes, so these families start without
        // temperatures.
        putLe16(184, 65535);
    }
}

// The other setters end up here. Writing past the end grows the image with zeros, and writing
// inside it replaces bytes, so a later call wins over an earlier one.
void ImageBuilder::put(std::size_t offset, const uint8_t* data, std::size_t size) {
    if (m_image.size() < offset + size) m_image.resize(offset + size, 0);
    std::copy(data, data + size, m_image.begin() + std::ptrdiff_t(offset));
}
void ImageBuilder::putLe16(std::size_t offset, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(offset, b, 2);
}
void ImageBuilder::putLe32(std::size_t offset, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(offset, b, 4);
}
void ImageBuilder::putBe32(std::size_t offset, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    put(offset, b, 4);
}
void ImageBuilder::putFloat(std::size_t offset, float v) {
    putLe32(offset, std::bit_cast<uint32_t>(v));
}

// Bytes from one reading to the next. It must agree with the record sizes that reading() writes.
std::size_t ImageBuilder::readingStride() const {
    switch (m_family) {
    case Family::Drx403:
        return 16;
    case Family::Drx:
        return 18;
    case Family::HpzS2:
        return 16;
    case Family::Kora:
        break;
    }
    return 32;
}

ImageBuilder& ImageBuilder::type(unsigned code) {
    return byte(m_family == Family::HpzS2 ? 256 : 4, uint8_t(code));
}

// Each text takes exactly 20 bytes, cut or padded with spaces. The eight fields end just before
// the temperatures: at 12 + 160 = 172 for HpzS2, and at 182 for the others, whose temperatures
// start at 184.
ImageBuilder& ImageBuilder::texts(const HeaderTexts& t) {
    const std::string* list[8] = {&t.company, &t.station,      &t.circuit, &t.manufacturer,
                                  &t.model,   &t.serialNumber, &t.kva,     &t.operatorName};
    const std::size_t base = m_family == Family::HpzS2 ? 12 : 22;
    for (int i = 0; i < 8; ++i) {
        std::string field = list[i]->substr(0, 20);
        field.resize(20, ' ');
        put(base + 20 * std::size_t(i), reinterpret_cast<const uint8_t*>(field.data()), 20);
    }
    return *this;
}

// Stored as BCD in the order month, day, year, with the year counted from 2000: 2016 becomes 0x16.
ImageBuilder& ImageBuilder::date(const Stamp& s) {
    const uint8_t b[6] = {Bcd(s.month), Bcd(s.day),    Bcd(s.year - 2000),
                          Bcd(s.hour),  Bcd(s.minute), Bcd(s.second)};
    put(m_family == Family::HpzS2 ? 5 : 16, b, 6);
    return *this;
}

ImageBuilder& ImageBuilder::temperatures(double tm, double ts, double tk) {
    if (m_family == Family::HpzS2) {
        putFloat(172, float(tm));
        putFloat(176, float(ts));
        putFloat(180, float(tk));
    } else {
        // Tenths of a degree, raised by 600 so that temperatures down to -60 fit an unsigned word:
        // 20 gives 800 and 75 gives 1350. The third value has no such shift, so 234.5 gives 2345.
        putLe16(184, uint16_t(std::lround(tm * 10 + 600)));
        putLe16(186, uint16_t(std::lround(ts * 10 + 600)));
        putLe16(188, uint16_t(std::lround(tk * 10)));
    }
    return *this;
}

// Marks only the first of the three fields; the other two keep what they held. Calling
// temperatures() afterwards replaces the mark.
ImageBuilder& ImageBuilder::noTemperatures() {
    if (m_family == Family::HpzS2)
        putFloat(172, 999.0f);
    else
        putLe16(184, 65535);
    return *this;
}

ImageBuilder& ImageBuilder::positions(int perSide, int neutral) {
    if (m_family == Family::HpzS2) return byte(185, uint8_t(perSide)).byte(186, uint8_t(neutral));
    return byte(190, uint8_t(perSide)).byte(191, uint8_t(neutral));
}

// Only the low byte is kept, so values above 255 wrap.
ImageBuilder& ImageBuilder::interval(int value) {
    return byte(m_family == Family::HpzS2 ? 187 : 192, uint8_t(value));
}

// Places the reading by its number, not at m_bodyEnd, which it leaves alone. The third Drx reading
// starts at 256 + 2 * 18 = 292.
ImageBuilder& ImageBuilder::reading(const ImageReading& r) {
    const std::size_t at =
        (m_family == Family::HpzS2 ? 260 : kHeaderSize) + readingStride() * std::size_t(m_numReadings);
    // Clamping comes before rounding, so negative values become 0 and large ones the 32-bit
    // maximum instead of wrapping.
    auto u32 = [](double v) { return uint32_t(std::llround(std::clamp(v, 0.0, 4294967295.0))); };
    switch (m_family) {
    case Family::Kora:
        put(at, std::vector<uint8_t>(32, 0).data(), 32);
        // The Kora fields start one byte into the record, and this is the only family that stores
        // r3.
        putBe32(at + 1, u32(r.current));
        putBe32(at + 5, u32(r.r1));
        putBe32(at + 9, u32(r.r2));
        putBe32(at + 13, u32(r.r3));
        break;
    case Family::Drx:
        put(at, std::vector<uint8_t>(18, 0).data(), 18);
        // The current is stored in units of 0.1 microampere: 10 A becomes 100000000, and anything
        // above about 429 A is clamped.
        putBe32(at, u32(r.current * 10000000.0));
        putBe32(at + 4, u32(r.r1));
        putBe32(at + 8, u32(r.r2));
        break;
    case Family::Drx403:
        put(at, std::vector<uint8_t>(16, 0).data(), 16);
        putBe32(at + 4, u32(r.current * 10000000.0));
        putBe32(at + 8, u32(r.r1));
        putBe32(at + 12, u32(r.r2));
        break;
    case Family::HpzS2:
        putFloat(at, float(r.current));
        // HpzS2 keeps ohms as floats, while ImageReading holds micro-ohms: 12500 becomes 0.0125.
        putFloat(at + 4, float(r.r1 / 1000000.0));
        putFloat(at + 8, float(r.r2 / 1000000.0));
        putFloat(at + 12, 0.0f);
        break;
    }
    ++m_numReadings;
    // The header's count follows each reading. To give an image a count that differs from its
    // readings, call readingCount() after the last one.
    return readingCount(m_numReadings);
}

// The count is a single byte, so 256 is stored as 0.
ImageBuilder& ImageBuilder::readingCount(int count) {
    return byte(m_family == Family::HpzS2 ? 4 : 5, uint8_t(count));
}

ImageBuilder& ImageBuilder::sample(const RawSample& s) {
    const auto b = EncodeSample(s);
    put(m_bodyEnd, b.data(), b.size());
    m_bodyEnd += b.size();
    return *this;
}

// Calls make with 0 to count - 1 in order and appends each result. The space is reserved up front
// because a dynamic test can hold many samples.
ImageBuilder& ImageBuilder::samples(int count, const std::function<RawSample(int)>& make) {
    m_image.reserve(m_bodyEnd + 6 * std::size_t(count));
    for (int i = 0; i < count; ++i)
        sample(make(i));
    return *this;
}

// Opens a block with eight bytes, the scale in the last two, low byte first. Call it before the
// drxSample() calls that belong to the block.
ImageBuilder& ImageBuilder::drxBlock(uint16_t scale) {
    const uint8_t header[8] = {0, 0, 0, 0, 0, 0, uint8_t(scale), uint8_t(scale >> 8)};
    put(m_bodyEnd, header, 8);
    m_bodyEnd += 8;
    return *this;
}

ImageBuilder& ImageBuilder::drxSample(uint16_t w) {
    const auto b = EncodeDrxSample(w);
    put(m_bodyEnd, b.data(), b.size());
    m_bodyEnd += b.size();
    return *this;
}

ImageBuilder& ImageBuilder::logEntry(const Stamp& s, uint16_t value1, uint32_t value2, uint16_t value3) {
    const uint8_t stamp[6] = {Bcd(s.month), Bcd(s.day),    Bcd(s.year - 2000),
                              Bcd(s.hour),  Bcd(s.minute), Bcd(s.second)};
    const std::size_t at = m_bodyEnd;
    // Clears the whole 16-byte entry first, so that the last two bytes, which no field uses, are
    // zero.
    put(at, std::vector<uint8_t>(16, 0).data(), 16);
    put(at, stamp, 6);
    putLe16(at + 6, value1);
    putLe32(at + 8, value2);
    putLe16(at + 12, value3);
    m_bodyEnd += 16;
    return *this;
}

ImageBuilder& ImageBuilder::byte(std::size_t offset, uint8_t value) {
    put(offset, &value, 1);
    return *this;
}

ImageBuilder& ImageBuilder::appendBytes(const std::vector<uint8_t>& bytes) {
    put(m_bodyEnd, bytes.data(), bytes.size());
    m_bodyEnd += bytes.size();
    return *this;
}

// The prefix is cut or filled with zeros to 256 bytes, so the image starts at the same offset
// whatever the prefix length.
std::vector<uint8_t> RawImageFile(const std::string& prefix, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out(kHeaderSize + image.size(), 0);
    std::copy(prefix.begin(), prefix.begin() + std::ptrdiff_t(std::min(prefix.size(), kHeaderSize)),
              out.begin());
    std::copy(image.begin(), image.end(), out.begin() + std::ptrdiff_t(kHeaderSize));
    return out;
}

TestFileBuilder::TestFileBuilder(uint32_t version) : m_version(version) {}
TestFileBuilder& TestFileBuilder::family(uint32_t code) {
    m_family = code;
    return *this;
}
// Switches the file to the text form, in which bytes() leaves out the image, data points and
// samples. Only the comment and the patched words still apply.
TestFileBuilder& TestFileBuilder::text(const std::string& instrumentText) {
    m_textForm = true;
    m_text = instrumentText;
    return *this;
}
// Adds a text beside the image, written from version 5 on. It shares m_text with text(), so the
// later call decides the content.
TestFileBuilder& TestFileBuilder::instrumentText(const std::string& text, const std::string& headerBlock) {
    m_hasText = true;
    m_text = text;
    m_headerBlock = headerBlock;
    return *this;
}
TestFileBuilder& TestFileBuilder::image(const std::vector<uint8_t>& image) {
    m_image = image;
    return *this;
}
TestFileBuilder& TestFileBuilder::dataPoint(const FileDataPoint& point) {
    m_points.push_back(point);
    return *this;
}
TestFileBuilder& TestFileBuilder::samples(const std::vector<uint8_t>& block) {
    // A flag of its own lets an empty block still be recorded, with size 0 and an offset.
    m_hasSamples = true;
    m_samples = block;
    return *this;
}
TestFileBuilder& TestFileBuilder::comment(const std::string& comment) {
    m_comment = comment;
    return *this;
}
// Overwrites four bytes of the finished file, so a test can set a size or offset that does not
// match the content.
TestFileBuilder& TestFileBuilder::word(std::size_t offset, uint32_t value) {
    m_words.emplace_back(offset, value);
    return *this;
}

// Changes nothing in the builder, so it can be called again after more setters. The header grows
// with the version: 8 bytes for version 1, 16 for 2, 32 for 3, 36 from 4 and 40 from 7.
std::vector<uint8_t> TestFileBuilder::bytes() const {
    std::vector<uint8_t> out = {'T', 'T', 'Q', 'T'};
    appendLe32(out, m_version);
    // Header fields by version; their offsets are remembered for the blocks appended below.
    std::size_t commentField = 0, dataPointField = 0, sampleField = 0;
    if (m_version > 1) {
        commentField = out.size();
        appendLe32(out, 0);
        appendLe32(out, 0);
    }
    if (m_version > 2) {
        appendLe32(out, 0); // reserved
        dataPointField = out.size();
        appendLe32(out, 0);
        sampleField = out.size();
        appendLe32(out, 0);
        appendLe32(out, 0);
    }
    if (m_version > 3) appendLe32(out, m_textForm ? 1 : 0);
    if (m_version > 6) appendLe32(out, m_family);

    if (m_textForm) {
        appendLe32(out, uint32_t(m_text.size()));
        out.insert(out.end(), m_text.begin(), m_text.end());
    } else {
        if (m_version > 4) {
            appendLe32(out, m_hasText ? 1 : 0);
            if (m_hasText) {
                appendLe32(out, uint32_t(m_text.size()));
                out.insert(out.end(), m_text.begin(), m_text.end());
                appendLe32(out, uint32_t(m_headerBlock.size()));
                out.insert(out.end(), m_headerBlock.begin(), m_headerBlock.end());
            }
        }
        // An image longer than the area is cut, and a shorter one is followed by zeros. Sample
        // data that must survive whole go through samples().
        std::vector<uint8_t> area(kHeaderArea, 0);
        std::copy(m_image.begin(), m_image.begin() + std::ptrdiff_t(std::min(m_image.size(), kHeaderArea)),
                  area.begin());
        out.insert(out.end(), area.begin(), area.end());
        // Versions below 3 have no field to point at the data points, so the points are left out
        // there.
        if (!m_points.empty() && dataPointField) {
            setLe32(out, dataPointField, uint32_t(out.size()));
            appendLe32(out, uint32_t(m_points.size()));
            for (const FileDataPoint& p : m_points) {
                appendDouble(out, p.time);
                appendDouble(out, p.value);
                appendLe32(out, uint32_t(p.comment.size()));
                out.insert(out.end(), p.comment.begin(), p.comment.end());
                // Must match the version's record layout, since a reader finds the next point only
                // by the length of this one.
                if (m_version >= 6) {
                    appendDouble(out, p.current);
                    appendDouble(out, p.motorCurrent);
                }
            }
        }
        if (m_hasSamples) {
            // Without the fields, in versions 1 and 2, the block simply follows the image area or
            // the data before it.
            if (sampleField) {
                setLe32(out, sampleField, uint32_t(m_samples.size()));
                setLe32(out, sampleField + 4, uint32_t(out.size()));
            }
            out.insert(out.end(), m_samples.begin(), m_samples.end());
        }
    }
    // The comment goes behind all other blocks, its size and offset into the header. Version 1 has
    // no place for it and drops it.
    if (!m_comment.empty() && commentField) {
        setLe32(out, commentField, uint32_t(m_comment.size()));
        setLe32(out, commentField + 4, uint32_t(out.size()));
        out.insert(out.end(), m_comment.begin(), m_comment.end());
    }
    // Patches come last so that they win over every field filled in above.
    for (const auto& [offset, value] : m_words)
        setLe32(out, offset, value);
    return out;
}

// Reading i has current 1200 + i and resistances that rise by 250 per step, so a mixed-up row or
// channel shows in the values.
std::vector<uint8_t> SampleStaticImage(int readings) {
    ImageBuilder b(Family::Kora);
    b.type(19).temperatures(20, 75, 234.5).positions(1, 0).interval(30);
    for (int i = 0; i < readings; ++i)
        b.reading({double(1200 + i), 5000.0 + 250 * i, 5100.0 + 250 * i, 5200.0 + 250 * i});
    return b.bytes();
}

std::vector<uint8_t> SampleDynamicImage(int count) {
    ImageBuilder b(Family::Kora);
    b.type(5).noTemperatures();
    // A tap change in the middle third: the diverter's resistance rise with ripple, the test
    // current dipping, the motor's inrush then its running current.
    b.samples(count, [count](int i) {
        // Position in the recording from 0 to just below 1, so the shape is the same for any
        // count. With 1000 samples the motor starts just after sample 200 and the resistance
        // ripple covers about 400 to 600.
        const double x = double(i) / std::max(count, 1);
        double r = 5000, amps = 10, motor = 0;
        if (x > 0.2) motor = x < 0.25 ? 6.0 : 2.0;
        if (x > 0.4 && x < 0.6) {
            r = 9000 + 1500 * std::sin(i * 0.05);
            amps = 7.5;
        } else if (x >= 0.6) {
            r = 5400;
        }
        if (x > 0.8) motor = 0;
        return SampleFromValues(r, amps, motor);
    });
    return b.bytes();
}

std::vector<uint8_t> SampleDrxDynamicImage(int count, uint16_t scale) {
    ImageBuilder b(Family::Drx);
    b.type(5).noTemperatures().drxBlock(scale);
    // A sawtooth around 0x200 that runs from 412 to 611 and repeats every 200 samples, well inside
    // 12 bits.
    for (int i = 0; i < count; ++i)
        b.drxSample(uint16_t(0x200 + (i % 200) - 100));
    // No encoded sample looks like this, since its second byte is at most 15.
    b.appendBytes({255, 255, 255});
    return b.bytes();
}

// Each group is three readings with one resistance each, 100 apart, so the count byte holds at
// most 85 groups.
std::vector<uint8_t> SampleDrx403Image(int groups) {
    ImageBuilder b(Family::Drx403);
    b.type(9).temperatures(20, 75, 234.5);
    for (int g = 0; g < groups; ++g) {
        b.reading({10.0, 3000.0 + g, 0, 0});
        b.reading({10.0, 3100.0 + g, 0, 0});
        b.reading({10.0, 3200.0 + g, 0, 0});
    }
    return b.bytes();
}

std::vector<uint8_t> SampleHpzImage(int readings) {
    ImageBuilder b(Family::HpzS2);
    b.type(2).temperatures(20, 75, 234.5).interval(10);
    for (int i = 0; i < readings; ++i)
        b.reading({5.0 + i, 12500.0 + 100 * i, 13000.0 + 100 * i, 0});
    return b.bytes();
}

std::vector<uint8_t> SampleDryingLogImage(int entries) {
    ImageBuilder b(Family::Kora);
    b.type(32).noTemperatures();
    // Keep entries at 16 or fewer, because 8 + i must stay below 24 to be a valid hour.
    for (int i = 0; i < entries; ++i)
        b.logEntry(Stamp{4, 1 + i, 2016, 8 + i, 15, 0}, uint16_t(i), uint32_t(1000 + 10 * i), uint16_t(7));
    return b.bytes();
}

// Two readings, each opened by its own TYPE line, so a parser has to start a new reading when the
// key repeats.
std::string SampleKeyText() {
    return "DATE=03/05/15 10:41\r\n"
           "COMPANY=Talvoric Power\r\n"
           "STATION=North Yard\r\n"
           "CIRCUIT=T1\r\n"
           "MFR=Northwind\r\n"
           "MODEL=LTC-33\r\n"
           "SN=SN-20431\r\n"
           "KVA=25000\r\n"
           "OPERATOR=J. Smith\r\n"
           "R/L=0\r\n"
           "NUM_NEUTRAL=1\r\n"
           "Tm=20.0\r\n"
           "Ts=75.0\r\n"
           "Tk=234.5\r\n"
           "TYPE=V1/V2\r\n"
           "R1=1F4\r\n"
           "R2=1F5\r\n"
           "CUR=A\r\n"
           "TYPE=V1/V2\r\n"
           "R1=200\r\n"
           "R2=201\r\n"
           "CUR=A\r\n";
}

std::string SampleReportText() {
    ReportTextHeader h;
    h.series = 1;
    h.testNumber = "7";
    h.month = 3, h.day = 5, h.year = 2015, h.hour = 14, h.minute = 41, h.second = 7;
    h.company = "Talvoric Power";
    h.station = "North Yard";
    h.circuit = "T1 138kV";
    h.manufacturer = "Northwind Electric";
    h.model = "LTC-33";
    h.serialNumber = "SN-20431";
    h.kva = "25000";
    h.operatorName = "J. Smith";
    h.tempCorrection = true;
    h.tempMeasured = "20.0";
    h.tempReference = "75.0";
    std::vector<ReportTextReading> rows;
    for (int i = 0; i < 3; ++i) {
        ReportTextReading r;
        r.number = std::to_string(i + 1);
        r.typeOrTap = "V1/V2";
        r.r1 = std::to_string(5 + i) + ".1234 m-Ohm";
        r.r2 = std::to_string(6 + i) + ".5000 m-Ohm";
        r.current = "10.000 A";
        r.time = "00:0" + std::to_string(i) + ":30";
        // These corrected values are fixed texts and do not follow from the temperatures above.
        r.r1s = std::to_string(6 + i) + ".2000 m-Ohm";
        r.r2s = std::to_string(7 + i) + ".9000 m-Ohm";
        rows.push_back(r);
    }
    return WriteReportText(h, rows);
}

std::string SampleThreeChannelReportText(int readings) {
    ReportTextHeader h;
    h.series = 1;
    h.testNumber = "12";
    h.month = 11, h.day = 9, h.year = 2024, h.hour = 9, h.minute = 5, h.second = 0;
    h.company = "Talvoric Power";
    // Holds characters that have a meaning in markup, so output that forgets to escape them shows.
    h.station = "South & <East> \"Yard\"";
    h.circuit = "T3";
    h.manufacturer = "Northwind Electric";
    h.model = "LTC-99";
    h.serialNumber = "SN-99001";
    h.kva = "40000";
    h.operatorName = "A. Operator";
    h.tempCorrection = true;
    h.tempMeasured = "22.5";
    h.tempReference = "85";
    std::vector<ReportTextReading> rows;
    for (int i = 0; i < readings; ++i) {
        ReportTextReading r;
        r.number = std::to_string(i + 1);
        r.typeOrTap = "V1/V2/V3";
        const double base = 1000 + 7.5 * i; // micro-ohms
        auto milli = [](double microOhms) {
            char text[32];
            std::snprintf(text, sizeof text, "%.4f m-Ohm", microOhms / 1000);
            return std::string(text);
        };
        r.r1 = milli(base);
        r.r2 = milli(base * 1.01);
        r.r3 = milli(base * 1.02);
        r.current = "10.000 A";
        char time[16];
        // Readings are 30 s apart: number 125, counted from 0, is at 3750 s and gives 01:02:30.
        // Hours wrap after a day.
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", i * 30 / 3600 % 24, i * 30 / 60 % 60, i * 30 % 60);
        r.time = time;
        // Must use the same temperatures as the header texts above. The factor is 319.5 / 257,
        // about 1.2432, so 1.0000 m-Ohm becomes 1.2432.
        const double f = (85 + 234.5) / (22.5 + 234.5);
        r.r1s = milli(base * f);
        r.r2s = milli(base * 1.01 * f);
        r.r3s = milli(base * 1.02 * f);
        rows.push_back(r);
    }
    return WriteReportText(h, rows);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open shows here too, because writing to a stream that did not open sets its error
    // state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command through the shell and captures standard output only; add 2>&1 to the command to
// get its errors as well.
CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // The exit code is -1 when the shell was ended by a signal.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kora-test-XXXXXX";
    // mkdtemp replaces the X letters in place, so pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // With the error code remove_all reports a failure instead of throwing, which a destructor
    // must not do.
    std::filesystem::remove_all(m_path, ec);
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_oldCurrent = limit.rlim_cur;
    // Going over the limit raises SIGXFSZ, which would end the test program. Ignored, it lets the
    // write fail with an error that the tested code can handle.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, since an ordinary process could not raise the hard one
    // again. It holds for the whole process and for children started meanwhile.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_oldCurrent;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The handler comes back after the limit, so no write meets the low limit with the signal
    // active again.
    std::signal(SIGXFSZ, m_oldHandler);
}

} // namespace fixtures
