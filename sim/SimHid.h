#pragma once
// The instrument as an in-memory USB HID device behind the link's HidDevice interface.
//
// Report rules the device keeps and checks:
// - report number 0 in byte 0 both ways;
// - an output report from the PC must be exactly outputReportLength bytes, carry at most 60
//   payload bytes and be zero-filled after them; anything else is refused (writeReport returns
//   false) and noted in the log;
// - each reply or status line goes out in input reports of inputReportLength bytes whose payload
//   ends where the zero filling begins; bulk data (a stored test with its end mark) fill whole
//   reports, only the last one is zero-filled after the end mark;
// - input reports queue in the device (as the system's HID driver buffers them) and are handed out
//   one per armed read; the log records startRead as SimEvent::ReadArmed, so a test can check that
//   a queued command was written only after its read had been armed.
// The instrument's output goes to the handle opened last; closing an older handle leaves it there.
// With a virtual clock (ManualSimClock), waitRead lets the clock move forward by its time limit
// instead of sleeping; with a real clock it blocks up to the limit.
#include "HidDevice.h"
#include "SimInstrument.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Defaults of the simulated instrument; the PC side's settings must name the same numbers.
constexpr uint16_t kSimHidVendorId = 0x1209;
constexpr uint16_t kSimHidProductId = 0xB710;

struct SimHidOptions {
    std::string path = "sim-hid-0";
    uint16_t vendorId = kSimHidVendorId;
    uint16_t productId = kSimHidProductId;
    int inputReportLength = 65;  // report-number byte included
    int outputReportLength = 65; // report-number byte included
};

class SimHidDevice : public HidDevice {
public:
    // `plugged` is shared with the backend that lists the device (null: always plugged).
    SimHidDevice(std::shared_ptr<SimInstrument> instrument, SimHidOptions options = {},
                 std::shared_ptr<std::atomic<int>> plugged = nullptr);
    ~SimHidDevice() override;

    int inputReportLength() const override { return m_options.inputReportLength; }
    int outputReportLength() const override { return m_options.outputReportLength; }
    bool writeReport(const uint8_t* report, std::size_t length) override;
    bool startRead() override;
    int waitRead(uint8_t* report, std::size_t length, int timeoutMs) override;
    void cancelRead() override;

    // The device is unplugged: reads fail with -1, writes fail. Also the instrument's
    // link-drop fault.
    void unplug();
    bool isUnplugged() const;
    int queuedReports() const;
    const SimHidOptions& options() const { return m_options; }

private:
    void enqueue(const std::string& bytes, SimChunkKind kind);

    std::shared_ptr<SimInstrument> m_instrument;
    SimHidOptions m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::vector<uint8_t>> m_reports; // whole input reports, report number at 0
    std::string m_bulkCarry;                    // bulk bytes waiting to fill a whole report
    bool m_armed = false;
    std::shared_ptr<std::atomic<int>> m_plugged; // 1 plugged, 0 unplugged
    std::shared_ptr<std::atomic<int>> m_openCount;
    friend class SimHidBackend;
};

// A system's list of HID devices holding simulated instruments (and, for search tests, foreign
// devices that are not instruments).
class SimHidBackend : public HidBackend {
public:
    SimHidBackend() = default;
    // Adds a device; its path must be unique. Returns the path.
    std::string addDevice(std::shared_ptr<SimInstrument> instrument, SimHidOptions options = {});
    // A device with other ids: listed, opens, takes reports, but never answers (its reads time out
    // at once, as if their time had passed).
    std::string addForeignDevice(uint16_t vendorId, uint16_t productId, std::string path = {});
    // Takes a device out of the list and unplugs every open handle on it.
    void remove(const std::string& path);

    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const std::string& path) override;
    // Handles opened through this backend and not yet destroyed.
    int openCount() const;

private:
    struct Entry {
        SimHidOptions options;
        std::shared_ptr<SimInstrument> instrument; // null for a foreign device
        std::shared_ptr<std::atomic<int>> plugged;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::shared_ptr<std::atomic<int>> m_openCount = std::make_shared<std::atomic<int>>(0);
};
