#pragma once
// Test doubles for the link: a message recorder, and a tiny scripted HID device that answers
// each command written to it with the reply lines of a script.
#include "HidDevice.h"
#include "RecordingSink.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct FakeHidState {
    int inputLength = 65;
    int outputLength = 65;
    std::deque<std::vector<uint8_t>> input; // whole reports waiting for a read
    std::vector<std::vector<uint8_t>> written;
    std::vector<bool> writtenWhileArmed;
    bool armed = false;
    int waits = 0;
    int cancels = 0;
    int failWrites = 0; // this many writes fail first
    bool gone = false;
    // Called with each output report's payload (up to the zero filling); may queue replies.
    std::function<void(const std::string&)> onCommand;

    // Queues bytes as input reports: whole reports of payload, the last one zero-filled.
    void queue(const std::string& bytes) {
        const std::size_t per = std::size_t(inputLength - 1);
        for (std::size_t pos = 0; pos < bytes.size(); pos += per) {
            std::vector<uint8_t> report(std::size_t(inputLength), 0);
            const std::size_t n = std::min(per, bytes.size() - pos);
            std::memcpy(report.data() + 1, bytes.data() + pos, n);
            input.push_back(report);
        }
    }
};

class FakeHidDevice : public HidDevice {
public:
    explicit FakeHidDevice(FakeHidState& s) : m_s(s) {}
    int inputReportLength() const override { return m_s.inputLength; }
    int outputReportLength() const override { return m_s.outputLength; }
    bool writeReport(const uint8_t* report, std::size_t length) override {
        if (m_s.gone) return false;
        if (m_s.failWrites > 0) {
            --m_s.failWrites;
            return false;
        }
        m_s.written.emplace_back(report, report + length);
        m_s.writtenWhileArmed.push_back(m_s.armed);
        std::size_t end = length;
        while (end > 1 && report[end - 1] == 0)
            --end;
        if (m_s.onCommand) m_s.onCommand(std::string(report + 1, report + end));
        return true;
    }
    bool startRead() override {
        m_s.armed = true;
        return !m_s.gone;
    }
    int waitRead(uint8_t* report, std::size_t length, int) override {
        ++m_s.waits;
        if (m_s.gone) return -1;
        if (m_s.input.empty()) return 0; // time passes without sleeping
        const std::vector<uint8_t> r = m_s.input.front();
        m_s.input.pop_front();
        std::memset(report, 0, length);
        std::memcpy(report, r.data(), std::min(length, r.size()));
        m_s.armed = false;
        return 1;
    }
    void cancelRead() override {
        ++m_s.cancels;
        m_s.armed = false;
    }

private:
    FakeHidState& m_s;
};

class FakeHidBackend : public HidBackend {
public:
    struct Entry {
        HidDeviceInfo info;
        FakeHidState* state;
    };
    std::vector<Entry> devices;
    int opened = 0;
    std::vector<HidDeviceInfo> enumerate() override {
        std::vector<HidDeviceInfo> list;
        for (const Entry& e : devices)
            list.push_back(e.info);
        return list;
    }
    std::unique_ptr<HidDevice> open(const std::string& path) override {
        for (const Entry& e : devices)
            if (e.info.path == path) {
                ++opened;
                return std::make_unique<FakeHidDevice>(*e.state);
            }
        return nullptr;
    }
};

// Payload bytes of an output report (after the report number, up to the zero filling).
inline std::string Payload(const std::vector<uint8_t>& report) {
    std::size_t end = report.size();
    while (end > 1 && report[end - 1] == 0)
        --end;
    return std::string(report.begin() + 1, report.begin() + std::ptrdiff_t(end));
}
