#pragma once
// CSerialCom: the byte link to an instrument on a serial port (a tty device path). Raw 8N1, no
// flow control, opened exclusively. Reads block on the descriptor in slices of at most 100 ms and
// pump the user interface between slices; they give up on their time limit or the abort flag.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSerialCom {
public:
    CSerialCom() = default;
    virtual ~CSerialCom();
    CSerialCom(const CSerialCom&) = delete;
    CSerialCom& operator=(const CSerialCom&) = delete;

    static constexpr unsigned kDefaultLimitMs = 3000;
    static constexpr unsigned kBulkWindowMs = 4000;
    static constexpr std::size_t kBulkChunk = 8192;
    static constexpr std::size_t kWriteChunk = 128;

    bool Open(bool report);
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Writes every byte (in 128-byte pieces) after discarding what waits in the receive queue.
    bool Write(const void* data, unsigned length);
    // Exactly count bytes within limitMs from the call's start (unsigned(-1): m_defaultLimitMs).
    bool Read(void* buffer, unsigned count, unsigned limitMs);
    // One line ended by CR; limitMs applies to each byte. Always NUL-terminated.
    bool ReadLine(char* buffer, int size, unsigned limitMs);
    // Waits up to m_bulkWindowMs (4000 ms) for bytes and reads what waits, at most min(8192, room).
    bool ReadAvailable(void* buffer, unsigned& count, std::size_t room = kBulkChunk);

    // Serial ports of this machine: tty devices with a driver behind them, /dev/ttyUSB* and
    // /dev/ttyACM*, naturally sorted, then the extra device paths (';'-separated) not yet listed.
    // sysDir and devDir let a test look at a made-up device tree.
    static bool EnumerateComPorts(std::vector<std::string>& list, const std::string& extraPorts = {},
                                  const std::string& sysDir = "/sys/class/tty",
                                  const std::string& devDir = "/dev");

    int m_port = 1;        // 1-based position in the port list (shown as "COM%d:")
    std::string m_device;  // device path opened by Open
    int m_baud = 19200;    // 0: not yet known
    int m_skipAfterCR = 1; // read and discard the byte after a line's CR
    std::atomic<int> m_abort{0};
    // The default per-read limit and the bulk window (tests shorten them to avoid long waits).
    unsigned m_defaultLimitMs = kDefaultLimitMs;
    unsigned m_bulkWindowMs = kBulkWindowMs;

private:
    enum class Wait { Ready, Idle, Failed };
    // Blocks up to sliceMs for input; Failed when the line went away.
    Wait waitReadable(int sliceMs);
    int m_fd = -1;
};
