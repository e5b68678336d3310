/*
 * Builds the instrument's text commands, reads its status lines and receives its bulk data. The
 * builders and parsers only work on text, while the other functions talk to the device, over USB
 * or serial for bulk data. ReceiveBulk() and DiscardBulk() share one chunk reader and one routine
 * for reading data away, so both links follow the same rules for end mark, silence and abort.
 */
#include "CommandSet.h"

#include "KORADevice.h"
#include "Messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Out-of-range currents are clamped, which keeps the argument at two hex digits: 10 gives "i0a"
// and 300 gives "iff".
std::string CurrentCommand(int amps) {
    char text[24];
    std::snprintf(text, sizeof text, "i%02x", std::clamp(amps, 0, 255));
    return text;
}

std::string TapTimesCommand(double onSeconds, double offSeconds) {
    auto digit = [](double seconds) {
        // Written as a negation so that NaN also ends up as 1. Both range tests come before the
        // cast, since converting a double that does not fit an int is undefined.
        if (!(seconds > 0)) return 1;
        if (seconds > 15) return 15;
        // Fractions below one second are cut to 0 and raised to 1. Example: 2.9 on and 12 off give
        // "P2c".
        return std::max(1, int(seconds));
    };
    char text[24];
    std::snprintf(text, sizeof text, "P%x%x", digit(onSeconds), digit(offSeconds));
    return text;
}

std::string DegaussCommand(int index) {
    static const char* const kCodes[] = {"g05", "g0A", "g14", "g32", "g64"};
    return index >= 0 && index < 5 ? kCodes[index] : "";
}

// Tap and phase are clamped first, so each DRX-403 code stays within its group: static t01 to t06,
// dynamic t41 to t46, demagnetise t81 to t86. Other models ignore tap, phase and connection.
std::string TestTypeCommand(const KORADevice& device, const TestTypeRequest& r) {
    char text[24];
    const int tap = std::clamp(r.tapSelection, 1, 6);
    const int phase = std::clamp(r.phase, 0, 2);
    using C = Drx403Connection;
    switch (r.kind) {
    case TestKind::Static:
        if (device.m_isDRX403) {
            if (r.connection == C::SinglePhase || r.connection == C::SinglePhaseAuto)
                std::snprintf(text, sizeof text, "t%02d", tap);
            else if (r.connection == C::WyeNeutral || r.connection == C::WyeAuto)
                std::snprintf(text, sizeof text, "t%02d", 1 + phase);
            else
                std::snprintf(text, sizeof text, "t%02d", 4 + phase);
            return text;
        }
        return device.m_isDRX ? "t02" : "t03";
    case TestKind::Dynamic:
        if (device.m_isDRX403) {
            std::snprintf(text, sizeof text, "t%d", 40 + tap);
            return text;
        }
        if (device.m_isDRX) return "t05";
        // The limit itself still counts as short: 120 s gives t04, 121 s gives t05.
        return r.testLengthSec > 120 ? "t05" : "t04";
    case TestKind::Demagnetise:
        if (device.m_isDRX403) {
            if (r.connection == C::SinglePhase || r.connection == C::SinglePhaseAuto)
                std::snprintf(text, sizeof text, "t%d", 80 + tap);
            else if (r.connection == C::WyeNeutral)
                std::snprintf(text, sizeof text, "t%d", 81 + phase);
            else
                std::snprintf(text, sizeof text, "t%d", 84 + phase);
            return text;
        }
        return "t80";
    }
    return "";
}

namespace {
// Fails only when no hex digit follows the spaces; text after the number is ignored, and value is
// left untouched on failure.
bool parseHex(const char* text, long long& value) {
    while (*text == ' ')
        ++text;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 16);
    if (end == text) return false;
    value = v;
    return true;
}
} // namespace

bool ParseCurrentStatus(const std::string& line, double& amps) {
    if (line.find("I=") == std::string::npos || line.size() < 2) return false;
    long long value = 0;
    if (!parseHex(line.c_str() + 2, value)) return false;
    // Example: "I=989680" is 10,000,000 units, which makes 1 A.
    amps = double(value) / 10000000.0;
    return true;
}

// The outputs are written only on success. Example: "RES_2=1F4" gives channel 2 and 500
// micro-ohms.
bool ParseResistanceStatus(const std::string& line, int& channel, double& microOhms) {
    static const char* const kKeys[] = {"RES_1", "RES_2", "RES_3"};
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    for (int i = 0; i < 3; ++i) {
        if (line.find(kKeys[i]) == std::string::npos) continue;
        long long value = 0;
        if (!parseHex(line.c_str() + eq + 1, value)) return false;
        // The instrument sends a 32-bit value; one with the top bit set reads as negative.
        if (value < 0 || value > 0x7FFFFFFFLL) return false;
        channel = i + 1;
        microOhms = double(value);
        return true;
    }
    return false;
}

bool SetDegaussCurrent(KORADevice& device, int index) {
    const std::string command = DegaussCommand(index);
    // An index outside 0 to 4 yields an empty command, so nothing is sent.
    if (command.empty() || !device.SendCommand(command)) return false;
    char reply[260];
    if (!device.ReadLine(reply, sizeof reply, -1)) return false;
    if (reply[0] != 0) {
        Messages().message("Device did not recognize degauss current setting");
        return false;
    }
    return true;
}

void StopTest(KORADevice& device) {
    if (device.m_isKORA || device.m_isDRX) {
        if (!device.SendCommand("S")) return;
        char line[128];
        // Reads until no further line arrives, as leftover lines would be taken for the reply to
        // the next command.
        while (device.ReadLine(line, sizeof line, 2000)) {
        }
        return;
    }
    device.SendEscape();
}

bool EndsWithEndMark(const uint8_t* data, std::size_t size) {
    // The size test must come first, or the pointer would reach before the start of the data. The
    // terminating zero of kEndMark is not compared.
    return size >= kEndMarkSize && std::memcmp(data + size - kEndMarkSize, kEndMark, kEndMarkSize) == 0;
}

namespace {
// One chunk from the link in use: 0 bytes means the data ended (silence).
bool readChunk(KORADevice& device, uint8_t* at, std::size_t room, std::size_t& total, std::size_t& got) {
    got = 0;
    if (device.UsingUsb()) return device.m_hid.ReadBlock(at, got, total, room);
    unsigned n = 0;
    const bool ok = device.m_serial.ReadAvailable(at, n, room);
    got = n;
    // Bytes are counted before the outcome is returned, so those that came with a failed read
    // still show in the total.
    total += n;
    return ok;
}

// Reads and drops bulk data until the end mark or the silence. The last bytes received before
// (tail, at most 8) count towards an end mark that straddles them.
bool readAway(KORADevice& device, const uint8_t* tail, std::size_t tailSize, bool& endMark,
              const std::function<void(std::size_t)>& progress) {
    endMark = false;
    // Room for the bytes carried over plus one full chunk behind them.
    std::vector<uint8_t> scratch(CSerialCom::kBulkChunk + kEndMarkSize);
    std::size_t kept = std::min(kEndMarkSize, tailSize);
    if (kept) std::memcpy(scratch.data(), tail + tailSize - kept, kept);
    std::size_t dropped = 0;
    for (;;) {
        // scratchTotal only satisfies readChunk(); the length used below is kept + got.
        std::size_t got = 0, scratchTotal = kept;
        if (!readChunk(device, scratch.data() + kept, CSerialCom::kBulkChunk, scratchTotal, got))
            return false;
        if (got == 0) return true;
        dropped += got;
        if (progress) progress(dropped);
        const std::size_t have = kept + got;
        if (EndsWithEndMark(scratch.data(), have)) {
            endMark = true;
            return true;
        }
        // Carries the last 8 bytes to the front so that a split mark is found: CR LF "DO" in one
        // chunk and "NE" CR LF in the next join up. The ranges can overlap, hence memmove.
        kept = std::min(kEndMarkSize, have);
        std::memmove(scratch.data(), scratch.data() + have - kept, kept);
    }
}

bool linkAborted(const KORADevice& device) {
    return device.UsingUsb() ? device.m_hid.m_abort != 0 : device.m_serial.m_abort != 0;
}

void clearAbort(KORADevice& device) {
    device.m_hid.m_abort = 0;
    device.m_serial.m_abort = 0;
}
} // namespace

bool ReceiveBulk(KORADevice& device, uint8_t* buffer, std::size_t capacity, BulkResult& result,
                 const std::function<void(std::size_t)>& progress) {
    result = {};
    std::size_t total = 0;
    // The flag is cleared once per reception: an Abort pressed between two chunks still counts.
    clearAbort(device);
    for (;;) {
        if (total == capacity) {
            // Full before the end mark: read the rest away so it cannot answer the next command,
            // keeping the last bytes to see whether the end mark came.
            result.overflow = true;
            result.size = total;
            if (!readAway(device, buffer, total, result.endMark, {})) {
                result.aborted = linkAborted(device);
                return false;
            }
            return true;
        }
        std::size_t got = 0;
        const bool ok = readChunk(device, buffer + total, capacity - total, total, got);
        result.size = total;
        if (!ok) {
            result.aborted = linkAborted(device);
            return false;
        }
        // Silence is a success too; only result.endMark tells whether the data was properly ended.
        if (got == 0) return true;
        if (progress) progress(total);
        // Tested before the loop checks for a full buffer, so a mark that ends exactly at capacity
        // is no overflow. The mark needs room as well: a capacity of 100 takes 92 data bytes.
        if (EndsWithEndMark(buffer, total)) {
            total -= kEndMarkSize;
            result.size = total;
            result.endMark = true;
            return true;
        }
    }
}

bool DiscardBulk(KORADevice& device, const std::function<void(std::size_t)>& progress) {
    // The flag of the abort that ended the reception is still up; raising it again gives up.
    clearAbort(device);
    if (progress) progress(0);
    bool endMark = false;
    // No earlier bytes are passed on, so a mark that began before this call goes unrecognised and
    // the wait ends by silence.
    return readAway(device, nullptr, 0, endMark, progress);
}

// Both passes write at or behind the position they read, which makes working in place possible.
// Example: "4B 4f" CR LF "DONE" becomes the two bytes 4B 4F.
std::size_t DecodeHexText(uint8_t* data, std::size_t size) {
    // Keep only the digits, in place.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (c == '\r' || c == '\n' || c == ' ') continue;
        // "D" is also a hex digit, so the whole word is checked before the letter is kept. The
        // loop's own increment skips the fourth character.
        if (c == 'D' && i + 4 <= size && std::memcmp(data + i, "DONE", 4) == 0) {
            i += 3;
            continue;
        }
        data[kept++] = c;
    }
    auto digit = [](uint8_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::size_t out = 0;
    // An odd digit left at the end is dropped.
    for (std::size_t i = 0; i + 1 < kept; i += 2) {
        const int hi = digit(data[i]), lo = digit(data[i + 1]);
        if (hi < 0 || lo < 0) break;
        data[out++] = uint8_t(hi * 16 + lo);
    }
    return out;
}
