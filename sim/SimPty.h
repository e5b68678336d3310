#pragma once
// The instrument on a pseudo-terminal: the serial link as the PC sees it. A background thread
// moves bytes between the master side and the instrument. The instrument understands the PC only
// when the line's settings (made by the PC on the slave; master and slave share one termios) are
// the instrument's own: its baud rate, 8 data bits, no parity, one stop bit. With any other
// framing the bytes are garbled both ways, logged as such and never answered, as a UART set
// differently would do.
#include "SimInstrument.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class SimPty {
public:
    explicit SimPty(std::shared_ptr<SimInstrument> instrument);
    ~SimPty(); // stop()
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    // Opens the pseudo-terminal (raw, 8N1), optionally makes `linkPath` a symbolic link to the
    // slave (replacing an old link there), starts the thread and returns the slave path; empty on
    // failure (error() says why).
    std::string start(const std::string& linkPath = {});
    // Stops the thread, closes the pseudo-terminal and removes the link. Safe to call twice.
    void stop();
    // The link goes away now: the master closes, the PC's reads and writes fail.
    void hangUp();

    std::string slavePath() const;
    std::string error() const;
    bool isRunning() const { return m_running.load(); }
    // Paces output at the wire speed of the baud rate (10 bits a byte), as a real line would.
    void setPaceAtWireSpeed(bool on) { m_pace.store(on); }

private:
    void run();
    void sendFromInstrument(const std::string& bytes);
    void closeAll();

    std::shared_ptr<SimInstrument> m_instrument;
    mutable std::mutex m_mutex; // m_pending, m_error, paths
    std::string m_pending;      // instrument output not yet written to the master
    std::string m_slavePath, m_linkPath, m_error;
    int m_master = -1;
    int m_slaveHold = -1; // the slave, open only while start() sets the line up
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hangUp{false};
    std::atomic<bool> m_pace{false};
};
