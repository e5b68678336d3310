/*
 * Parses and checks the link options, builds a session from them, and routes Ctrl+C and the link's
 * messages while it lasts. Options should pass CheckLinkOptions before a Session is built, since
 * the constructor takes the choice of port or USB as given. The session registers its device in a
 * file-wide pointer that the signal handler reads, and SetInterruptTarget registers a transfer
 * beside it. When both are set, the transfer gets the interrupt.
 */
#include "LinkSession.h"

#include "HidapiBackend.h"
#include "TestTransfer.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

bool parseInt(const std::string& text, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    // For an empty text strtol leaves end at the terminator, hence the separate test. "12x" stops
    // at the x and is refused; the upper bound keeps the cast to int from changing the value.
    if (text.empty() || *end || v < 0 || v > 0x7FFFFFFF) return false;
    value = int(v);
    return true;
}

bool ParseLinkOption(const char* command, const Args& args, std::size_t& i, LinkOptions& o, bool& ok) {
    // Still names the option after value() has moved i to the next word, so the messages and the
    // choice of field below stay right.
    const std::string& a = args[i];
    ok = true;
    auto value = [&](std::string& out) {
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "kora %s: %s needs a value\n", command, a.c_str());
            return false;
        }
        out = args[++i];
        return true;
    };
    std::string v;
    if (a == "--port") {
        ok = value(o.port);
    } else if (a == "--usb") {
        o.usb = true;
    } else if (a == "--baud" || a == "--usb-vendor" || a == "--usb-product") {
        int n = 0;
        if (!value(v) || !parseInt(v, n)) {
            std::fprintf(stderr, "kora %s: %s needs a number\n", command, a.c_str());
            ok = false;
        } else {
            (a == "--baud" ? o.baud : a == "--usb-vendor" ? o.vendor : o.productBase) = n;
        }
    } else {
        return false;
    }
    // Also true for a bad value: the word was a link option, and ok alone carries the failure.
    return true;
}

bool CheckLinkOptions(const char* command, const LinkOptions& o) {
    // The two sides are equal when neither link is named (true, true) and when both are (false,
    // false), so one test refuses both cases.
    if (o.port.empty() == !o.usb) {
        std::fprintf(stderr, "kora %s: name the link: --port DEVICE or --usb\n", command);
        return false;
    }
    if (o.baud != 0 && o.baud != 115200 && o.baud != 19200) {
        std::fprintf(stderr, "kora %s: the instruments run at 115200 or 19200 baud\n", command);
        return false;
    }
    return true;
}

CliSink::CliSink() : m_previous(SetMessageSink(this)), m_tty(isatty(STDERR_FILENO)) {}

// Sinks must be destroyed in reverse order of construction, as each puts back the one it replaced.
CliSink::~CliSink() {
    SetMessageSink(m_previous);
}

void CliSink::warning(std::string_view text) {
    endProgress();
    std::fprintf(stderr, "kora: %.*s\n", int(text.size()), text.data());
}

void CliSink::progress(const std::string& text) {
    if (!m_tty) return;
    // Goes back to the line start and clears what a longer earlier text left. No newline follows,
    // so m_open makes the next warning end the line first.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    m_open = true;
}

void CliSink::endProgress() {
    if (m_open) std::fputc('\n', stderr);
    m_open = false;
}

namespace {
KORADevice* g_device = nullptr;
TestTransfer* g_transfer = nullptr;
std::atomic<int> g_interrupts{0}; // lock-free: safe in the handler

void onInterrupt(int) {
    const int count = ++g_interrupts;
    if (g_transfer) {
        if (count == 1)
            g_transfer->Interrupt();
        else
            g_transfer->Abort();
    } else if (g_device) {
        g_device->m_serial.m_abort = 1;
        g_device->m_hid.m_abort = 1;
    }
    if (!g_transfer || count >= 2) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigaction(SIGINT, &sa, nullptr);
    }
}
} // namespace

// The handler calls through this pointer, so pass nullptr before destroying a transfer while the
// session lives on.
void SetInterruptTarget(TestTransfer* transfer) {
    g_transfer = transfer;
}

int InterruptCount() {
    return g_interrupts;
}

Session::Session(const LinkOptions& o, bool abortOnInterrupt) {
    settings.DeviceAutoDetect = 0;
    settings.USBEnabled = o.usb ? 1 : 0;
    if (o.vendor >= 0) settings.UsbVendorId = o.vendor;
    if (o.productBase >= 0) settings.UsbProductBase = o.productBase;
    device = std::make_unique<KORADevice>(settings, o.usb ? std::make_unique<HidapiBackend>() : nullptr);
    if (!o.usb) {
        // The device is one more serial port; ComPort names its place in the port list.
        settings.ExtraSerialPorts = o.port;
        std::vector<std::string> ports;
        device->SerialDevicePath(&ports);
        // A port found at index 2 sets ComPort to 2, which linkText shows as COM3.
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (ports[i] == o.port) settings.ComPort = int(i);
    }
    device->m_serial.m_baud = o.baud;
    if (abortOnInterrupt) {
        g_device = device.get();
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigaction(SIGINT, &sa, nullptr);
    }
}

Session::~Session() {
    // This body runs before the members are destroyed, so the handler no longer sees the device
    // when it is freed.
    g_transfer = nullptr;
    if (g_device == device.get()) g_device = nullptr;
}

std::string Session::linkText() const {
    if (settings.USBEnabled) return "USB";
    char text[64];
    std::snprintf(text, sizeof text, " (COM%d:) at %d baud", settings.ComPort + 1, device->m_serial.m_baud);
    return device->m_serial.m_device + text;
}

void explainUsb(Session& s) {
    if (!s.settings.USBEnabled || s.device->m_hid.IsOpen() || !s.device->m_hid.Backend()) return;
    const int vid = s.settings.UsbVendorId, base = s.settings.UsbProductBase;
    bool present = false;
    for (const HidDeviceInfo& d : s.device->m_hid.Backend()->enumerate())
        present = present ||
                  (d.vendorId == vid && d.productId >= base && d.productId < base + CHidLink::kProductRange);
    if (!present)
        std::fprintf(stderr,
                     "kora: no USB device with vendor 0x%04x and product 0x%04x..0x%04x is attached\n", vid,
                     base, base + CHidLink::kProductRange - 1);
    else
        std::fprintf(
            stderr,
            "kora: the instrument's USB device could not be opened (access rights: hidraw devices need "
            "a udev rule for the instrument)\n");
}

std::string familyText(const KORADevice& d) {
    // The order matters when several flags are set: the narrower model is tested before the wider
    // family.
    if (d.m_isHPZ10PS2) return "HPZ S2 meter";
    if (d.m_isHPZ) return "HPZ meter (series 1)";
    if (d.m_isDRX403) return d.m_isDRX203 ? "DRX-203 (DRX-403 class)" : "DRX-403";
    if (d.m_isDRX) return d.m_isDRX20 ? "DRX-20" : "DRX";
    if (d.m_isKORA) return d.m_is40A ? "KORA, 40 A" : "KORA";
    return "unknown model";
}
