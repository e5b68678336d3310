// Link figures, side by side in one run:
//  - retrieve of the largest stored test (2 MiB) over a pseudo-terminal through the session
//    (LoadTest, "r", bulk reception) against a bare reader that only drains the same bytes: the
//    difference is the program's own overhead, to be compared with the 182 s that 2 MiB need on a
//    real 115200 baud line;
//  - processor time while waiting 3 s for a reply that does not come (serial and USB).
#include "CommandSet.h"
#include "KORADevice.h"
#include "Messages.h"
#include "SimHid.h"
#include "SimInstrument.h"
#include "SimPty.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Works out at 20971520 bits / 115200, about 182 s. BM_RetrieveOverheadOfWireTime divides by it,
// so 1.82 s of overhead reads as 1 %.
constexpr double kWireSeconds = 2097152.0 * 10 / 115200; // 2 MiB at 115200 baud, 10 bits a byte

// One simulated instrument behind a pseudo-terminal, shared by the retrieve benchmarks so that
// they fetch the same test over the same path. The constructor picks that test by the bytes it
// would transfer; with equal sizes the first one stays, and with no stored tests the number stays
// 0.
struct Rig {
    Rig() {
        SimOptions o;
        o.model = "KORA-10";
        o.numTests = 10;
        sim = std::make_shared<SimInstrument>(o);
        for (const SimStoredTestInfo& t : sim->storedTests()) {
            const std::size_t size = sim->transferData(t.number).size();
            if (size > largestSize) {
                largestSize = size;
                largest = t.number;
            }
        }
        pty = std::make_unique<SimPty>(sim);
        path = pty->start();
    }
    std::shared_ptr<SimInstrument> sim;
    std::unique_ptr<SimPty> pty;
    std::string path;
    int largest = 0;
    std::size_t largestSize = 0;
};

// Built at the first call, so a run filtered down to the two waiting benchmarks does not make the
// instrument at all.
Rig& rig() {
    static Rig r;
    return r;
}

// The session on the simulator's pty alone, at its known rate.
struct SerialSession {
    explicit SerialSession(const std::string& path) {
        settings.USBEnabled = 0;
        settings.DeviceAutoDetect = 0;
        settings.ExtraSerialPorts = path;
        device.m_ttyClassDir = "/nonexistent";
        device.m_serial.m_baud = 115200;
    }
    // Has to stand before device, whose initialiser takes it. The constructor body fills in these
    // values after device already exists.
    KORASettings settings;
    KORADevice device{settings};
};

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The bare reader: raw port, the selection, "r", and draining until the end mark.
std::size_t bareRetrieve(const std::string& path, int number, std::vector<uint8_t>& buffer) {
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(fd, &tio);
    // Without raw mode the terminal layer would hold input back until a newline, translate line
    // ends and act on control bytes, which binary sample data contains.
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    char select[8];
    // Test 10 gives "L010". The write below sends exactly four bytes, which fits numbers from 0 to
    // 999.
    std::snprintf(select, sizeof select, "L%03d", number);
    // Fills buffer from its start at each call and returns the bytes received, end mark included.
    // It also returns on 4 s of silence, on a read error, or when the buffer is full, since a read
    // of zero bytes gives 0; the caller sees that as a smaller count.
    auto drainUntil = [&](const char* end, std::size_t endSize) {
        std::size_t total = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 4000) <= 0) return total;
            const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
            if (n <= 0) return total;
            total += std::size_t(n);
            // Compares the tail of everything received so far, not of the last read, so a mark
            // split over two reads is still found.
            if (total >= endSize && std::memcmp(buffer.data() + total - endSize, end, endSize) == 0)
                return total;
        }
    };
    ::write(fd, select, 4);
    // The reply to the selection is drained before "r" goes out, so that its bytes are not counted
    // in the total; the next call overwrites them.
    drainUntil("\r\n", 2);
    ::write(fd, "r", 1);
    const std::size_t total = drainUntil(kEndMark, kEndMarkSize);
    ::close(fd);
    return total;
}

// The time covers opening the port, the selection, the transfer and closing. The 4 MiB buffer is
// allocated outside it and leaves room beyond the 2 MiB of data.
void BM_RetrieveLargestBare(benchmark::State& state) {
    Rig& r = rig();
    std::vector<uint8_t> buffer(4 << 20);
    std::size_t got = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        got = bareRetrieve(r.path, r.largest, buffer);
        state.SetIterationTime(seconds(start));
    }
    state.counters["bytes"] = double(got);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(got));
}

void BM_RetrieveLargestSession(benchmark::State& state) {
    Rig& r = rig();
    SerialSession session(r.path);
    KORADevice& device = session.device;
    std::vector<uint8_t> buffer(2097152 + 8);
    BulkResult result;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The steps run in this order and the first failure stops the chain. The break is needed
        // because SkipWithError only marks the run and does not leave the loop.
        if (!device.LoadTest(r.largest) || !device.SendText("r") ||
            !ReceiveBulk(device, buffer.data(), buffer.size(), result)) {
            state.SkipWithError("retrieve failed");
            break;
        }
        state.SetIterationTime(seconds(start));
    }
    // The port stays open between iterations and is released here, since the other retrieve
    // benchmarks use the same pseudo-terminal.
    device.m_serial.Close();
    state.counters["bytes"] = double(result.size);
    state.counters["endMark"] = result.endMark;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(result.size));
}

// User plus system time of the whole process, all its threads included, so a busy helper thread
// shows up as well as the waiting one. The value is a running total: callers take the difference
// of two readings.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Nothing writes to the master side, so the read has to last its full 3 s. Using 0.03 s of
// processor time in that wait would give 1 % of a core.
void BM_WaitForSilentSerialReply(benchmark::State& state) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    // The slave side cannot be opened until the master has been unlocked, so this comes before the
    // port gets its name.
    unlockpt(master);
    CSerialCom port;
    port.m_device = ptsname(master);
    port.m_baud = 115200;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        const auto start = Clock::now();
        char byte = 0;
        benchmark::DoNotOptimize(port.Read(&byte, 1, 3000));
        wall += seconds(start);
        cpu += cpuSeconds() - c0;
        state.SetIterationTime(seconds(start));
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    port.Close();
    ::close(master);
}

void BM_WaitForSilentUsbReply(benchmark::State& state) {
    SimOptions o;
    o.faults.noReply = "*";
    auto sim = std::make_shared<SimInstrument>(o); // real clock: the device blocks for real
    auto backend = std::make_unique<SimHidBackend>();
    backend->addDevice(sim);
    CHidLink link(std::move(backend));
    link.SetIdentity(kSimHidVendorId, kSimHidProductId);
    link.Open();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        // Set before either clock is read, so the figures cover the wait alone.
        link.SetCommand("W");
        const double c0 = cpuSeconds();
        const auto start = Clock::now();
        uint8_t byte = 0;
        benchmark::DoNotOptimize(link.ReadByte(byte, 3000));
        wall += seconds(start);
        cpu += cpuSeconds() - c0;
        state.SetIterationTime(seconds(start));
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
}

// The session's overhead over the bare reader, as a share of the wire time of 2 MiB at 115200.
void BM_RetrieveOverheadOfWireTime(benchmark::State& state) {
    Rig& r = rig();
    std::vector<uint8_t> buffer(4 << 20);
    SerialSession session(r.path);
    KORADevice& device = session.device;
    std::vector<uint8_t> image(2097152 + 8);
    double bare = 0, ours = 0;
    // Both readers take turns within one round, so a change in the machine's load falls on both
    // sums. With means of 0.50 s and 0.59 s the overhead is 0.09 s, about 0.05 % of the wire time.
    for (auto _ : state) {
        auto start = Clock::now();
        bareRetrieve(r.path, r.largest, buffer);
        bare += seconds(start);
        BulkResult result;
        start = Clock::now();
        device.LoadTest(r.largest);
        device.SendText("r");
        ReceiveBulk(device, image.data(), image.size(), result);
        ours += seconds(start);
        // Closed in each round, because the bare reader opens the same pseudo-terminal at the
        // start of the next.
        device.m_serial.Close();
    }
    const double n = double(state.iterations());
    state.counters["bare_s"] = bare / n;
    state.counters["session_s"] = ours / n;
    state.counters["overhead_s"] = (ours - bare) / n;
    state.counters["overhead_pct_of_wire"] = 100.0 * (ours - bare) / n / kWireSeconds;
}
} // namespace

BENCHMARK(BM_RetrieveLargestBare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RetrieveLargestSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// No manual time here: the framework's own figure covers both readers together, and the counters
// carry the comparison.
BENCHMARK(BM_RetrieveOverheadOfWireTime)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WaitForSilentSerialReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WaitForSilentUsbReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // Swallows messages and answers questions with no, so that no output or prompt disturbs a
    // measurement.
    class Quiet : public MessageSink {
        void warning(std::string_view) override {}
        void message(std::string_view) override {}
        bool ask(std::string_view) override { return false; }
    } quiet;
    SetMessageSink(&quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The sink is a local of main, while the static Rig is destroyed after main returns; the
    // pointer must not outlive the object.
    SetMessageSink(nullptr);
    return 0;
}
