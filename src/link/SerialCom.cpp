/*
 * Drives a tty through a non-blocking descriptor, with poll doing the waiting. Write, Read,
 * ReadLine and ReadAvailable open the port on demand, so a caller need not call Open first, and
 * they share m_fd, which is -1 while closed. The two receive loops work alike: check the time
 * limit, pump the user interface, check the abort flag, then poll for one slice. ReadLine is built
 * on Read, one byte at a time. Port enumeration is static and touches no open port.
 */
#include "SerialCom.h"

#include "Messages.h"
#include "Pump.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "LineReader.h"

namespace {
using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds; callers that test with > therefore stop a 3000 ms limit at
// 3001.
long long elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// 0 marks a rate outside the table, including a baud of 0 (not yet known). Open refuses it,
// because as a terminal speed zero asks for a hang-up.
speed_t speedOf(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return 0;
    }
}

// "ttyUSB10" after "ttyUSB9", "ttyS2" before "ttyS10".
bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit((unsigned char)a[i]) && std::isdigit((unsigned char)b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit((unsigned char)a[ie]))
                ++ie;
            while (je < b.size() && std::isdigit((unsigned char)b[je]))
                ++je;
            const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // Without leading zeros the longer run of digits is the larger number, so no
            // conversion can overflow: 9 sorts before 10 because 1 digit is fewer than 2, and 007
            // equals 7.
            const std::size_t za = na.find_first_not_of('0'), zb = nb.find_first_not_of('0');
            const std::string ta = za == std::string::npos ? "" : na.substr(za);
            const std::string tb = zb == std::string::npos ? "" : nb.substr(zb);
            if (ta.size() != tb.size()) return ta.size() < tb.size();
            if (ta != tb) return ta < tb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name is used up; the one with less left sorts first, so "ttyS" comes before
    // "ttyS1".
    return a.size() - i < b.size() - j;
}

bool isCharDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A serial-core port whose UART type is 0 (unknown) is a placeholder, not a port.
bool isPlaceholderUart(const std::string& sysDir) {
    // If the type file is missing or holds no number, the extraction fails and the port is not
    // treated as a placeholder.
    std::ifstream type(sysDir + "/type");
    int value = -1;
    return type >> value && value == 0;
}
} // namespace

CSerialCom::~CSerialCom() {
    Close();
}

bool CSerialCom::Open(bool report) {
    // An open port is kept as it is, so a new m_device or m_baud takes effect only after Close.
    if (m_fd >= 0) return true;
    // O_NONBLOCK keeps the open from waiting for a carrier and makes a full output queue answer
    // EAGAIN, which Write relies on. O_NOCTTY keeps the tty from becoming the process's
    // controlling terminal.
    const int fd = ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (report) ShowWarning("Can't open com port for device %s error=%d", m_device.c_str(), errno);
        return false;
    }
    // ENOTTY means the device has no exclusive mode, which is tolerated here; tcgetattr below
    // still rejects what is not a terminal.
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        if (report) ShowWarning("Can't open com port for device %s error=%d", m_device.c_str(), errno);
        ::close(fd);
        return false;
    }
    termios tio{};
    const speed_t speed = speedOf(m_baud);
    if (::tcgetattr(fd, &tio) != 0 || speed == 0) {
        if (report) ShowWarning("Can't initialize com port");
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD
    // enables the receiver.
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with what is queued, leaving the time limits to poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        if (report) ShowWarning("Can't initialize com settings");
        ::close(fd);
        return false;
    }
    // Set only after all settings were accepted, so a non-negative m_fd means a configured port;
    // the failure paths above close fd themselves.
    m_fd = fd;
    return true;
}

bool CSerialCom::Close() {
    if (m_fd >= 0) {
        // The exclusive mark stays on the tty while anyone else holds it open: clear it so that
        // the next open (ours at another rate, or another program) is not refused.
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
    return true;
}

bool CSerialCom::Write(const void* data, unsigned length) {
    // The flush that follows happens once, before the first piece, so a late answer to an earlier
    // command is not taken for the answer to this one.
    if (!Open(true)) return false;
    ::tcflush(m_fd, TCIFLUSH);
    const auto* bytes = static_cast<const uint8_t*>(data);
    unsigned done = 0;
    while (done < length) {
        const unsigned chunk = std::min<unsigned>(kWriteChunk, length - done);
        // Each piece has 200 ms plus 10 ms per byte to leave, as the port's write time-outs allow.
        const auto start = Clock::now();
        // A full piece of 128 bytes gets 1480 ms. A write of 300 bytes goes as 128, 128 and 44,
        // the last with 640 ms.
        const long long limit = 200 + 10LL * chunk;
        unsigned sent = 0;
        while (sent < chunk) {
            const ssize_t n = ::write(m_fd, bytes + done + sent, chunk - sent);
            if (n > 0) {
                sent += unsigned(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return false;
            // Reached when the output queue took nothing; the time left covers the whole piece and
            // does not restart after partial progress.
            const long long left = limit - elapsedMs(start);
            if (left <= 0) return false;
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, int(std::min<long long>(left, kPumpSliceMs))) < 0 && errno != EINTR)
                return false;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        }
        done += chunk;
    }
    return true;
}

CSerialCom::Wait CSerialCom::waitReadable(int sliceMs) {
    pollfd p{m_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, std::max(0, sliceMs));
    // An interrupted poll counts as idle, so the caller goes round again and rechecks its clock
    // and abort flag.
    if (r < 0) return errno == EINTR ? Wait::Idle : Wait::Failed;
    if (r == 0) return Wait::Idle;
    // Tested before any hang-up, so that bytes which arrived before the line dropped are still
    // delivered.
    if (p.revents & POLLIN) return Wait::Ready;
    // Hang-up or error without data: the line is gone; a read reports it.
    return Wait::Failed;
}

bool CSerialCom::Read(void* buffer, unsigned count, unsigned limitMs) {
    if (!Open(true)) return false;
    if (limitMs == unsigned(-1)) limitMs = m_defaultLimitMs;
    auto* out = static_cast<uint8_t*>(buffer);
    unsigned got = 0;
    const auto start = Clock::now();
    while (got < count) {
        const long long elapsed = elapsedMs(start);
        if (elapsed > limitMs) return false;
        PumpMessages();
        // Checked right after the pump, because an event handled there may have set the flag;
        // later would cost another slice of waiting.
        if (m_abort) return false;
        // The extra millisecond matches the > test above: at 2950 of 3000 ms the slice is 51 ms,
        // so the last wait passes the limit instead of spinning on zero-length polls.
        const long long left = (long long)limitMs + 1 - elapsed;
        const Wait w = waitReadable(int(std::min<long long>(left, kPumpSliceMs)));
        if (w == Wait::Idle) continue;
        // Poll has just reported input or a failure, so 0 bytes here means the line is gone, not
        // that nothing has come yet.
        const ssize_t n = ::read(m_fd, out + got, count - got);
        if (n > 0)
            got += unsigned(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
    return true;
}

bool CSerialCom::ReadLine(char* buffer, int size, unsigned limitMs) {
    if (!Open(true)) {
        if (buffer && size > 0) buffer[0] = 0;
        return false;
    }
    // Fetching single bytes leaves whatever follows the line in the driver's queue for the next
    // call.
    return ReadLineWith(
        buffer, size, [&](uint8_t& byte) { return Read(&byte, 1, limitMs); },
        [&] {
            // The result of this read is ignored because the line is already complete: a reply
            // ending in a bare CR still succeeds, after waiting out m_defaultLimitMs.
            if (m_skipAfterCR) {
                uint8_t lf = 0;
                Read(&lf, 1, m_defaultLimitMs);
            }
        });
}

bool CSerialCom::ReadAvailable(void* buffer, unsigned& count, std::size_t room) {
    count = 0;
    if (!Open(true)) return false;
    const std::size_t wanted = std::min(room, kBulkChunk);
    // Must return before the loop, since a read of length 0 gives 0, which below means a lost
    // line.
    if (wanted == 0) return true;
    const auto start = Clock::now();
    for (;;) {
        const long long elapsed = elapsedMs(start);
        // Silence is not an error: the result is true with count 0, so callers must look at count
        // as well.
        if (elapsed > m_bulkWindowMs) return true;
        PumpMessages();
        if (m_abort) return false;
        const long long left = (long long)m_bulkWindowMs + 1 - elapsed;
        const Wait w = waitReadable(int(std::min<long long>(left, kPumpSliceMs)));
        if (w == Wait::Idle) continue;
        const ssize_t n = ::read(m_fd, buffer, wanted);
        if (n > 0) {
            count = unsigned(n);
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
}

bool CSerialCom::EnumerateComPorts(std::vector<std::string>& list, const std::string& extraPorts,
                                   const std::string& sysDir, const std::string& devDir) {
    list.clear();
    std::vector<std::string> found;
    // A sysDir that can't be opened leaves the scan empty; the extra paths are still added and the
    // result is still true.
    if (DIR* dir = ::opendir(sysDir.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            const std::string sys = sysDir + "/" + name;
            const bool usbOrAcm = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
            char target[512];
            // Only the link's existence matters. readlink adds no NUL, so target must not be used
            // as a string.
            const bool hasDriver = ::readlink((sys + "/device/driver").c_str(), target, sizeof target) > 0;
            if (!usbOrAcm && (!hasDriver || isPlaceholderUart(sys))) continue;
            const std::string dev = devDir + "/" + name;
            if (isCharDevice(dev)) found.push_back(dev);
        }
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end(), naturalLess);
    list = found;
    std::size_t pos = 0;
    // The <= lets a final empty piece through, which is then dropped: "/dev/a; /dev/b;" gives
    // "/dev/a", "/dev/b" and one empty piece.
    while (pos <= extraPorts.size()) {
        std::size_t end = extraPorts.find(';', pos);
        if (end == std::string::npos) end = extraPorts.size();
        std::string path = extraPorts.substr(pos, end - pos);
        while (!path.empty() && std::isspace((unsigned char)path.back()))
            path.pop_back();
        while (!path.empty() && std::isspace((unsigned char)path.front()))
            path.erase(path.begin());
        // Extra paths keep their given order and are not checked for existence, so a wrong one
        // shows up when it is opened.
        if (!path.empty() && std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
        pos = end + 1;
    }
    return true;
}
