/*
 * Cuts the instrument's output into fixed-length input reports and passes checked output reports
 * back to it. Opening a handle registers callbacks through which the instrument fills the handle's
 * queue; startRead arms a read, and waitRead ticks the instrument until a report can be handed
 * out, which disarms it again. A handle's mutex guards its queue, bulk carry and armed flag, and
 * is not held during calls into the instrument. The backend's entries share the instrument and an
 * atomic plugged flag with the handles opened from them, so unplugging reaches them all.
 */
#include "SimHid.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
constexpr int kMaxOutputPayload = 60;
// Eight bytes long, the length that enqueue compares at the end of the carry; a change here must
// change the 8s there.
const char kEndMark[] = "\r\nDONE\r\n";
} // namespace

SimHidDevice::SimHidDevice(std::shared_ptr<SimInstrument> instrument, SimHidOptions options,
                           std::shared_ptr<std::atomic<int>> plugged)
    : m_instrument(std::move(instrument)), m_options(std::move(options)),
      m_plugged(plugged ? std::move(plugged) : std::make_shared<std::atomic<int>>(1)) {
    // A length of 2 leaves one payload byte after the report number. With 1 the payload would be 0
    // and the cutting loops in enqueue would not advance.
    m_options.inputReportLength = std::max(2, m_options.inputReportLength);
    m_options.outputReportLength = std::max(2, m_options.outputReportLength);
    // The callbacks capture this, so the destructor must withdraw them. Passing this as the last
    // argument identifies the handle to clearOutput.
    if (m_instrument)
        m_instrument->setOutput(
            {[this](const std::string& bytes, SimChunkKind kind) { enqueue(bytes, kind); },
             [this] { unplug(); }},
            this);
}

SimHidDevice::~SimHidDevice() {
    if (m_instrument) m_instrument->clearOutput(this);
    // Null for a device constructed directly; SimHidBackend::open sets it and counts the handle.
    if (m_openCount) m_openCount->fetch_sub(1);
}

bool SimHidDevice::isUnplugged() const {
    return m_plugged->load() == 0;
}

int SimHidDevice::queuedReports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_reports.size());
}

// The flag is cleared before the lock is taken: a waiter that holds the mutex either sees 0 or is
// already waiting when the notification comes.
void SimHidDevice::unplug() {
    m_plugged->store(0);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_arrived.notify_all();
}

// Called by the instrument (under its lock): cut output into input reports.
void SimHidDevice::enqueue(const std::string& bytes, SimChunkKind kind) {
    const std::size_t payload = static_cast<std::size_t>(m_options.inputReportLength - 1);
    auto report = [&](const char* data, std::size_t n) {
        // The zero filling supplies both the report number in byte 0 and the padding after a short
        // payload. Callers must hold the mutex, as this appends to the queue.
        std::vector<uint8_t> r(static_cast<std::size_t>(m_options.inputReportLength), 0);
        std::memcpy(r.data() + 1, data, n);
        m_reports.push_back(std::move(r));
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    if (kind == SimChunkKind::Bulk || kind == SimChunkKind::BulkEnd) {
        // Bulk data fill whole reports; only the last one is zero-filled after the data.
        m_bulkCarry += bytes;
        std::size_t at = 0;
        // With 65-byte reports the payload is 64: a carry of 10 bytes plus 150 new ones gives two
        // full reports and leaves 32 bytes for the next call.
        while (m_bulkCarry.size() - at >= payload) {
            report(m_bulkCarry.data() + at, payload);
            at += payload;
        }
        m_bulkCarry.erase(0, at);
        const bool ended =
            m_bulkCarry.size() >= 8 && m_bulkCarry.compare(m_bulkCarry.size() - 8, 8, kEndMark) == 0;
        // The rest goes out either because the chunk is marked as the last or because the carry
        // ends in the end mark. An empty carry adds no report, so data that exactly fill their
        // reports are not followed by a blank one.
        if (!m_bulkCarry.empty() && (kind == SimChunkKind::BulkEnd || ended)) {
            report(m_bulkCarry.data(), m_bulkCarry.size());
            m_bulkCarry.clear();
        }
    } else {
        // A line goes out in its own reports; its payload ends where the zero filling begins.
        for (std::size_t at = 0; at < bytes.size(); at += payload)
            report(bytes.data() + at, std::min(payload, bytes.size() - at));
    }
    m_arrived.notify_all();
}

bool SimHidDevice::writeReport(const uint8_t* report, std::size_t length) {
    if (isUnplugged()) return false;
    auto refuse = [&](const std::string& why) {
        if (m_instrument) m_instrument->logEvent(SimEvent::Note, "output report refused: " + why);
        return false;
    };
    // Checked before any byte is read, so the scans below stay within the expected length.
    if (length != static_cast<std::size_t>(m_options.outputReportLength))
        return refuse("length " + std::to_string(length) + ", the device's is " +
                      std::to_string(m_options.outputReportLength));
    if (report[0] != 0) return refuse("report number " + std::to_string(report[0]));
    std::size_t n = 1;
    // The payload ends at the first zero, so it cannot contain one. For 0, 'A', 'B', 0... n stops
    // at 3 and the payload is 2 bytes; a non-zero byte after that is refused.
    while (n < length && report[n] != 0)
        ++n;
    const std::size_t payload = n - 1;
    for (std::size_t i = n; i < length; ++i)
        if (report[i] != 0) return refuse("bytes after the zero filling");
    if (payload > kMaxOutputPayload) return refuse(std::to_string(payload) + " payload bytes");
    // Called without the mutex, because the instrument may answer through enqueue, which takes it.
    // An all-zero report is accepted but delivers nothing.
    if (m_instrument && payload > 0) m_instrument->receive(report + 1, payload);
    return true;
}

bool SimHidDevice::startRead() {
    if (isUnplugged()) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
    }
    if (m_instrument) m_instrument->logEvent(SimEvent::ReadArmed, {});
    return true;
}

void SimHidDevice::cancelRead() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only an armed read is cancelled and logged; after waitRead has delivered a report this
        // does nothing. Queued reports stay for the next read.
        if (!m_armed) return;
        m_armed = false;
    }
    if (m_instrument) m_instrument->logEvent(SimEvent::ReadCancelled, {});
}

// Returns 1 with a report, 0 on timeout and -1 when unplugged or not armed. A timeout leaves the
// read armed, so the caller can wait again without another startRead.
int SimHidDevice::waitRead(uint8_t* report, std::size_t length, int timeoutMs) {
    if (isUnplugged()) return -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_armed) return -1; // nothing to wait for: startRead first
    }
    if (!m_instrument) return 0; // a foreign device never answers
    SimClock& clock = *m_instrument->clock();
    // A negative limit counts as 0: the instrument is still ticked and the queue looked at once.
    const int64_t deadline = clock.nowMs() + std::max(0, timeoutMs);
    for (;;) {
        // The instrument's lock is never taken while the device's is held (the instrument calls
        // enqueue under its own lock).
        m_instrument->tick();
        const int64_t due = m_instrument->nextDueMs();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_reports.empty()) {
                const std::vector<uint8_t>& r = m_reports.front();
                std::memset(report, 0, length);
                std::memcpy(report, r.data(), std::min(length, r.size()));
                m_reports.pop_front();
                m_armed = false;
                return 1;
            }
            if (isUnplugged()) return -1;
            const int64_t now = clock.nowMs();
            if (now >= deadline) return 0;
            // Wakes for the next instrument event if it comes before the deadline, and moves at
            // least 1 ms if that event is overdue. At now 100 and deadline 500, due 140 gives 140,
            // due 90 gives 101 and due -1 gives 500.
            const int64_t until = (due >= 0 && due < deadline) ? std::max(due, now + 1) : deadline;
            if (clock.isVirtual()) {
                lock.unlock();
                clock.advance(until - now); // the waited time passes at once
            } else {
                // Waits in slices of at most 50 ms, so the instrument keeps being ticked and a
                // removal by the backend, which clears the flag without notifying, is noticed.
                m_arrived.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(until - now, 50)));
            }
        }
    }
}

// ---- backend

std::string SimHidBackend::addDevice(std::shared_ptr<SimInstrument> instrument, SimHidOptions options) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string path = options.path;
    // Suffixes are added to the requested path, not to the last attempt: "sim-hid-0", then
    // "sim-hid-0-1", then "sim-hid-0-2".
    for (int k = 1; std::any_of(m_entries.begin(), m_entries.end(),
                                [&](const Entry& e) { return e.options.path == path; });
         ++k)
        path = options.path + "-" + std::to_string(k);
    options.path = path;
    m_entries.push_back({std::move(options), std::move(instrument), std::make_shared<std::atomic<int>>(1)});
    return path;
}

std::string SimHidBackend::addForeignDevice(uint16_t vendorId, uint16_t productId, std::string path) {
    SimHidOptions options;
    options.vendorId = vendorId;
    options.productId = productId;
    options.path = path.empty() ? "foreign-hid" : std::move(path);
    return addDevice(nullptr, std::move(options));
}

void SimHidBackend::remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->options.path == path) {
            it->plugged->store(0);
            // Open handles hold their own references to the flag and the instrument, so they
            // outlive the entry. A device added later under this path gets a new flag and does not
            // revive them.
            m_entries.erase(it);
            return;
        }
    }
}

std::vector<HidDeviceInfo> SimHidBackend::enumerate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HidDeviceInfo> list;
    for (const Entry& e : m_entries)
        list.push_back({e.options.path, e.options.vendorId, e.options.productId});
    return list;
}

// A device unplugged through one of its handles is still enumerated but no longer opens. One path
// can be opened several times; each new handle takes over the instrument's output.
std::unique_ptr<HidDevice> SimHidBackend::open(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_entries) {
        if (e.options.path != path || e.plugged->load() == 0) continue;
        auto device = std::make_unique<SimHidDevice>(e.instrument, e.options, e.plugged);
        device->m_openCount = m_openCount;
        m_openCount->fetch_add(1);
        return device;
    }
    return nullptr;
}

int SimHidBackend::openCount() const {
    return m_openCount->load();
}
