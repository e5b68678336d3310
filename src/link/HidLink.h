#pragma once
// CHidLink: the instrument on USB, carrying the command texts and replies in HID reports.
// Byte 0 of every report is the report number (0). Output reports carry at most 60 payload
// bytes and are sent with the device's full output length, zero-filled; the payload of an input
// report ends where its zero filling begins. A command that expects a reply is held
// (SetCommand) and written only once the read for its reply has been armed.
#include "HidDevice.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CHidLink {
public:
    static constexpr int kMaxInputReport = 8192;
    static constexpr int kMaxOutputReport = 256;
    static constexpr int kMaxPayload = 60;
    static constexpr int kProductRange = 15;
    static constexpr int kDefaultLimitMs = 8000;
    static constexpr int kBlockWaitMs = 4000;
    static constexpr std::size_t kBlockChunk = 8192;

    // The backend is used for every open; nullptr means no USB devices at all.
    explicit CHidLink(std::unique_ptr<HidBackend> backend = nullptr);
    ~CHidLink();
    CHidLink(const CHidLink&) = delete;
    CHidLink& operator=(const CHidLink&) = delete;

    void SetBackend(std::unique_ptr<HidBackend> backend);
    HidBackend* Backend() const { return m_backend.get(); }
    // The instrument: this vendor and one of 15 product numbers from productBase.
    void SetIdentity(int vendorId, int productBase);

    bool Open();
    void Close();
    bool IsOpen() const { return m_open; }
    void ResetReadState();
    void SetCommand(const std::string& text) { m_pending = text; }
    const std::string& PendingCommand() const { return m_pending; }
    bool Write(const void* data, std::size_t length);
    // One payload byte; limitMs counts down in 100 ms steps (-1: m_defaultLimitMs, 8000 ms).
    bool ReadByte(uint8_t& byte, int limitMs);
    bool ReadLine(char* buffer, int size, int limitMs);
    // Bulk data: up to min(8192, room) bytes into buffer, which lies `total` bytes into the
    // transfer; stops right after the CR LF "DONE" CR LF end mark. False only when the link fails
    // to open; a silence of 4000 ms closes the link and returns the bytes so far.
    bool ReadBlock(uint8_t* buffer, std::size_t& count, std::size_t& total, std::size_t room = kBlockChunk);

    std::atomic<int> m_abort{0};
    // The default per-byte limit and the bulk silence (tests shorten them to avoid long waits).
    int m_defaultLimitMs = kDefaultLimitMs;
    int m_blockWaitMs = kBlockWaitMs;
    // Input and output report lengths of the open device (report-number byte included).
    int m_inputLength = 0;
    int m_outputLength = 0;

private:
    enum class Start { Done, Waiting, Failed };
    Start startReport();
    void finishReport(bool wholeReport);

    std::unique_ptr<HidBackend> m_backend;
    std::unique_ptr<HidDevice> m_device;
    int m_vendorId = 0;
    int m_productBase = 0;
    bool m_open = false;
    bool m_armed = false;
    int m_readLeft = 0;
    int m_readPos = 0;
    std::array<uint8_t, kMaxInputReport> m_report{};
    std::string m_pending;
};
