/*
 * Runs the dialogue with the instrument over USB or serial. EnsureConnected comes first: it
 * connects with the present settings or searches, and Connect wakes the device with "B" and then
 * asks its version with "W", from which applyModel sets the model flags. GetDirectory and LoadTest
 * build on that, each sending a command and reading lines. On USB, SendText only holds the command
 * until the next ReadLine, while on serial it is written at once, so a command and its read belong
 * together.
 */
#include "KORADevice.h"

#include "CommandSet.h"
#include "Messages.h"
#include "Pump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
const int kWakeReplyBytes = 4;
const int kRatesToTry[] = {115200, 19200};

bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower((unsigned char)c));
    return text;
}

std::string cut(const std::string& text) {
    return text.substr(0, KORADevice::kDirTextMax);
}

// A reply line as a person can read it: other bytes as \xNN, at most 60 characters.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 60)) {
        if (c >= 32 && c < 127) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return text.size() > 60 ? out + "..." : out;
}
} // namespace

KORADevice::KORADevice(KORASettings& settings, std::unique_ptr<HidBackend> usb)
    : m_settings(settings), m_hid(std::move(usb)) {}

KORADevice::~KORADevice() = default;

std::string KORADevice::SerialDevicePath(std::vector<std::string>* ports) const {
    std::vector<std::string> list;
    CSerialCom::EnumerateComPorts(list, m_settings.ExtraSerialPorts, m_ttyClassDir, m_devDir);
    const int index = m_settings.ComPort;
    std::string path =
        index >= 0 && std::size_t(index) < list.size() ? list[std::size_t(index)] : std::string();
    // The path has been picked by now; moving the list out earlier would leave nothing to index.
    if (ports) *ports = std::move(list);
    return path;
}

// With auto-detection on and nothing found yet, the present settings are tried quietly before the
// search. Success there leaves m_found at 0, so the next call tries the same way again. Only a
// successful search stores the settings.
bool KORADevice::EnsureConnected(bool report) {
    if (m_settings.DeviceAutoDetect && !m_found) {
        if (Connect(false)) return true;
        if (m_searchUi)
            m_searchUi(*this);
        else
            ScanPorts();
        if (!m_found) {
            ShowWarning("Unable to detect a compatible device");
            return false;
        }
        if (m_saveSettings) m_saveSettings();
        return true;
    }
    return Connect(report);
}

bool KORADevice::Connect(bool report) {
    m_hid.SetIdentity(m_settings.UsbVendorId, m_settings.UsbProductBase);
    if (UsingUsb()) {
        if (!connectUsb()) return failConnect(report);
        identify();
        return true; // on USB any answering device counts, known model or not
    }
    return connectSerial(report);
}

bool KORADevice::connectUsb() {
    if (!m_hid.IsOpen()) {
        m_hid.ResetReadState();
        if (!m_hid.Open()) return false;
    }
    // The command is only held here; ReadLine arms the read and then sends it. An already open
    // link goes through the same exchange, which shows whether the device still answers.
    m_hid.SetCommand("B");
    char reply[20];
    return ReadLine(reply, sizeof reply, -1);
}

bool KORADevice::connectSerial(bool report) {
    m_serial.m_port = m_settings.ComPort + 1;
    std::string path = SerialDevicePath();
    if (path.empty()) path = "COM" + std::to_string(m_serial.m_port);
    if (path != m_serial.m_device) {
        m_serial.Close(); // another port was chosen since the last connection
        m_serial.m_device = path;
    }
    uint8_t wake[kWakeReplyBytes];
    // A baud rate of 0 means unknown: each rate is tried with a fresh open, and the first that
    // brings four reply bytes stays in m_baud, so later calls go straight to the else branch. If
    // none does, m_baud returns to 0 and the next call probes again.
    if (m_serial.m_baud == 0) {
        bool woke = false;
        for (int rate : kRatesToTry) {
            m_serial.m_baud = rate;
            m_serial.m_abort = 0;
            if (m_serial.Open(report) && m_serial.Write("B\r", 2) &&
                m_serial.Read(wake, kWakeReplyBytes, m_serial.m_defaultLimitMs)) {
                woke = true;
                break;
            }
            m_serial.Close();
        }
        if (!woke) {
            if (report) ShowWarning("Unable to auto-detect baud rate, or device is not available");
            m_serial.m_baud = 0;
            m_serial.Close();
            return false;
        }
    } else {
        if (!m_serial.Open(report)) return false;
        if (!m_serial.Write("B\r", 2)) {
            if (report) ShowWarning("Can't send data to device");
            m_serial.Close();
            return false;
        }
        m_serial.m_abort = 0;
        if (!m_serial.Read(wake, kWakeReplyBytes, m_serial.m_defaultLimitMs)) return failConnect(report);
    }
    if (!identify()) return failConnect(report);
    return true;
}

// The version text alone decides. It is empty after a failed send and then matches no model.
bool KORADevice::identify() {
    std::string version;
    GetVersion(version);
    return contains(version, "KORA") || contains(version, "DRX") || contains(version, "HPZ");
}

// Closes both links, whichever was in use, so the next attempt opens afresh.
bool KORADevice::failConnect(bool report) {
    if (report) ShowWarning("Device not available");
    m_hid.Close();
    m_serial.Close();
    return false;
}

// Sets all model flags from the version text; an empty text clears them and leaves 40 as the
// current limit. Later blocks override earlier ones. "KORA-40" gives m_isKORA, m_is40A and 40;
// plain "KORA" gives 10; "DRX-403" gives m_isDRX, m_isKORA, m_isDRX403 and 40; "HPZ10PS2" gives
// m_isHPZ, m_isHPZ10PS2 and 10.
void KORADevice::applyModel(const std::string& v) {
    m_isHPZ = m_isKORA = m_is40A = m_isDRX = m_isDRX20 = m_isDRX403 = m_isDRX203 = m_isHPZ10PS2 = 0;
    m_maxCurrent = 40;
    if (contains(v, "HPZ10P") || contains(v, "HPZ40P")) {
        m_isHPZ = 1;
        m_maxCurrent = contains(v, "HPZ10P") ? 10 : 40;
    }
    if (contains(v, "KORA")) {
        m_isKORA = 1;
        m_maxCurrent = 10;
        if (contains(v, "-40")) {
            m_is40A = 1;
            m_maxCurrent = 40;
        } else if (contains(v, "KORA-10")) {
            m_maxCurrent = 10;
        }
    }
    if (contains(v, "DRX-")) {
        m_isDRX = 1;
        m_isKORA = 1;
        m_maxCurrent = 40;
        // "DRX-203" also contains "DRX-20", so the longer name has to be tested first.
        if (contains(v, "DRX-203")) {
            m_isDRX403 = 1;
            m_isDRX203 = 1;
            m_maxCurrent = 20;
        } else if (contains(v, "DRX-20")) {
            m_isDRX20 = 1;
            m_maxCurrent = 20;
        }
        if (contains(v, "DRX-403")) m_isDRX403 = 1;
    }
    if (contains(v, "HPZ10PS2")) m_isHPZ10PS2 = 1;
}

bool KORADevice::GetVersion(std::string& text) {
    text.clear();
    // Clears the previous model before asking, so a failed send leaves no old flags standing. The
    // reply is applied even when the read fails, but m_version and the callback get complete lines
    // only.
    applyModel(text);
    if (UsingUsb()) {
        m_hid.SetCommand("W");
    } else if (!SendBytes("W", 1)) {
        ShowWarning("Can't send data to device (getversion)");
        return false;
    }
    char reply[20];
    const bool ok = ReadLine(reply, sizeof reply, -1);
    text = reply;
    applyModel(text);
    if (ok) {
        m_version = text;
        if (m_onVersion) m_onVersion(text);
    }
    return ok;
}

std::string KORADevice::AppendBanner(const std::string& title, const std::string& version) {
    // A title that already carries a banner is returned as it is, even if the version differs.
    if (contains(title, "[Connected Device:")) return title;
    return title + "        [Connected Device: " + version + "]";
}

// Tries USB first and then the serial ports in list order. Each attempt works by changing
// USBEnabled and ComPort, since Connect reads the settings; on success they are left describing
// the link found, which is what EnsureConnected then saves.
void KORADevice::ScanPorts() {
    std::vector<std::string> ports;
    CSerialCom::EnumerateComPorts(ports, m_settings.ExtraSerialPorts, m_ttyClassDir, m_devDir);
    m_settings.USBEnabled = 1;
    m_portName = "USB";
    if (Connect(false)) {
        m_found = 1;
        return;
    }
    m_settings.USBEnabled = 0;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        m_portName = ports[i];
        m_settings.ComPort = int(i);
        PumpMessages();
        if (Connect(false)) {
            m_found = 1;
            return;
        }
    }
}

bool KORADevice::GetDirectory() {
    if (!EnsureConnected(true)) return false;
    if (!SendText("d")) {
        ShowWarning("Can't send data to device (getdirectory)");
        return false;
    }
    m_dirCount = 0;
    // One blank entry exists from the start so that lines ahead of the first '#' have a place to
    // go. The first '#' reuses it and later ones append, so after two headers index is 1 and
    // m_dirCount is 2. Without any '#', the resize at the end removes it.
    m_dir.assign(1, DirEntry{});
    m_dirFailure.clear();
    std::size_t index = 0;
    bool first = true;
    bool limitShown = false;
    int lineCount = 0;
    int linesRead = 0;
    std::string lastLine;
    char line[260];
    for (;;) {
        if (!ReadLine(line, sizeof line, -1)) {
            if (limitShown) return true; // the first 100 entries stand
            m_dir.resize(std::size_t(m_dirCount));
            const std::string partial = line;
            // The 260-byte buffer takes 258 characters of text; a failed read that filled it is
            // reported as an overlong line, not as silence.
            if (partial.size() >= sizeof line - 2)
                m_dirFailure = "a directory line was longer than " + std::to_string(sizeof line - 2) +
                               " characters: '" + printable(partial) + "'";
            else if (linesRead == 0 && partial.empty())
                m_dirFailure = "the instrument did not answer the directory request";
            else
                m_dirFailure = "the directory stopped after " + std::to_string(linesRead) +
                               (linesRead == 1 ? " line" : " lines") +
                               " without its end mark DONE; the last line was '" +
                               printable(partial.empty() ? lastLine : partial) + "'";
            return false;
        }
        const std::string text = line;
        ++linesRead;
        lastLine = text;
        if (text.empty()) continue;
        if (lower(text) == "done") break;
        if (limitShown) continue; // read on to "DONE" so nothing is left for the next command
        if (text[0] == '#') {
            if (m_dirCount == kMaxDirEntries) {
                ShowWarning("Directory limit of %d exceeded", kMaxDirEntries);
                limitShown = true;
                continue;
            }
            ++m_dirCount;
            if (first)
                first = false;
            else {
                ++index;
                m_dir.emplace_back();
            }
            // "#012" gives 12; without digits after the '#', atoi gives 0.
            m_dir[index].number = std::atoi(text.c_str() + 1);
            lineCount = 0;
            continue;
        }
        ++lineCount;
        DirEntry& e = m_dir[index];
        // The date line is "mm/dd/yy ...". A type text such as "V1/V2 STATIC LTC" also has '/' as
        // its third character; it must not overwrite the date, so the month has to be digits.
        if (text.size() > 2 && text[2] == '/' && std::isdigit(static_cast<unsigned char>(text[0])) &&
            std::isdigit(static_cast<unsigned char>(text[1])))
            e.date = cut(text);
        // The type has no key and is known by position: the second non-empty line after the '#'.
        // On HPZ models this line isn't taken as a type.
        if (lineCount == 2 && !m_isHPZ) e.type = cut(text);
        // The first '=' splits the line, so "Company=A=B" gives the value "A=B". The key must
        // match exactly apart from case.
        const std::size_t eq = text.find('=');
        if (eq != std::string::npos) {
            const std::string key = lower(text.substr(0, eq));
            const std::string value = cut(text.substr(eq + 1));
            if (key == "company")
                e.company = value;
            else if (key == "station")
                e.station = value;
            else if (key == "circuit")
                e.circuit = value;
        }
    }
    m_dir.resize(std::size_t(m_dirCount));
    return true;
}

bool KORADevice::LoadTest(int number) {
    if (!EnsureConnected(true)) return false;
    char command[24];
    // At least three digits: 7 becomes "L007", 1234 becomes "L1234".
    std::snprintf(command, sizeof command, "L%03d", number);
    if (!SendText(command)) {
        ShowWarning("Can't send data to device (loadtest)");
        return false;
    }
    char reply[260];
    if (!ReadLine(reply, sizeof reply, 30000)) {
        ShowWarning("Can't read data from device (loadtest)");
        return false;
    }
    // A reply containing "not" in any case counts as a refusal; other replies count as success.
    const std::string text = lower(reply);
    if (contains(text, "not")) {
        ShowWarning("Can't load test %d, %s", number, text.c_str());
        return false;
    }
    return true;
}

// On USB the result is true before anything has been sent, so a failed send shows up only in the
// following read. A second text before that read replaces the first.
bool KORADevice::SendText(const std::string& text) {
    if (UsingUsb()) {
        m_hid.SetCommand(text);
        return true;
    }
    if (!m_serial.Write(text.data(), unsigned(text.size()))) {
        ShowWarning("Can't send data to device");
        return false;
    }
    return true;
}

// Sends at once on both links, past any command held for USB. A negative length counts as 0.
bool KORADevice::SendBytes(const void* data, int length) {
    const std::size_t n = length > 0 ? std::size_t(length) : 0;
    if (UsingUsb()) {
        if (!m_hid.Write(data, n)) {
            if (!m_hid.m_abort) ShowWarning("Can't send data to device");
            return false;
        }
        return true;
    }
    if (!m_serial.Write(data, unsigned(n))) {
        ShowWarning("Can't send data to device");
        return false;
    }
    return true;
}

void KORADevice::SendEscape() {
    const uint8_t escape = 27;
    SendBytes(&escape, 1);
}

bool KORADevice::ReadLine(char* buffer, int size, int limitMs) {
    if (UsingUsb()) {
        // Clearing the flag here means Abort affects a read in progress, not one that starts
        // later.
        m_hid.m_abort = 0;
        return m_hid.ReadLine(buffer, size, limitMs);
    }
    m_serial.m_abort = 0;
    return m_serial.ReadLine(buffer, size, limitMs < 0 ? m_serial.m_defaultLimitMs : unsigned(limitMs));
}

bool KORADevice::SendCommand(const std::string& command) {
    if (command.empty()) return true;
    if (UsingUsb()) {
        static const char kImmediate[] = {'Y', 'T', 'U', 'D', 'O', 'G', 27};
        // Only a lone byte from the list goes out at once: "T" does, "T1" and "t" are held. The
        // array has no terminator, so sizeof is exactly the number of commands.
        if (command.size() == 1 && std::memchr(kImmediate, command[0], sizeof kImmediate))
            return SendBytes(command.data(), 1);
        return SendText(command);
    }
    return SendBytes(command.data(), int(command.size()));
}

bool KORADevice::SetDegaussCurrent(int index) {
    // The leading :: reaches the free function, as the plain name would find this member.
    return ::SetDegaussCurrent(*this, index);
}

void KORADevice::Abort() {
    if (UsingUsb())
        m_hid.m_abort = 1;
    else
        m_serial.m_abort = 1;
}
