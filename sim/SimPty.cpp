#include "SimPty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t SpeedOf(int baud) {
    switch (baud) {
    case 19200:
        return B19200;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

SimPty::SimPty(std::shared_ptr<SimInstrument> instrument) : m_instrument(std::move(instrument)) {}

SimPty::~SimPty() {
    stop();
}

std::string SimPty::slavePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slavePath;
}

std::string SimPty::error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

std::string SimPty::start(const std::string& linkPath) {
    if (m_thread.joinable()) return slavePath();
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = what + ": " + std::strerror(errno);
        closeAll();
        return std::string();
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) return fail("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return fail("grantpt/unlockpt");
    char name[PATH_MAX];
    if (::ptsname_r(m_master, name, sizeof name) != 0) return fail("ptsname");
    // The slave is opened once to make the line raw; the settings stay with the pseudo-terminal.
    // It is not held open afterwards, so the PC's close is a real last close (its exclusive mode
    // ends there) and the master sees a hang-up while no port is open.
    m_slaveHold = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slaveHold < 0) return fail(std::string("open ") + name);
    termios tio{};
    if (::tcgetattr(m_slaveHold, &tio) != 0) return fail("tcgetattr");
    const speed_t speed = cfgetospeed(&tio); // a fresh pseudo-terminal's rate, matching no instrument
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(m_slaveHold, TCSANOW, &tio) != 0) return fail("tcsetattr");
    CloseFd(m_slaveHold);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    if (::pipe(m_wake) != 0) return fail("pipe");
    ::fcntl(m_wake[0], F_SETFL, O_NONBLOCK);
    ::fcntl(m_wake[1], F_SETFL, O_NONBLOCK);
    if (!linkPath.empty()) {
        struct stat st {};
        if (::lstat(linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                errno = EEXIST;
                return fail(linkPath + " exists and is not a link");
            }
            ::unlink(linkPath.c_str());
        }
        if (::symlink(name, linkPath.c_str()) != 0) return fail("symlink " + linkPath);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slavePath = name;
        m_linkPath = linkPath;
        m_error.clear();
        m_pending.clear();
    }
    m_stop = false;
    m_hangUp = false;
    m_instrument->setOutput(
        {[this](const std::string& bytes, SimChunkKind) { sendFromInstrument(bytes); }, [this] { hangUp(); }},
        this);
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return name;
}

void SimPty::sendFromInstrument(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending += bytes;
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "w", 1);
}

void SimPty::hangUp() {
    m_hangUp = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "h", 1);
}

void SimPty::run() {
    const speed_t wanted = SpeedOf(m_instrument->options().baud);
    const SimClock& clock = *m_instrument->clock();
    int64_t paceFrom = MonotonicMs();
    double paceBytes = 0; // bytes the wire could still carry
    std::string out;      // taken from m_pending, not yet written
    // The instrument's UART runs at its rate with 8 data bits, no parity and one stop bit; a PC set
    // to anything else hears only framing errors, and the instrument hears nothing it can read.
    // (Linux keeps a pseudo-terminal at 8 data bits without parity whatever is set: there the
    // stop bits and the rate are what a wrong setting shows in.)
    auto lineMatches = [&] {
        termios tio{};
        return ::tcgetattr(m_master, &tio) == 0 && cfgetispeed(&tio) == wanted &&
               cfgetospeed(&tio) == wanted && (tio.c_cflag & CSIZE) == CS8 &&
               !(tio.c_cflag & (PARENB | CSTOPB));
    };
    while (!m_stop.load()) {
        if (m_hangUp.load()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            CloseFd(m_master);
            CloseFd(m_slaveHold);
            m_pending.clear();
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            out += m_pending;
            m_pending.clear();
        }
        int timeout = 200;
        const int64_t due = m_instrument->nextDueMs();
        if (due >= 0) timeout = static_cast<int>(std::clamp<int64_t>(due - clock.nowMs(), 0, 50));
        // Paced, bytes wait for the wire: until the next one may go, poll only for input (a
        // writable pseudo-terminal would wake the poll at once, again and again).
        bool wireBusy = false;
        if (!out.empty() && m_pace.load()) {
            const double perMs = m_instrument->options().baud / 10.0 / 1000.0;
            const double ready = paceBytes + static_cast<double>(MonotonicMs() - paceFrom) * perMs;
            wireBusy = ready < 1.0;
            const int untilNext = wireBusy ? static_cast<int>(std::ceil((1.0 - ready) / perMs)) : 10;
            timeout = std::min(timeout, std::max(1, untilNext));
        }
        const bool wantOut = !out.empty() && !wireBusy;
        pollfd fds[2] = {{m_master, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0},
                         {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        const bool portClosed = (fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN);
        if (portClosed) // no port open on the slave: wait on the wake pipe alone, in short slices
            ::poll(&fds[1], 1, std::min(timeout, 20));
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            uint8_t buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                if (lineMatches())
                    m_instrument->receive(buf, static_cast<std::size_t>(n));
                else // a UART at another rate sees framing errors, not bytes
                    m_instrument->logEvent(SimEvent::Garbled, std::string(reinterpret_cast<char*>(buf), n));
            }
        }
        m_instrument->tick();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            out += m_pending;
            m_pending.clear();
        }
        if (!out.empty() && portClosed) { // nobody listens: the bytes are lost, as on a real line
            m_instrument->logEvent(SimEvent::Note, "port closed, not delivered: " + out);
            out.clear();
        }
        if (!out.empty()) {
            if (!lineMatches()) { // the PC listens at another rate: nothing it could read arrives
                m_instrument->logEvent(SimEvent::Garbled, out);
                out.clear();
                continue;
            }
            std::size_t allowed = out.size();
            if (m_pace.load()) {
                const int64_t now = MonotonicMs();
                paceBytes = std::min(
                    paceBytes + (now - paceFrom) * (m_instrument->options().baud / 10.0) / 1000.0, 4096.0);
                paceFrom = now;
                allowed = std::min<std::size_t>(allowed, static_cast<std::size_t>(paceBytes));
            }
            if (allowed > 0) {
                const ssize_t w = ::write(m_master, out.data(), allowed);
                if (w > 0) {
                    out.erase(0, static_cast<std::size_t>(w));
                    paceBytes -= static_cast<double>(w);
                }
            }
        } else {
            paceFrom = MonotonicMs();
            paceBytes = 0;
        }
    }
    m_running = false;
}

void SimPty::closeAll() {
    CloseFd(m_master);
    CloseFd(m_slaveHold);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

void SimPty::stop() {
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wake[1] >= 0) (void)!::write(m_wake[1], "s", 1);
    }
    if (m_thread.joinable()) m_thread.join();
    m_instrument->clearOutput(this);
    std::lock_guard<std::mutex> lock(m_mutex);
    closeAll();
    if (!m_linkPath.empty()) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_slavePath)
            ::unlink(m_linkPath.c_str());
        m_linkPath.clear();
    }
    m_running = false;
}
