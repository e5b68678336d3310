// The instrument's binary test image: header, readings, drying-run log and sample block, for
// the KORA/DRX layout and the HPZ layout, and putting edited header texts back.
#include "ByteIO.h"
#include "HeaderFields.h"
#include "KORATest.h"
#include "Messages.h"
#include "TextUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace {
constexpr std::size_t kTextLength = 20;
constexpr std::size_t kKoraTextOffset = 22;
constexpr std::size_t kHpzTextOffset = 12;
constexpr std::size_t kLogEntrySize = 16;
constexpr unsigned kDryingRunLog = 32;

// High nibble is the tens digit, low nibble the units: 0x47 gives 47. Nibbles above 9 are not
// rejected (0xFF gives 165), so callers need their own range checks.
int bcd(uint8_t b) {
    return (b >> 4) * 10 + (b & 15);
}

struct BcdDate {
    int month, day, year, hour, minute, second;
};

// Six BCD bytes; fields out of range are clamped (month and day to 1, the time fields to 0;
// an hour of 24 counts as 0).
BcdDate decodeDate(const ByteReader& r, std::size_t offset) {
    // Byte order is month, day, two-digit year, hour, minute, second. The year is taken as 20xx
    // and has no range check below.
    BcdDate d{bcd(r.u8(offset)),     bcd(r.u8(offset + 1)), 2000 + bcd(r.u8(offset + 2)),
              bcd(r.u8(offset + 3)), bcd(r.u8(offset + 4)), bcd(r.u8(offset + 5))};
    if (d.month < 1 || d.month > 12) d.month = 1;
    if (d.day < 1 || d.day > 31) d.day = 1;
    if (d.hour > 23) d.hour = 0;
    if (d.minute > 59) d.minute = 0;
    if (d.second > 59) d.second = 0;
    return d;
}

// A 32-bit reading value as the instrument's single-precision field holds it.
double single(uint32_t raw) {
    // A float carries 24 significant bits, so a raw 16777217 comes back as 16777216.
    return double(float(raw));
}
} // namespace

bool KORATest::allocateSamples(std::size_t size) {
    // The old block goes first, so two blocks are not held at once, and the size is zeroed with
    // it: a failed allocation leaves a null block of size 0, which sampleAt answers with null.
    m_samples.reset();
    m_samplesSize = 0;
    // A size of 0 still allocates one byte, while m_samplesSize records 0.
    m_samples.reset(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!m_samples) {
        Messages().message(kOutOfMemoryMessage);
        return false;
    }
    m_samplesSize = size;
    return true;
}

void KORATest::setDateFromBcd(const uint8_t* image, std::size_t size, std::size_t offset) {
    const BcdDate d = decodeDate(ByteReader(image, size), offset);
    m_testDate = FormatTestDate(d.month, d.day, d.year);
    m_testTime = FormatTestTime(d.hour, d.minute);
}

bool KORATest::LoadFromImage(const uint8_t* bytes, std::size_t size) {
    // A null pointer counts as an empty input: the image path then rejects it by size, and the
    // text path parses an empty string.
    if (!bytes) size = 0;
    // The family flags must be set before this call, because they choose the parser. An HPZ test
    // is read as an image even when it is marked as text.
    if (m_isTextTest && !m_isHPZS2) {
        ParseKeyText(std::string(reinterpret_cast<const char*>(bytes), size));
        return true;
    }
    // An image must hold its 256-byte header and fit the image buffer.
    if (size < kImageHeaderSize || size > kImageSize) return false;
    std::memcpy(m_image.get(), bytes, size);
    // The buffer is reused from load to load; without this a short image would keep the tail of a
    // longer one loaded before it.
    std::memset(m_image.get() + size, 0, kImageSize - size);
    m_imageSize = size;

    if (m_isHPZS2) {
        ParseHpzImageHeader(m_image.get(), size);
        return true;
    }
    // Must run before IsDynamic and SamplesPerSecond, which depend on the m_testType it sets.
    ParseImageHeader(m_image.get(), size);
    if (!IsDynamic()) return true;

    std::size_t n = size - kImageHeaderSize;
    if (m_recordSeconds > 0) {
        // Type 4 recorded for 10 seconds allows 2000 * 6 * 10 = 120,000 bytes; a DRX allows 83 * 3
        // * 10 = 2,490.
        const std::size_t limit =
            std::size_t(SamplesPerSecond()) * (m_isDRX ? 3 : 6) * std::size_t(m_recordSeconds);
        n = std::min(n, limit);
    }
    m_numSamples = 0;
    m_durationSec = 0;
    // The counts are already 0 here, so when memory runs out the load still succeeds with its
    // header and no samples.
    if (!allocateSamples(n)) return true;
    if (n) std::memcpy(m_samples.get(), m_image.get() + kImageHeaderSize, n);
    // An incomplete last sample is dropped and the duration is cut to whole seconds. For a DRX
    // both figures are provisional: CountDrxSamples replaces them.
    m_numSamples = int(n / 6);
    m_durationSec = m_numSamples / SamplesPerSecond();
    if (m_isDRX) CountDrxSamples(n);
    return true;
}

void KORATest::ParseImageHeader(const uint8_t* image, std::size_t size) {
    const ByteReader r(image, size);
    m_dryingLog.clear();
    m_testType = r.u8(4);
    m_numReadings = std::min<int>(r.u8(5), kMaxImageReadings);
    // Bit 8 marks the three-phase codes, such as 10 (8 + 2) or 73 (64 + 8 + 1). Without it the
    // phase count keeps its earlier value, which is 1 after Reset.
    if (m_isDRX403 && (m_testType & 8)) m_numPhases = 3;

    for (std::size_t i = 0; i < std::size(kHeaderFields); ++i)
        this->*kHeaderFields[i].text = r.text(kKoraTextOffset + kTextLength * i, kTextLength);

    setDateFromBcd(image, size, 16);
    if (m_testType == kDryingRunLog && r.u8(kImageHeaderSize) != 0) {
        // Entries run while their first byte is not 0; bytes past the loaded image read as 0.
        for (std::size_t off = kImageHeaderSize; r.u8(off) != 0; off += kLogEntrySize) {
            KORALogEntry entry;
            entry.m_value1 = r.le16(off + 6);
            entry.m_value2 = r.le32(off + 8);
            entry.m_value3 = r.le16(off + 12);
            m_dryingLog.push_back(std::move(entry));
            // An entry starts with its own date, so the month byte doubles as the end mark. Each
            // pass overwrites the test date and time, leaving those of the last entry.
            setDateFromBcd(image, size, off);
        }
    }

    // 65535 means no temperatures are stored, and the fields keep their values. Otherwise the two
    // temperatures are tenths of a degree offset by 60: 850 gives (850 - 600) / 10 = 25.0. The
    // constant has no offset: 2345 gives 234.5.
    if (r.le16(184) != 65535) {
        m_tempMeasured = (r.le16(184) - 600) / 10.0;
        m_tempReference = (r.le16(186) - 600) / 10.0;
        m_tempConstant = r.le16(188) / 10.0;
        if (!IsDynamic()) m_tempCorrection = true;
    }
    m_numRaise = m_numLower = r.u8(190);
    m_numNeutral = r.u8(191) == 1 ? 3 : r.u8(191) == 2 ? 5 : 1;
    // Stored as a flag: CompleteReading turns 1 into 30-second steps and 0 into 60-second steps.
    m_interval = r.u8(192) == 30 ? 1 : 0;

    const std::size_t stride = m_isDRX403 ? 16 : m_isDRX ? 18 : 32;
    for (int i = 0; i < m_numReadings; ++i) {
        const std::size_t at = kImageHeaderSize + stride * std::size_t(i);
        KORAReading& reading = m_readings[i];
        reading.m_r3 = 0;
        if (m_isDRX403) {
            // A raw 50,000,000 is 5 A. The plain KORA layout below stores its current without this
            // scaling.
            reading.m_current = single(r.be32(at + 4)) / 10000000.0;
            reading.m_r1 = single(r.be32(at + 8));
            reading.m_r2 = IsWyeNeutral() ? 0 : single(r.be32(at + 12));
        } else if (m_isDRX) {
            reading.m_current = single(r.be32(at)) / 10000000.0;
            reading.m_r1 = single(r.be32(at + 4));
            reading.m_r2 = single(r.be32(at + 8));
        } else {
            reading.m_current = single(r.be32(at + 1));
            reading.m_r1 = single(r.be32(at + 5));
            reading.m_r2 = single(r.be32(at + 9));
            reading.m_r3 = single(r.be32(at + 13));
        }
        // Uses the temperatures and the interval, so those fields must be decoded before this
        // loop.
        CompleteReading(i);
    }
}

void KORATest::ParseHpzImageHeader(const uint8_t* image, std::size_t size) {
    const ByteReader r(image, size);
    m_dryingLog.clear();
    m_numRaise = m_numLower = m_numNeutral = 0;
    m_numReadings = std::min<int>(r.u8(4), kMaxImageReadings);
    // The type byte lies just past the 256-byte header, and the readings start four bytes after
    // it.
    m_testType = r.u8(256);

    for (std::size_t i = 0; i < std::size(kHeaderFields); ++i)
        this->*kHeaderFields[i].text = r.text(kHpzTextOffset + kTextLength * i, kTextLength);
    setDateFromBcd(image, size, 5);

    m_numPhases = 1;
    // Here the interval is the step in seconds itself, not the 0/1 flag of the KORA layout.
    m_interval = r.u8(187);
    m_tempMeasured = r.leFloat(172);
    m_tempReference = r.leFloat(176);
    m_tempConstant = r.leFloat(180);

    for (int i = 0; i < m_numReadings; ++i) {
        const std::size_t at = 260 + 16 * std::size_t(i);
        KORAReading& reading = m_readings[i];
        // Ohms to micro-ohms in single precision, as the meter's floats hold them: 0.0125 gives
        // exactly 12,500, not 12,500.000186.
        reading.m_current = r.leFloat(at);
        reading.m_r1 = double(r.leFloat(at + 4) * 1000000.0f);
        reading.m_r2 = double(r.leFloat(at + 8) * 1000000.0f);
        reading.m_r3 = 0;
        CompleteReading(i);
    }
    // A measured temperature of 900 or more switches the correction off; a dynamic test leaves the
    // flag as it was.
    if (!IsDynamic()) m_tempCorrection = m_tempMeasured < 900;
    // With 255 the three tap counts stay at the 0 given on entry.
    if (r.u8(185) != 255) {
        m_numRaise = m_numLower = r.u8(185);
        m_numNeutral = r.u8(186);
    }
}

// Puts back only the eight texts and the reference temperature, at the offsets the two parsers
// read them from; the rest of the image stays as loaded. m_isHPZS2 must therefore still match the
// loaded image.
void KORATest::WriteImageHeader() {
    uint8_t* image = m_image.get();
    const std::size_t base = m_isHPZS2 ? kHpzTextOffset : kKoraTextOffset;
    for (std::size_t i = 0; i < std::size(kHeaderFields); ++i) {
        const std::string& text = this->*kHeaderFields[i].text;
        uint8_t* field = image + base + kTextLength * i;
        // Fields have a fixed width and no terminator: short texts are padded with blanks, and
        // long ones lose whatever follows the 20th byte.
        std::memset(field, ' ', kTextLength);
        std::memcpy(field, text.data(), std::min(text.size(), kTextLength));
    }
    if (m_isHPZS2) {
        PutLe32(image, kImageSize, 176, std::bit_cast<uint32_t>(float(m_tempReference)));
    } else {
        // Tenths of a degree above -60, the fraction dropped; values outside 16 bits are clamped.
        const double encoded = std::trunc(m_tempReference * 10 + 600);
        // NaN is caught first because clamp would pass it on and converting it to an integer is
        // undefined. 75.0 degrees is written as 1350, which ParseImageHeader reads back as 75.0.
        const uint16_t value = std::isnan(encoded) ? 0 : uint16_t(std::clamp(encoded, 0.0, 65535.0));
        PutLe16(image, kImageSize, 186, value);
    }
}
