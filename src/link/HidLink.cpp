/*
 * Moves bytes between callers and a HID device that knows only whole reports. Reading shares one
 * buffer: startReport arms a read and sends the held command, waitRead fills m_report,
 * finishReport sets m_readPos and m_readLeft, and ReadByte or ReadBlock use up those bytes before
 * they ask for another report. Write cuts data into reports and repeats failed passes. Write,
 * ReadByte and ReadBlock open a closed link themselves, and Close resets the shared read state.
 */
#include "HidLink.h"

#include "LineReader.h"
#include "Pump.h"

#include <algorithm>
#include <cstring>

namespace {
const uint8_t kEndMark[8] = {'\r', '\n', 'D', 'O', 'N', 'E', '\r', '\n'};
}

CHidLink::CHidLink(std::unique_ptr<HidBackend> backend) : m_backend(std::move(backend)) {}

CHidLink::~CHidLink() {
    Close();
}

// The device has to go before the backend that opened it, so Close runs ahead of the assignment;
// HidapiBackend, for one, shuts hidapi down in its destructor.
void CHidLink::SetBackend(std::unique_ptr<HidBackend> backend) {
    Close();
    m_backend = std::move(backend);
}

void CHidLink::SetIdentity(int vendorId, int productBase) {
    m_vendorId = vendorId & 0xFFFF;
    m_productBase = productBase & 0xFFFF;
}

bool CHidLink::Open() {
    // A command held while the link was closed still leaves with the next read.
    std::string pending = std::move(m_pending);
    Close();
    m_pending = std::move(pending);
    if (!m_backend) return false;
    for (const HidDeviceInfo& info : m_backend->enumerate()) {
        if (info.vendorId != m_vendorId) continue;
        // A base of 0x100 accepts 0x100 to 0x10E. The first match that also opens and passes the
        // length test below is taken.
        if (info.productId < m_productBase || info.productId >= m_productBase + kProductRange) continue;
        std::unique_ptr<HidDevice> device = m_backend->open(info.path);
        if (!device) continue;
        const int in = device->inputReportLength();
        const int out = device->outputReportLength();
        // The report buffers are fixed: a device with longer (or empty) reports is not ours.
        if (in < 2 || in > kMaxInputReport || out < 2 || out > kMaxOutputReport) continue;
        m_device = std::move(device);
        m_inputLength = in;
        m_outputLength = out;
        m_open = true;
        return true;
    }
    return false;
}

void CHidLink::Close() {
    if (m_device && m_armed) m_device->cancelRead();
    m_device.reset();
    m_armed = false;
    m_open = false;
    ResetReadState();
    m_pending.clear();
}

void CHidLink::ResetReadState() {
    m_readLeft = 0;
    m_readPos = 0;
}

bool CHidLink::Write(const void* data, std::size_t length) {
    if (!m_open) {
        ResetReadState();
        if (!Open()) return false;
    }
    if (length == 0) return true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The report number takes one byte of the output length: a length of 65 gives 60 here, so 130
    // bytes leave as 60, 60 and 10; a length of 33 gives 32.
    const std::size_t perReport = std::min<std::size_t>(kMaxPayload, std::size_t(m_outputLength - 1));
    int failures = 0;
    for (;;) {
        bool failed = false;
        for (std::size_t pos = 0; pos < length; pos += perReport) {
            if (pos > 0) WaitMs(100, false);
            uint8_t report[kMaxOutputReport] = {};
            const std::size_t n = std::min(perReport, length - pos);
            std::memcpy(report + 1, bytes + pos, n);
            if (!m_device->writeReport(report, std::size_t(m_outputLength))) {
                failed = true;
                break;
            }
        }
        if (!failed) return true;
        // A failed report makes the next pass start again at the first byte. The third failed pass
        // closes the link and frees m_device, so callers must not use the pointer unchecked
        // afterwards.
        if (++failures >= 3) {
            Close();
            return false;
        }
        WaitMs(100, false);
    }
}

CHidLink::Start CHidLink::startReport() {
    // Bytes of an earlier, longer report must not survive behind a shorter one, because
    // finishReport finds the payload's end by its zeros.
    m_report.fill(0);
    if (!m_device || !m_device->startRead()) return Start::Failed;
    m_armed = true;
    if (!m_pending.empty()) {
        const std::string command = std::move(m_pending);
        m_pending.clear();
        if (!Write(command.data(), command.size())) {
            // Write closes the link after its third failure; otherwise give up the armed read.
            if (m_device && m_armed) m_device->cancelRead();
            m_armed = false;
            return Start::Failed;
        }
    }
    return Start::Waiting;
}

void CHidLink::finishReport(bool wholeReport) {
    m_armed = false;
    m_readPos = 1;
    if (wholeReport) {
        m_readLeft = m_inputLength - 1;
        return;
    }
    // The payload ends where the zero filling begins: at the last non-zero byte, so that a NUL
    // inside a line still reaches the line reader (which shows it as a space).
    int last = m_inputLength - 1;
    // For 0, 'O', 'K', CR, LF and then zeros, last stops at 4: four bytes are left, starting at
    // position 1. A report of zeros leaves none.
    while (last > 0 && m_report[std::size_t(last)] == 0)
        --last;
    m_readLeft = last;
}

bool CHidLink::ReadByte(uint8_t& byte, int limitMs) {
    if (limitMs == -1) limitMs = m_defaultLimitMs;
    if (m_readLeft == 0) {
        if (!m_open) {
            ResetReadState();
            if (!Open()) return false;
        }
        if (!m_armed && startReport() == Start::Failed) return false;
        for (;;) {
            const int r = m_device->waitRead(m_report.data(), std::size_t(m_inputLength), kPumpSliceMs);
            if (r == 1) break;
            if (r < 0) {
                m_armed = false;
                return false;
            }
            PumpMessages();
            limitMs -= kPumpSliceMs;
            // Only empty slices use up the limit: 250 with 100 ms slices allows three waits (150,
            // 50, -50). The abort flag is looked at here only, so a report that has arrived is
            // still delivered.
            if (m_abort || limitMs <= 0) {
                m_device->cancelRead();
                m_armed = false;
                return false;
            }
        }
        finishReport(false);
        if (m_readLeft == 0) return false; // a report without payload
    }
    byte = m_report[std::size_t(m_readPos)];
    ++m_readPos;
    --m_readLeft;
    return true;
}

bool CHidLink::ReadLine(char* buffer, int size, int limitMs) {
    // ReadByte gets a fresh copy of limitMs for each byte, so the limit bounds the gaps, not the
    // whole line.
    return ReadLineWith(
        buffer, size, [&](uint8_t& byte) { return ReadByte(byte, limitMs); },
        [&] {
            uint8_t lf = 0;
            ReadByte(lf, limitMs);
        });
}

bool CHidLink::ReadBlock(uint8_t* buffer, std::size_t& count, std::size_t& total, std::size_t room) {
    count = 0;
    if (!m_open) {
        ResetReadState();
        if (!Open()) return false;
    }
    // The caller must keep the blocks of one transfer contiguous in memory: the end mark can
    // straddle two calls and is compared through this pointer.
    uint8_t* const transferStart = buffer - total;
    std::size_t wanted = std::min(room, kBlockChunk);
    while (wanted > 0) {
        if (m_readLeft == 0) {
            if (!m_armed && startReport() == Start::Failed) return false;
            const int r = m_device->waitRead(m_report.data(), std::size_t(m_inputLength), m_blockWaitMs);
            if (r == 0) {
                Close(); // the instrument fell silent: the data end here
                return true;
            }
            if (r < 0) {
                Close(); // the device went away: the data are incomplete
                return false;
            }
            // Zeros can be genuine bulk data, so the report is taken whole and only the end mark
            // cuts off the filling.
            finishReport(true);
        }
        const std::size_t n = std::min<std::size_t>(std::size_t(m_readLeft), wanted);
        std::memcpy(buffer + count, m_report.data() + m_readPos, n);
        const std::size_t copyStart = total;
        count += n;
        total += n;
        m_readPos += int(n);
        m_readLeft -= int(n);
        wanted -= n;
        if (total >= 8) {
            // Look back over everything this copy could have completed, last start first.
            const std::size_t lowest = copyStart >= 7 ? copyStart - 7 : 0;
            // With copyStart 1000 and total 1063, p runs from 1055 down to 993; a mark at 993 ends
            // with the first new byte. A mark at 1010 ends at 1018, so cut is 45 and both counters
            // drop by that much.
            for (std::size_t p = total - 8 + 1; p-- > lowest;) {
                if (std::memcmp(transferStart + p, kEndMark, 8) == 0) {
                    const std::size_t cut = total - (p + 8);
                    count -= cut;
                    total -= cut;
                    m_readLeft = 0; // the zero filling after the mark is not data
                    return true;
                }
            }
        }
    }
    return true;
}
