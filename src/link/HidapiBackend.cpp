/*
 * Implements the HID backend with hidapi. enumerate lists the devices present, and open reads the
 * chosen device's report descriptor, has ParseReportDescriptor work out the report lengths, and
 * hands the handle with those lengths to a HidapiDevice, which closes it on destruction. Devices
 * must be destroyed before the backend, whose destructor ends the library.
 */
#include "HidapiBackend.h"

#include <algorithm>
#include <fstream>
#include <hidapi/hidapi.h>
#include <iterator>
#include <map>
#include <vector>

namespace {
class HidapiDevice final : public HidDevice {
public:
    HidapiDevice(hid_device* handle, HidReportLengths lengths) : m_handle(handle), m_lengths(lengths) {}
    ~HidapiDevice() override { hid_close(m_handle); }
    int inputReportLength() const override { return m_lengths.input; }
    int outputReportLength() const override { return m_lengths.output; }
    bool writeReport(const uint8_t* report, std::size_t length) override {
        return hid_write(m_handle, report, length) == int(length);
    }
    // hidraw queues input reports by itself; nothing to arm.
    bool startRead() override { return true; }
    // Keeps byte 0 as the report number by reading to report + 1: a 64-byte report fills positions
    // 1 to 64 of a 65-byte buffer. Returns 1 for a report, 0 for a timeout and -1 for an error.
    int waitRead(uint8_t* report, std::size_t length, int timeoutMs) override {
        if (length < 2) return -1;
        std::fill(report, report + length, 0);
        const int n = hid_read_timeout(m_handle, report + 1, length - 1, timeoutMs);
        if (n < 0) return -1;
        return n == 0 ? 0 : 1;
    }
    void cancelRead() override {}

private:
    hid_device* m_handle;
    HidReportLengths m_lengths;
};

std::vector<uint8_t> readDescriptor(const std::string& path) {
    // hidraw paths are /dev/hidrawN; the descriptor sits under /sys/class/hidraw/hidrawN/device.
    const std::size_t slash = path.rfind('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    // If the file can't be read the result is an empty vector, which parses to lengths of 0, and
    // CHidLink::Open then passes the device over.
    std::ifstream in("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

HidReportLengths ParseReportDescriptor(const std::vector<uint8_t>& d) {
    struct Globals {
        uint32_t size = 0, count = 0, id = 0;
    };
    Globals g;
    std::vector<Globals> stack;
    std::map<uint32_t, uint64_t> inputBits, outputBits;
    std::size_t i = 0;
    while (i < d.size()) {
        const uint8_t prefix = d[i++];
        if (prefix == 0xFE) { // long item: size, tag, data
            if (i >= d.size()) break;
            // i stands on the size byte; the 2 covers that byte and the tag.
            i += 2 + d[i];
            continue;
        }
        // The two low bits code the data length as 0, 1, 2 or 4 bytes, so 3 means 4.
        const std::size_t len = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + len > d.size()) break;
        uint32_t value = 0;
        for (std::size_t k = 0; k < len; ++k)
            value |= uint32_t(d[i + k]) << (8 * k);
        i += len;
        const int type = (prefix >> 2) & 3, tag = prefix >> 4;
        if (type == 0 && tag == 8)
            inputBits[g.id] += uint64_t(g.size) * g.count;
        else if (type == 0 && tag == 9)
            outputBits[g.id] += uint64_t(g.size) * g.count;
        else if (type == 1 && tag == 7)
            g.size = value;
        else if (type == 1 && tag == 9)
            g.count = value;
        else if (type == 1 && tag == 8)
            g.id = value;
        else if (type == 1 && tag == 10)
            stack.push_back(g);
        else if (type == 1 && tag == 11 && !stack.empty()) {
            // Push and pop save size, count and id together; a pop without a push is ignored.
            g = stack.back();
            stack.pop_back();
        }
    }
    // Bits were summed per report id, as several items can share a report. 8 bits times 64 is 512
    // bits, 64 bytes, and 65 with the report number. Part bytes round up, no bits at all give 0,
    // and the cap keeps the result within int.
    auto longest = [](const std::map<uint32_t, uint64_t>& bits) {
        uint64_t best = 0;
        for (const auto& [id, n] : bits)
            best = std::max(best, (n + 7) / 8);
        return best == 0 ? 0 : int(std::min<uint64_t>(best + 1, 1u << 30));
    };
    return {longest(inputBits), longest(outputBits)};
}

HidapiBackend::HidapiBackend() {
    hid_init();
}

HidapiBackend::~HidapiBackend() {
    hid_exit();
}

std::vector<HidDeviceInfo> HidapiBackend::enumerate() {
    std::vector<HidDeviceInfo> list;
    // 0 for vendor and product matches all devices; CHidLink::Open does the filtering.
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next)
        list.push_back({d->path ? d->path : "", d->vendor_id, d->product_id});
    hid_free_enumeration(all);
    return list;
}

std::unique_ptr<HidDevice> HidapiBackend::open(const std::string& path) {
    const HidReportLengths lengths = ParseReportDescriptor(readDescriptor(path));
    hid_device* handle = hid_open_path(path.c_str());
    if (!handle) return nullptr;
    return std::make_unique<HidapiDevice>(handle, lengths);
}
