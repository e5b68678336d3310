#pragma once
// The HID device under CHidLink: hidapi (hidraw) on a real machine, the simulator's in-memory
// instrument in tests. Reports are handled whole: byte 0 is the report number, the payload follows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

class HidDevice {
public:
    virtual ~HidDevice() = default;
    // Report lengths as the device states them, report-number byte included.
    virtual int inputReportLength() const = 0;
    virtual int outputReportLength() const = 0;
    // Writes one output report of outputReportLength() bytes (report[0] is the report number).
    virtual bool writeReport(const uint8_t* report, std::size_t length) = 0;
    // Arms the read of one input report. Anything written after this call is answered into it.
    virtual bool startRead() = 0;
    // Waits up to timeoutMs for the armed read: 1 = a report of inputReportLength() bytes is in
    // `report` (report number at 0), 0 = time-out (the read stays armed), -1 = the device failed.
    virtual int waitRead(uint8_t* report, std::size_t length, int timeoutMs) = 0;
    // Gives up the armed read.
    virtual void cancelRead() = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Present HID devices in the system's enumeration order.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};
