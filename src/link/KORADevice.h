#pragma once
// KORADevice: the one instrument session. It wakes the instrument, detects the serial baud rate,
// identifies the model, searches USB and the serial ports for it when asked, reads the directory
// of stored tests and selects one for transfer. The send and read primitives go to the serial
// port or the USB link as the USBEnabled setting says at each call.
#include "HidLink.h"
#include "SerialCom.h"
#include "Settings.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct DirEntry {
    int number = 0;
    std::string date, company, station, circuit, type; // at most 39 characters each
};

class KORADevice {
public:
    static constexpr int kMaxDirEntries = 100;
    static constexpr int kDirTextMax = 39;

    explicit KORADevice(KORASettings& settings, std::unique_ptr<HidBackend> usb = nullptr);
    virtual ~KORADevice();
    KORADevice(const KORADevice&) = delete;
    KORADevice& operator=(const KORADevice&) = delete;

    bool EnsureConnected(bool report);
    bool Connect(bool report);
    bool GetVersion(std::string& text);
    void ScanPorts();
    bool GetDirectory();
    bool LoadTest(int number);

    bool SendText(const std::string& text);
    bool SendBytes(const void* data, int length);
    void SendEscape();
    // One reply line; limitMs -1 is the link's default (3000 ms serial, 8000 ms USB).
    bool ReadLine(char* buffer, int size, int limitMs);
    // A command as its link carries it: on USB the single bytes Y T U D O G and escape leave at
    // once and every other command waits for the next read; on serial all leave now.
    bool SendCommand(const std::string& command);
    bool SetDegaussCurrent(int index);

    bool UsingUsb() const { return m_settings.USBEnabled != 0; }
    // Raises the abort flag of the link in use (Abort and Stop buttons).
    void Abort();
    // The serial device the ComPort setting names (empty when the index is outside the list).
    std::string SerialDevicePath(std::vector<std::string>* ports = nullptr) const;

    // The main window's title with the connected instrument appended, once.
    static std::string AppendBanner(const std::string& title, const std::string& version);

    // ---- hooks for the user interface (all optional)
    // Shows the device-search dialog, which runs ScanPorts; without it the search runs directly.
    std::function<void(KORADevice&)> m_searchUi;
    // Stores the settings after a search found the instrument.
    std::function<void()> m_saveSettings;
    // Called with the version text after every successful identification (the title banner).
    std::function<void(const std::string&)> m_onVersion;

    KORASettings& m_settings;
    CSerialCom m_serial;
    CHidLink m_hid;
    std::string m_portName; // the link the search is trying ("USB" or a device path)
    std::string m_version;  // the last version text read
    // Where the machine's serial ports are listed (a test points these at a made-up tree).
    std::string m_ttyClassDir = "/sys/class/tty";
    std::string m_devDir = "/dev";

    int m_dirCount = 0;
    std::vector<DirEntry> m_dir; // m_dirCount entries
    // Why the last GetDirectory failed while reading the reply (empty otherwise): no reply, a line
    // too long for the buffer, or no "DONE" after the last line read (shown escaped).
    std::string m_dirFailure;
    int m_isHPZ = 0;
    int m_isKORA = 0;
    int m_is40A = 0;
    int m_isDRX = 0;
    int m_isDRX20 = 0;
    int m_isDRX403 = 0;
    int m_isDRX203 = 0;
    int m_maxCurrent = 40;
    int m_found = 0;
    int m_isHPZ10PS2 = 0;

private:
    bool connectSerial(bool report);
    bool connectUsb();
    bool identify();
    bool failConnect(bool report);
    void applyModel(const std::string& version);
};
