// kora identify | dir | retrieve | drying-log: the instrument on a serial device or on USB.
#include "Commands.h"

#include "CodePage.h"
#include "HidapiBackend.h"
#include "KORADevice.h"
#include "Messages.h"
#include "Options.h"
#include "TestTransfer.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
struct LinkOptions {
    std::string port;
    bool usb = false;
    int baud = 0; // 0: detect
    int vendor = -1, productBase = -1;
    std::string prefix = "Test";
    std::string folder = ".";
    bool yes = false;
    std::vector<int> numbers;
    std::string codePage; // --codepage (dir)
};

bool parseInt(const std::string& text, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end || v < 0 || v > 0x7FFFFFFF) return false;
    value = int(v);
    return true;
}

// Parses the common link options and those the command allows; false after printing why.
bool parseArgs(const char* command, const Args& args, LinkOptions& o, bool transferOptions, bool numbers,
               bool texts = false) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
            if (!value(o.port)) return false;
        } else if (a == "--usb") {
            o.usb = true;
        } else if (a == "--baud" || a == "--usb-vendor" || a == "--usb-product") {
            int n = 0;
            if (!value(v) || !parseInt(v, n)) {
                std::fprintf(stderr, "kora %s: %s needs a number\n", command, a.c_str());
                return false;
            }
            (a == "--baud" ? o.baud : a == "--usb-vendor" ? o.vendor : o.productBase) = n;
        } else if (transferOptions && a == "--folder") {
            if (!value(o.folder)) return false;
        } else if (transferOptions && a == "--yes") {
            o.yes = true;
        } else if (texts && a == "--codepage") {
            if (!value(o.codePage)) return false;
        } else if (numbers && a == "--prefix") {
            if (!value(o.prefix)) return false;
        } else if (numbers && !a.empty() && a[0] != '-') {
            int n = 0;
            if (!parseInt(a, n) || n > 999) {
                std::fprintf(stderr, "kora %s: '%s' is not a stored test number (0 to 999)\n", command,
                             a.c_str());
                return false;
            }
            o.numbers.push_back(n);
        } else {
            std::fprintf(stderr, "kora %s: unknown argument '%s'\n", command, a.c_str());
            return false;
        }
    }
    if (o.port.empty() == !o.usb) {
        std::fprintf(stderr, "kora %s: name the link: --port DEVICE or --usb\n", command);
        return false;
    }
    if (o.baud != 0 && o.baud != 115200 && o.baud != 19200) {
        std::fprintf(stderr, "kora %s: the instruments run at 115200 or 19200 baud\n", command);
        return false;
    }
    if (numbers && o.numbers.empty()) {
        std::fprintf(stderr, "kora %s: name at least one stored test number (see kora dir)\n", command);
        return false;
    }
    return true;
}

// Prints the link's messages; a progress line on the terminal is ended first.
class CliSink : public MessageSink {
public:
    CliSink() : m_previous(SetMessageSink(this)) {}
    ~CliSink() override { SetMessageSink(m_previous); }
    void warning(std::string_view text) override {
        endProgress();
        std::fprintf(stderr, "kora: %.*s\n", int(text.size()), text.data());
    }
    void message(std::string_view text) override { warning(text); }
    bool ask(std::string_view) override { return false; }
    void progress(const std::string& text) {
        if (!m_tty) return;
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        m_open = true;
    }
    void endProgress() {
        if (m_open) std::fputc('\n', stderr);
        m_open = false;
    }

private:
    MessageSink* m_previous;
    bool m_tty = isatty(STDERR_FILENO);
    bool m_open = false;
};

KORADevice* g_device = nullptr;
TestTransfer* g_transfer = nullptr;
std::atomic<int> g_interrupts{0}; // lock-free: safe in the handler

void onInterrupt(int) {
    // A transfer: the first Ctrl+C ends the run once the instrument has stopped sending, the second
    // stops that wait, a third ends the program. Otherwise the exchange in progress fails at its next
    // wait and a second Ctrl+C ends the program.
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

class Session {
public:
    explicit Session(const LinkOptions& o) {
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
            for (std::size_t i = 0; i < ports.size(); ++i)
                if (ports[i] == o.port) settings.ComPort = int(i);
        }
        device->m_serial.m_baud = o.baud;
        g_device = device.get();
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigaction(SIGINT, &sa, nullptr);
    }
    ~Session() {
        g_transfer = nullptr;
        g_device = nullptr;
    }

    std::string linkText() const {
        if (settings.USBEnabled) return "USB";
        char text[64];
        std::snprintf(text, sizeof text, " (COM%d:) at %d baud", settings.ComPort + 1,
                      device->m_serial.m_baud);
        return device->m_serial.m_device + text;
    }

    KORASettings settings;
    std::unique_ptr<KORADevice> device;
    CliSink sink;
};

// After a failure on USB: says whether the instrument is missing or could not be opened.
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
            "kora: the instrument's USB device could not be opened (access rights: hidraw devices need a "
            "udev rule for the instrument)\n");
}

std::string familyText(const KORADevice& d) {
    if (d.m_isHPZ10PS2) return "HPZ S2 meter";
    if (d.m_isHPZ) return "HPZ meter (series 1)";
    if (d.m_isDRX403) return d.m_isDRX203 ? "DRX-203 (DRX-403 class)" : "DRX-403";
    if (d.m_isDRX) return d.m_isDRX20 ? "DRX-20" : "DRX";
    if (d.m_isKORA) return d.m_is40A ? "KORA, 40 A" : "KORA";
    return "unknown model";
}

OverwriteAnswer askOnTerminal(const std::string& question, bool yes, CliSink& sink) {
    // Asked only on a terminal: without one the transfer keeps existing files (m_keepExisting).
    if (yes) return OverwriteAnswer::Yes;
    sink.endProgress();
    for (;;) {
        std::fprintf(stderr, "%s? [y]es, [n]o, [c]ancel: ", question.c_str());
        char line[32];
        if (!std::fgets(line, sizeof line, stdin)) return OverwriteAnswer::Cancel;
        if (line[0] == 'y' || line[0] == 'Y') return OverwriteAnswer::Yes;
        if (line[0] == 'n' || line[0] == 'N') return OverwriteAnswer::No;
        if (line[0] == 'c' || line[0] == 'C') return OverwriteAnswer::Cancel;
    }
}

// "Test 3 (2 of 5): Transferred 4096 bytes, 11.2 kB/s, 80%"
std::string progressLine(const TestTransfer& t, bool started) {
    std::string line = t.m_numberText == "Dynamic" ? t.m_numberText : "Test " + t.m_numberText;
    if (t.m_count > 1) line += " (" + std::to_string(t.m_index) + " of " + std::to_string(t.m_count) + ")";
    line += ": ";
    if (started || t.m_statusText.empty()) return line + "waiting";
    line += t.m_statusText;
    char extra[64] = "";
    if (t.m_waitingForQuiet)
        std::snprintf(extra, sizeof extra, "; Ctrl+C again to stop waiting");
    else if (t.m_expected > 0)
        std::snprintf(extra, sizeof extra, ", %.1f kB/s, %d%%", t.m_rate / 1000,
                      int(100.0 * double(t.m_received) / double(t.m_expected)));
    else if (t.m_rate > 0)
        std::snprintf(extra, sizeof extra, ", %.1f kB/s", t.m_rate / 1000);
    return line + extra;
}

void wireTransfer(TestTransfer& t, Session& s, bool yes) {
    // The first call for a test announces its number; the later ones carry its byte count.
    t.onStatus = [&t, &s, number = std::string("-")]() mutable {
        const bool started = t.m_numberText != number;
        number = t.m_numberText;
        s.sink.progress(progressLine(t, started));
    };
    t.askOverwrite = [&s, yes](const std::string& q) { return askOnTerminal(q, yes, s.sink); };
    // Without a terminal to ask on, an existing file stays unless --yes says otherwise.
    t.m_keepExisting = !yes && !isatty(STDIN_FILENO);
    g_transfer = &t;
}

// Lists the files written and kept; the exit code of the command.
int reportWritten(const TestTransfer& t, CliSink& sink, std::size_t wanted) {
    g_transfer = nullptr;
    sink.endProgress();
    for (const std::string& f : t.m_written)
        std::printf("%s\n", f.c_str());
    for (const std::string& f : t.m_kept)
        std::fprintf(stderr, "kora: kept the existing %s (use --yes to replace it)\n", f.c_str());
    for (const std::string& f : t.m_writtenWithoutEndMark)
        std::fprintf(stderr,
                     "kora: the transfer of %s ended without its end mark; it was saved as received\n",
                     f.c_str());
    if (g_interrupts) return 130;
    return t.m_written.size() == wanted ? 0 : 1;
}
} // namespace

int CmdIdentify(const Args& args) {
    LinkOptions o;
    if (!parseArgs("identify", args, o, false, false)) return 2;
    Session s(o);
    if (!s.device->EnsureConnected(true)) {
        explainUsb(s);
        return 1;
    }
    const KORADevice& d = *s.device;
    if (d.m_version.empty()) { // on USB any answer to the wake-up connects
        std::fprintf(stderr,
                     "kora: the instrument on %s answered the wake-up but its version could not be read\n",
                     s.linkText().c_str());
        return 1;
    }
    std::printf("link:     %s\n", s.linkText().c_str());
    std::printf("version:  %s\n", d.m_version.c_str());
    std::printf("model:    %s\n", familyText(d).c_str());
    std::printf("current:  up to %d A\n", d.m_maxCurrent);
    return 0;
}

int CmdDir(const Args& args) {
    LinkOptions o;
    if (!parseArgs("dir", args, o, false, false, true)) return 2;
    std::string codePage;
    if (!ResolveCodePage("dir", o.codePage, codePage)) return 2;
    Session s(o);
    if (!s.device->GetDirectory()) {
        explainUsb(s);
        if (!s.device->m_dirFailure.empty())
            std::fprintf(stderr, "kora: the directory could not be read: %s\n",
                         s.device->m_dirFailure.c_str());
        return 1;
    }
    // Padded by characters, not bytes: texts in the code page become UTF-8 for the terminal.
    auto column = [&codePage](const std::string& text, std::size_t width) {
        std::string out = CodePageToUtf8(text, codePage);
        std::size_t characters = 0;
        for (unsigned char c : out)
            characters += (c & 0xC0) != 0x80;
        if (characters < width) out.append(width - characters, ' ');
        return out;
    };
    std::printf("%-8s %-26s %-19s %-30s %-20s %s\n", "Test", "Type", "Date", "Company", "Station", "Circuit");
    for (const DirEntry& e : s.device->m_dir)
        std::printf("%04d     %s %s %s %s %s\n", e.number, column(e.type, 26).c_str(),
                    column(e.date, 19).c_str(), column(e.company, 30).c_str(), column(e.station, 20).c_str(),
                    column(e.circuit, 0).c_str());
    std::printf("%d test%s stored in %s\n", s.device->m_dirCount, s.device->m_dirCount == 1 ? "" : "s",
                s.device->m_version.c_str());
    return 0;
}

int CmdRetrieve(const Args& args) {
    LinkOptions o;
    if (!parseArgs("retrieve", args, o, true, true)) return 2;
    if (!TestTransfer::IsFileNamePrefix(o.prefix)) {
        std::fprintf(stderr, "kora retrieve: --prefix is the start of a file name and cannot contain '/' "
                             "(--folder names the folder)\n");
        return 2;
    }
    Session s(o);
    TestTransfer t(*s.device);
    wireTransfer(t, s, o.yes);
    t.m_prefix = o.prefix;
    t.m_numbers = o.numbers;
    t.RunStoredTests(o.folder);
    if (t.m_written.empty() && t.m_kept.empty()) explainUsb(s);
    return reportWritten(t, s.sink, o.numbers.size());
}

int CmdDryingLog(const Args& args) {
    LinkOptions o;
    if (!parseArgs("drying-log", args, o, true, false)) return 2;
    Session s(o);
    TestTransfer t(*s.device);
    wireTransfer(t, s, o.yes);
    t.RunDryingRun(o.folder);
    if (t.m_written.empty() && t.m_kept.empty()) explainUsb(s);
    return reportWritten(t, s.sink, 1);
}
