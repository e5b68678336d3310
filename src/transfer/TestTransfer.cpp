/*
 * Fetches data from the instrument into files in three modes: numbered tests, the test just run
 * and the drying-run log. The three Run methods set the mode and settle what happens to existing
 * files, and Transfer does the work for one file: connect, select, request, receive, stamp, decode
 * and save. It all runs in the caller's thread, so progress goes out through hooks called during
 * reception, and stopping works through flags that Abort and Interrupt raise. The lists of written
 * and kept files grow with each run and are not cleared here.
 */
#include "TestTransfer.h"

#include "KORADevice.h"
#include "KORATest.h"
#include "Messages.h"
#include "Pump.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace {
// Packs two decimal digits into one byte, tens in the high half: 37 becomes 0x37. Hundreds are
// dropped, so callers pass 0 to 99.
uint8_t bcd(int value) {
    return uint8_t(((value / 10) % 10) << 4 | (value % 10));
}

// The whole reception (image and end mark) as the first bytes of a binary KORA or DRX image tell
// it: a static test is its header and its reading records. Recordings, logs, text and hexadecimal
// data do not say how long they are: 0. `probe` carries the family of the connected instrument.
std::size_t expectedSize(KORATest& probe, const uint8_t* data) {
    if (probe.m_isTextTest || probe.m_isHPZS2) return 0;
    // Byte 4 holds the test type and byte 5 the number of readings, so the caller must have at
    // least six bytes.
    probe.m_testType = data[4];
    if (probe.m_testType == 32 || probe.IsDynamic()) return 0;
    // The DRX403 flag wins when both flags are set; ten readings then take 160 bytes beside the
    // header and end mark.
    const std::size_t stride = probe.m_isDRX403 ? 16 : probe.m_isDRX ? 18 : 32;
    return kImageHeaderSize + stride * std::size_t(std::min<int>(data[5], kMaxImageReadings)) + kEndMarkSize;
}
} // namespace

bool TestTransfer::PathExists(const std::string& path) {
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string TestTransfer::PathIn(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

TestTransfer::TestTransfer(KORADevice& device) : m_device(device) {}

bool TestTransfer::IsFileNamePrefix(const std::string& prefix) {
    return prefix.find('/') == std::string::npos;
}

std::string TestTransfer::FileNameFor(int number) const {
    // The prefix is cut to 255 bytes, which with the longest int, the dot and the ending stays
    // within 300. Number 7 with prefix Test gives Test7.test, without padding.
    char text[300];
    std::snprintf(text, sizeof text, "%s%d.%s", m_prefix.substr(0, 255).c_str(), number, "test");
    return text;
}

void TestTransfer::Abort() {
    m_aborted = 1;
    m_device.Abort();
}

void TestTransfer::Interrupt() {
    // Set before Abort so that the loop in RunStoredTests already finds it when the aborted
    // transfer returns.
    m_stopRun = 1;
    Abort();
}

OverwriteAnswer TestTransfer::ask(const std::string& name) {
    char question[400];
    std::snprintf(question, sizeof question, "Overwrite file %s", name.c_str());
    return askOverwrite ? askOverwrite(question) : OverwriteAnswer::No;
}

bool TestTransfer::RunLastTest() {
    m_lastTest = 1;
    m_index = m_count = 1;
    return Transfer(0, m_path);
}

bool TestTransfer::RunDryingRun(const std::string& folder) {
    m_dryingRun = 1;
    m_index = m_count = 1;
    const std::string path = PathIn(folder, kDryingRunFile);
    if (PathExists(path)) {
        if (m_keepExisting) {
            m_kept.push_back(path);
            return false;
        }
        switch (ask(kDryingRunFile)) {
        case OverwriteAnswer::Yes:
            break;
        case OverwriteAnswer::No:
            return false;
        case OverwriteAnswer::Cancel:
            // Cancel counts as success although nothing is written, so the caller has no failure
            // to report; No counts as failure.
            return true;
        }
    }
    return Transfer(0, path);
}

bool TestTransfer::RunStoredTests(const std::string& folder) {
    if (!IsFileNamePrefix(m_prefix)) {
        ShowWarning("The file prefix %s must not contain '/'", m_prefix.c_str());
        return false;
    }
    bool result = true;
    bool answered = false;
    m_count = int(m_numbers.size());
    m_index = 0;
    for (int number : m_numbers) {
        if (m_stopRun) break;
        ++m_index;
        const std::string name = FileNameFor(number);
        const std::string path = PathIn(folder, name);
        WaitMs(m_pauseMs, false);
        if (m_keepExisting && PathExists(path)) {
            m_kept.push_back(path);
            result = false;
            continue;
        }
        if (!answered && PathExists(path)) {
            answered = true; // asked once per run; later files are overwritten
            const OverwriteAnswer a = ask(name);
            // Leaves the result of the tests handled before; a Cancel at the first file therefore
            // returns true.
            if (a == OverwriteAnswer::Cancel) break;
            if (a == OverwriteAnswer::No) {
                result = false;
                continue;
            }
        }
        result = Transfer(number, path);
    }
    return result;
}

void TestTransfer::setStatus(std::size_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "Transferred %d bytes", int(bytes));
    m_statusText = text;
    if (onStatus) onStatus();
}

bool TestTransfer::waitForQuiet() {
    using Clock = std::chrono::steady_clock;
    m_waitingForQuiet = true;
    m_rate = 0;
    Clock::time_point lastShown = Clock::now();
    auto show = [this](std::size_t dropped) {
        char text[96];
        std::snprintf(text, sizeof text, "Waiting for the device to finish sending (%d bytes discarded)",
                      int(dropped));
        m_statusText = text;
        if (onStatus) onStatus();
    };
    const bool quiet = DiscardBulk(m_device, [&](std::size_t dropped) {
        const auto now = Clock::now();
        // A report of zero bytes is shown at once so that the wait is visible from the start;
        // later ones appear at most about once a second.
        if (dropped == 0 || now - lastShown > std::chrono::milliseconds(1000)) {
            lastShown = now;
            show(dropped);
        }
    });
    // Cleared before setStatus, whose hook then takes the wait notice off the screen.
    m_waitingForQuiet = false;
    if (!quiet) m_stopRun = 1; // the next command would meet the rest of this test
    setStatus(m_lastReception.size); // what this test brought before the abort
    return quiet;
}

bool TestTransfer::Transfer(int number, const std::string& fileName) {
    m_received = m_expected = 0;
    m_rate = 0;
    m_statusText.clear();
    if (!m_lastTest && !m_device.EnsureConnected(true)) return false;
    m_numberText = m_lastTest ? "Dynamic" : std::to_string(number);
    if (onStatus) onStatus();
    if (onProgress) onProgress();
    if (!m_lastTest && !m_dryingRun && !m_device.LoadTest(number)) return false;
    WaitMs(m_pauseMs, false);

    // nothrow turns a failed allocation into a null pointer, which the check below needs; plain
    // new would throw past it.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferSize + kEndMarkSize]);
    if (!buffer) {
        Messages().message("Unable to allocate transfer buffer");
        return false;
    }
    auto test = std::make_unique<KORATest>();
    test->m_isTextTest = m_device.m_isHPZ != 0;
    test->m_isDRX = m_device.m_isDRX;
    test->m_isDRX403 = m_device.m_isDRX403 != 0;
    test->m_isHPZS2 = m_device.m_isHPZ10PS2 != 0;
    test->m_recordSeconds = m_testLength;

    const char* request = m_dryingRun ? "l" : (m_device.m_isHPZ || m_device.m_isHPZ10PS2) ? "R" : "r";
    if (!m_device.SendText(request)) {
        ShowWarning("Can't communicate with ZELN");
        return false;
    }

    // A whole image and its end mark fit; the status line follows at most about once a second.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point requested = Clock::now();
    Clock::time_point lastShown{};
    bool shown = false;
    bool sizeRead = false;
    const bool ok = ReceiveBulk(
        m_device, buffer.get(), kBufferSize + kEndMarkSize, m_lastReception, [&](std::size_t total) {
            const auto now = Clock::now();
            m_received = total;
            // The size is worked out once, as soon as bytes 4 and 5 are in; for the drying-run log
            // it stays unknown.
            if (!sizeRead && total > 5 && !m_dryingRun) {
                sizeRead = true;
                m_expected = expectedSize(*test, buffer.get());
            }
            // Once zero it stays zero, as sizeRead bars a second calculation: with 500 expected,
            // byte 501 turns the size to unknown for good.
            if (m_received > m_expected) m_expected = 0; // more than the header said: size unknown
            const double seconds = std::chrono::duration<double>(now - requested).count();
            m_rate = seconds > 0 ? double(total) / seconds : 0;
            if (onProgress) onProgress();
            if (!shown || now - lastShown > std::chrono::milliseconds(1000)) {
                shown = true;
                lastShown = now;
                setStatus(total);
            }
        });
    if (!ok) {
        const bool quiet = !m_lastReception.aborted || waitForQuiet();
        ShowWarning("Error reading data from device");
        if (!quiet && (m_device.UsingUsb() ? m_device.m_hid.m_abort : m_device.m_serial.m_abort))
            ShowWarning("Stopped waiting for the device to finish sending; it may not answer until it has");
        return false;
    }
    std::size_t size = m_lastReception.size;
    if (m_dryingRun && size <= kEndMarkSize) {
        ShowWarning("No drying run log found");
        return false;
    }
    // Both become the final size, so a progress display ends full even where the size was unknown.
    m_received = m_expected = size;
    if (onProgress) onProgress();
    setStatus(size);
    if (m_lastReception.overflow) {
        ShowWarning("The device sent more than %d bytes; the data were cut there", int(kBufferSize));
        size = std::min(size, kBufferSize);
    }

    buffer[size] = 0; // text data end like a C string (room: reception stops short of the end)

    uint8_t* data = buffer.get();
    // Puts the computer's local time into bytes 16 to 21 as month, day, year, hour, minute and
    // second. The size test keeps byte 21 inside the received data. 5 March 2031 starts with 0x03,
    // 0x05, 0x31.
    if (m_device.m_isKORA && m_hasHeader && size >= 22) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        data[16] = bcd(local.tm_mon + 1);
        data[17] = bcd(local.tm_mday);
        data[18] = bcd(local.tm_year + 1900 - 2000);
        data[19] = bcd(local.tm_hour);
        data[20] = bcd(local.tm_min);
        data[21] = bcd(local.tm_sec);
    }
    // Decoding happens within the same buffer, and the loader must get the returned size, not the
    // received one.
    if (m_dryingRun || m_device.m_isHPZ10PS2) size = DecodeHexText(data, size);

    if (!test->LoadFromImage(data, size)) {
        ShowWarning("The data received from the device are not a readable test (%d bytes)", int(size));
        return false;
    }
    // The pointers stand in the same order as m_header, so a change to one must be made in the
    // other. They are filled after loading, so the entered texts are the ones saved.
    if (m_hasHeader) {
        std::string* fields[] = {&test->m_company,      &test->m_station, &test->m_circuit,
                                 &test->m_manufacturer, &test->m_model,   &test->m_serialNumber,
                                 &test->m_kva,          &test->m_operator};
        for (std::size_t i = 0; i < 8; ++i)
            *fields[i] = m_header[i];
    }
    if (!test->SaveToFile(fileName)) {
        ShowWarning("Can't write file %s", fileName.c_str());
        return false;
    }
    // Reached only after a successful save; a file without an end mark goes into both lists.
    m_written.push_back(fileName);
    if (!m_lastReception.endMark) m_writtenWithoutEndMark.push_back(fileName);
    return true;
}
