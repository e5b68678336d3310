#pragma once
// The real USB link: hidapi on the Linux hidraw driver. hidraw hands out unnumbered input reports
// without their report-number byte; this backend puts the 0 back so the link sees whole reports.
// The report lengths come from the device's report descriptor in sysfs.
#include "HidDevice.h"

#include <cstdint>
#include <vector>

class HidapiBackend final : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;
    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const std::string& path) override;
};

// Longest input and output report of a report descriptor, in bytes with the report-number byte.
struct HidReportLengths {
    int input = 0;
    int output = 0;
};
HidReportLengths ParseReportDescriptor(const std::vector<uint8_t>& descriptor);
