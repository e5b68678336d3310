/*
 * Encodes a plan of texts, date, temperatures and readings into KORA, DRX and HPZ images, into key
 * text or into a drying log, and packs single dynamic samples. The image encoders write at fixed
 * offsets through SimByteWriter, which extends its buffer with zeros, so unused fields read as 0.
 * Byte order depends on the field: header words are little-endian, KORA and DRX readings
 * big-endian, HPZ readings little-endian floats. The sample encoders write straight into the
 * caller's buffer, which must have room for 6, 8 or 3 bytes.
 */
#include "SimImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Header offsets of the KORA/DRX image.
constexpr std::size_t kHeaderSize = 256;
// The eight 20-byte texts fill bytes 22 to 181, just short of the temperatures at 184; the HPZ
// texts likewise run from 12 up to its first temperature at 172.
constexpr std::size_t kKoraType = 4, kKoraCount = 5, kKoraDate = 16, kKoraTexts = 22;
constexpr std::size_t kKoraTm = 184, kKoraTs = 186, kKoraTk = 188, kKoraSteps = 190, kKoraNeutral = 191,
                      kKoraInterval = 192;
// Header offsets of the HPZ image.
constexpr std::size_t kHpzCount = 4, kHpzDate = 5, kHpzTexts = 12, kHpzTm = 172, kHpzTs = 176, kHpzTk = 180,
                      kHpzSteps = 185, kHpzNeutral = 186, kHpzInterval = 187, kHpzType = 256,
                      kHpzReadings = 260;
// Extra readings are dropped by the image encoders; the limit also keeps the count within its
// single byte.
constexpr int kMaxImageReadings = 120;
constexpr std::size_t kLogEntrySize = 16;

uint32_t Rounded(double v) {
    // Written as a negation so that NaN gives 0 too. Both limits come before the cast because a
    // double outside the range of uint32_t has no defined conversion.
    if (!(v > 0)) return 0;
    if (v > 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(std::llround(v));
}

// Tenths of a degree, with the offset also in tenths: 25.0 with offset 600 gives 850. Sums below 0
// become 0, and fractions are cut off, not rounded.
unsigned Temp10(double t, double offset) {
    double v = t * 10 + offset;
    return v < 0 ? 0 : static_cast<unsigned>(v) & 0xFFFF;
}

void PutTexts(SimByteWriter& w, std::size_t at, const SimHeaderTexts& t) {
    const std::string* texts[] = {&t.company, &t.station,      &t.circuit, &t.manufacturer,
                                  &t.model,   &t.serialNumber, &t.kva,     &t.op};
    for (int i = 0; i < 8; ++i)
        w.text20(at + 20 * i, *texts[i]);
}

// The count is passed in because it can differ from the size of the plan's list: the image encoder
// caps it and the drying log writes 0.
void PutKoraHeader(SimByteWriter& w, const SimImagePlan& plan, int count) {
    w.u8(kKoraType, plan.typeCode);
    w.u8(kKoraCount, static_cast<unsigned>(count));
    w.bcdDate(kKoraDate, plan.date);
    PutTexts(w, kKoraTexts, plan.texts);
    if (plan.tempsTaken) {
        w.le16(kKoraTm, Temp10(plan.tm, 600));
        w.le16(kKoraTs, Temp10(plan.ts, 600));
        w.le16(kKoraTk, Temp10(plan.tk, 0));
    } else {
        // 65535 in the first temperature marks all three as not taken; the other two stay zero.
        w.le16(kKoraTm, 65535);
    }
    w.u8(kKoraSteps, static_cast<unsigned>(plan.numSteps));
    // The neutral is stored as a code: 3 becomes 1, 5 becomes 2, anything else 0. The HPZ header
    // stores the number itself.
    w.u8(kKoraNeutral, plan.numNeutral == 3 ? 1 : plan.numNeutral == 5 ? 2 : 0);
    w.u8(kKoraInterval, plan.interval == 30 ? 30 : 60);
}

} // namespace

// ---- SimByteWriter

void SimByteWriter::grow(std::size_t end) {
    // Only ever extends the buffer, so fields can be written in any order without cutting off
    // later ones.
    if (m_bytes.size() < end) m_bytes.resize(end, 0);
}
void SimByteWriter::u8(std::size_t at, unsigned v) {
    grow(at + 1);
    m_bytes[at] = static_cast<uint8_t>(v);
}
void SimByteWriter::le16(std::size_t at, unsigned v) {
    grow(at + 2);
    m_bytes[at] = static_cast<uint8_t>(v);
    m_bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}
void SimByteWriter::le32(std::size_t at, uint32_t v) {
    grow(at + 4);
    for (int i = 0; i < 4; ++i)
        m_bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void SimByteWriter::be32(std::size_t at, uint32_t v) {
    grow(at + 4);
    for (int i = 0; i < 4; ++i)
        m_bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Copies the bit pattern instead of converting the value: 1.0 goes out as 00 00 80 3F.
void SimByteWriter::leFloat(std::size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    le32(at, bits);
}
// Longer texts are cut at 20 characters and shorter ones padded with spaces; there is no
// terminator.
void SimByteWriter::text20(std::size_t at, const std::string& text) {
    grow(at + 20);
    for (std::size_t i = 0; i < 20; ++i)
        m_bytes[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}
void SimByteWriter::bcdDate(std::size_t at, const SimDate& d) {
    // Month comes first and the year counts from 2000, so 2024 is stored as 0x24. ToBcd limits
    // each field to 0 to 99.
    const int fields[] = {d.month, d.day, d.year - 2000, d.hour, d.minute, d.second};
    for (int i = 0; i < 6; ++i)
        u8(at + i, ToBcd(fields[i]));
}

// Each decimal digit takes four bits: 37 becomes 0x37, which is 55 as a plain number.
unsigned ToBcd(int value) {
    value = std::clamp(value, 0, 99);
    return static_cast<unsigned>((value / 10) << 4 | (value % 10));
}

// Distance between readings, not the bytes used: the DRX layout fills 12 of 18 and the default one
// 17 of 32.
int SimReadingStride(SimFamily family) {
    switch (family) {
    case SimFamily::Drx403:
        return 16;
    case SimFamily::Drx:
        return 18;
    default:
        return 32;
    }
}

std::vector<uint8_t> EncodeKoraImage(const SimImagePlan& plan, SimFamily family) {
    const int count = std::min<int>(static_cast<int>(plan.readings.size()), kMaxImageReadings);
    const int stride = SimReadingStride(family);
    // Sized in full at the start because the last reading's unused tail is not written; growing on
    // demand would end the image short of a whole stride.
    SimByteWriter w(kHeaderSize + static_cast<std::size_t>(count) * stride);
    PutKoraHeader(w, plan, count);
    for (int i = 0; i < count; ++i) {
        const SimReading& r = plan.readings[i];
        const std::size_t at = kHeaderSize + static_cast<std::size_t>(i) * stride;
        switch (family) {
        case SimFamily::Drx403:
            w.be32(at, static_cast<uint32_t>(i + 1)); // the instrument's record number, not read
            // Current in steps of 0.1 microampere: 5 A is stored as 50000000. Rounded saturates
            // above about 429.5 A.
            w.be32(at + 4, Rounded(r.current * 1e7));
            w.be32(at + 8, Rounded(r.r1));
            w.be32(at + 12, Rounded(r.r2));
            break;
        case SimFamily::Drx:
            w.be32(at, Rounded(r.current * 1e7));
            w.be32(at + 4, Rounded(r.r1));
            w.be32(at + 8, Rounded(r.r2));
            break;
        default:
            w.u8(at, static_cast<unsigned>(i + 1));
            w.be32(at + 1, Rounded(r.current * 1000)); // the analyser's raw current count (mA)
            w.be32(at + 5, Rounded(r.r1));
            w.be32(at + 9, Rounded(r.r2));
            w.be32(at + 13, Rounded(r.r3));
            break;
        }
    }
    return std::move(w.bytes());
}

std::vector<uint8_t> EncodeHpzImage(const SimImagePlan& plan) {
    const int count = std::min<int>(static_cast<int>(plan.readings.size()), kMaxImageReadings);
    SimByteWriter w(kHpzReadings + static_cast<std::size_t>(count) * 16);
    w.u8(kHpzCount, static_cast<unsigned>(count));
    w.bcdDate(kHpzDate, plan.date);
    PutTexts(w, kHpzTexts, plan.texts);
    // Only this field tells whether temperatures were taken; the two below are written either way.
    w.leFloat(kHpzTm, static_cast<float>(plan.tempsTaken ? plan.tm : 999.0)); // 900 and above: not taken
    w.leFloat(kHpzTs, static_cast<float>(plan.ts));
    w.leFloat(kHpzTk, static_cast<float>(plan.tk));
    // Step counts of 0 or less are stored as 255.
    w.u8(kHpzSteps, plan.numSteps > 0 ? static_cast<unsigned>(plan.numSteps) : 255);
    w.u8(kHpzNeutral, static_cast<unsigned>(plan.numNeutral));
    w.u8(kHpzInterval, static_cast<unsigned>(plan.interval));
    w.u8(kHpzType, plan.typeCode);
    for (int i = 0; i < count; ++i) {
        const SimReading& r = plan.readings[i];
        const std::size_t at = kHpzReadings + static_cast<std::size_t>(i) * 16;
        w.leFloat(at, static_cast<float>(r.current));
        // Resistances go from micro-ohms to ohms here: 250 becomes 0.00025. The last 4 bytes of
        // each 16-byte reading stay zero.
        w.leFloat(at + 4, static_cast<float>(r.r1 / 1e6));
        w.leFloat(at + 8, static_cast<float>(r.r2 / 1e6));
    }
    return std::move(w.bytes());
}

// Optional keys are left out instead of being written empty, and each reading repeats its TYPE
// line before its values. All readings are written; the image limit of 120 does not apply.
std::string EncodeKeyText(const SimImagePlan& plan) {
    std::string out;
    char line[160];
    auto add = [&](const char* key, const std::string& value) {
        out += std::string(key) + "=" + value + "\r\n";
    };
    std::snprintf(line, sizeof line, "%02d/%02d/%02d %02d:%02d", plan.date.month, plan.date.day,
                  plan.date.year % 100, plan.date.hour, plan.date.minute);
    add("DATE", line);
    add("COMPANY", plan.texts.company);
    add("STATION", plan.texts.station);
    add("CIRCUIT", plan.texts.circuit);
    add("MFR", plan.texts.manufacturer);
    add("MODEL", plan.texts.model);
    add("SN", plan.texts.serialNumber);
    add("KVA", plan.texts.kva);
    add("OPERATOR", plan.texts.op);
    if (plan.numSteps > 0) add("R/L", std::to_string(plan.numSteps));
    add("NUM_NEUTRAL", std::to_string(plan.numNeutral));
    if (plan.tempsTaken) {
        std::snprintf(line, sizeof line, "%.1f", plan.tm);
        add("Tm", line);
        std::snprintf(line, sizeof line, "%.1f", plan.ts);
        add("Ts", line);
        std::snprintf(line, sizeof line, "%.1f", plan.tk);
        add("Tk", line);
    }
    // Codes 17 and 18 add the LTC text, codes 2 and 18 add the second channel: 18 gives "V1/V2
    // STATIC LTC", and only such types get an R2 line.
    const bool ltc = plan.typeCode == 17 || plan.typeCode == 18;
    const bool two = plan.typeCode == 2 || plan.typeCode == 18;
    const std::string typeText = std::string(two ? "V1/V2" : "V1") + (ltc ? " STATIC LTC" : "");
    for (const SimReading& r : plan.readings) {
        add("TYPE", typeText);
        // Hexadecimal without a prefix: 250 is written as FA. The current below is handled the
        // same way, in whole units, so 10 becomes A and 0.4 becomes 0.
        std::snprintf(line, sizeof line, "%X", Rounded(r.r1));
        add("R1", line);
        if (two) {
            std::snprintf(line, sizeof line, "%X", Rounded(r.r2));
            add("R2", line);
        }
        std::snprintf(line, sizeof line, "%X", Rounded(r.current));
        add("CUR", line);
    }
    return out;
}

std::vector<uint8_t> EncodeDryingLog(const SimImagePlan& header, const std::vector<SimLogRecord>& entries) {
    // Works on a copy, so the caller's header plan keeps its type and readings.
    SimImagePlan plan = header;
    plan.typeCode = 32;
    plan.readings.clear();
    // One entry more than needed is reserved for the zero end marker: two records give 256 + 3 *
    // 16 = 304 bytes.
    SimByteWriter w(kHeaderSize + (entries.size() + 1) * kLogEntrySize);
    PutKoraHeader(w, plan, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = kHeaderSize + i * kLogEntrySize;
        const SimLogRecord& e = entries[i];
        w.bcdDate(at, e.date);    // the month is never 0, so an entry's first byte is never 0
        w.le16(at + 6, e.value1); // log values are header-style little-endian words
        w.le32(at + 8, e.value2);
        w.le16(at + 12, e.value3);
    }
    return std::move(w.bytes()); // the last entry stays zero: the end of the log
}

void EncodeSample6(uint8_t* out, double motorAmps, double microOhms, double amps) {
    // Motor current: 12-bit mantissa times 2^e micro-amperes.
    double x = std::max(0.0, motorAmps) * 1e6;
    unsigned e = 0;
    // Takes the smallest exponent that fits, for the finest step, and tests the rounded value so
    // that 4095.5 moves up. 0.5 A is 500000, giving e = 7 and m = 3906 (0xF42), stored as 42 7F.
    while (e < 15 && std::llround(x / std::ldexp(1.0, static_cast<int>(e))) > 4095)
        ++e;
    long long m = std::min<long long>(4095, std::llround(x / std::ldexp(1.0, static_cast<int>(e))));
    out[0] = static_cast<uint8_t>(m & 0xFF);
    out[1] = static_cast<uint8_t>((m >> 8) | (e << 4));
    // Resistance: 13-bit mantissa times 6^e micro-ohms.
    x = std::max(0.0, microOhms);
    e = 0;
    double p = 1;
    // Same search with powers of 6: 100000 micro-ohms gives e = 2 and m = 2778 (0xADA), stored as
    // DA 4A. Values too large for e = 7 are held at 8191.
    while (e < 7 && std::llround(x / p) > 8191) {
        ++e;
        p *= 6;
    }
    m = std::min<long long>(8191, std::llround(x / p));
    out[2] = static_cast<uint8_t>(m & 0xFF);
    out[3] = static_cast<uint8_t>((m >> 8) | (e << 5));
    // Test current: 15 bits of 0.0138 A and a sign.
    m = std::min<long long>(32767, std::llround(std::fabs(amps) / 0.0138));
    out[4] = static_cast<uint8_t>(m & 0xFF);
    out[5] = static_cast<uint8_t>((m >> 8) | (amps < 0 ? 0x80 : 0));
}

// Eight little-endian bytes: rate, count, scale. The scale must be the one passed to
// EncodeDrxSample, since a sample holds only its range bit and count.
void EncodeDrxBlockHeader(uint8_t* out, unsigned samplesPerSecond, uint32_t count, uint16_t scale) {
    out[0] = static_cast<uint8_t>(samplesPerSecond);
    out[1] = static_cast<uint8_t>(samplesPerSecond >> 8);
    for (int i = 0; i < 4; ++i)
        out[2 + i] = static_cast<uint8_t>(count >> (8 * i));
    out[6] = static_cast<uint8_t>(scale);
    out[7] = static_cast<uint8_t>(scale >> 8);
}

void EncodeDrxSample(uint8_t* out, double volts, uint16_t scale, uint8_t sequence) {
    // Range 1 resolves scale / 120, range 0 the whole scale; counts are 512 + v.
    const double coarse = 4.0 * scale / 1e6;
    // Integer division: a scale below 120 makes this 0, and the test below then skips the fine
    // range instead of dividing by zero.
    const double fine = 4.0 * (scale / 120) / 1e6;
    unsigned range = 0;
    long long v = std::llround(volts / coarse);
    // The fine range is used whenever its count fits. With scale 1200, 0.01 V is 250 fine steps,
    // so the word is 1024 + 762 = 0x6FA; 1 V would need 25000, so it takes 208 coarse steps and
    // the word 0x2D0.
    if (fine > 0 && std::llabs(std::llround(volts / fine)) <= 511) {
        range = 1;
        v = std::llround(volts / fine);
    }
    // Overloads saturate, which keeps the offset count within 0 to 1023 and out of the range bit.
    v = std::clamp<long long>(v, -512, 511);
    const unsigned w = range << 10 | static_cast<unsigned>(v + 512);
    out[0] = sequence;
    out[1] = static_cast<uint8_t>((w >> 8) & 0x0F);
    out[2] = static_cast<uint8_t>(w & 0xFF);
}

uint16_t DrxScaleFor(double fullScaleVolts) {
    // Rounded up so that full scale stays within 511 coarse counts: 5 V gives 2447. The lower
    // limit of 120 keeps the fine step above zero.
    const double s = fullScaleVolts * 1e6 / (4.0 * 511);
    return static_cast<uint16_t>(std::clamp(std::ceil(s), 120.0, 65535.0));
}

std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3 + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        // A line break follows every 16th byte and the last one, never both for the same byte. 0A
        // and FF give "0A FF" and a line break; empty input gives an empty string.
        out += (i % 16 == 15 || i + 1 == bytes.size()) ? "\r\n" : " ";
    }
    return out;
}
