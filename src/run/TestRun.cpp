/*
 * Runs a worker thread that repeats WorkerPass until told to stop, and gives the owner the shared
 * stop sequence and display texts. Owner and worker meet at two locks: m_lock for the run state
 * and the instrument, m_displayLock for the texts. Changed texts are written under m_displayLock
 * first and announced through runRefresh after it is released, because that mutex is not recursive
 * and a listener calling Display() inside it would block.
 */
#include "TestRun.h"

#include "CommandSet.h"
#include "Messages.h"
#include "TextUtil.h"

#include <chrono>

bool Contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

TestRun::TestRun(KORADevice& device, RunClock& clock, RunListener& listener)
    : m_device(device), m_clock(clock), m_listener(listener) {}

TestRun::~TestRun() {
    StopWorker();
}

bool TestRun::Open() {
    if (!m_device.EnsureConnected(true)) return false;
    if (!AcceptsModel()) {
        ShowWarning("%s", WrongModelText());
        return false;
    }
    SetStatus(kPressStart);
    return true;
}

void TestRun::StartWorker() {
    // A thread stays joinable until StopWorker joins it, so a second call does nothing, even if
    // the loop has already ended.
    if (m_worker.joinable()) return;
    m_stopWorker = 0;
    m_workerDone = 0;
    m_worker = std::thread([this] { workerLoop(); });
}

void TestRun::workerLoop() {
    while (!m_stopWorker)
        WorkerPass();
    m_workerDone = 1;
}

void TestRun::StopWorker() {
    m_stopWorker = 1;
    if (m_worker.joinable()) m_worker.join();
}

bool TestRun::LockForWorker() {
    // The owner may hold the lock for seconds (a three-phase capture with its questions).
    while (!m_lock.try_lock_for(std::chrono::milliseconds(50)))
        if (m_stopWorker) return false;
    return true;
}

void TestRun::StopInstrument() {
    StopTest(m_device);
}

void TestRun::StopRun() {
    {
        std::lock_guard<std::recursive_timed_mutex> guard(m_lock);
        if (m_running) StopInstrument();
        m_started = 0;
        m_running = 0;
    }
    // Zero means no run: ShowElapsed then returns early, and the last elapsed text stays in its
    // pane.
    m_runStartTick = 0;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_display.status.clear();
        m_display.current.clear();
        m_display.values = {};
        m_display.inverted = {};
        m_display.flashing = {};
    }
    m_listener.runRefresh();
}

RunDisplay TestRun::Display() const {
    std::lock_guard<std::mutex> guard(m_displayLock);
    return m_display;
}

void TestRun::SetStatus(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_displayLock);
    m_display.status = text;
}

void TestRun::SetBlinkText(const std::string& text, bool alsoStatus) {
    std::lock_guard<std::mutex> guard(m_displayLock);
    m_blinkText = text;
    if (alsoStatus) m_display.status = text;
}

void TestRun::ShowElapsed() {
    // One copy serves both the test and the subtraction, since StopRun may zero the tick in
    // between.
    const int64_t start = m_runStartTick;
    if (start == 0) return;
    const int64_t ms = m_clock.nowMs() - start;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        m_display.elapsed = FormatElapsed(ms > 0 ? ms / 1000 : 0);
    }
    m_listener.runRefresh();
}

void TestRun::BlinkStatus(bool steady) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_displayLock);
        if (steady || m_blinkText.empty()) return;
        const int64_t now = m_clock.nowMs();
        // The first pass only starts the timer. Armed at 0 ms, passes at 2000 and 4000 ms write
        // the text, then clear it.
        if (!m_blinkArmed) {
            m_blinkArmed = true;
            m_blinkShow = true;
            m_blinkChangeTick = now;
        } else if (now - m_blinkChangeTick >= kBlinkMs) {
            if (m_blinkShow)
                m_display.status = m_blinkText;
            else
                m_display.status.clear();
            m_blinkShow = !m_blinkShow;
            m_blinkChangeTick = now;
            changed = true;
        }
    }
    if (changed) m_listener.runRefresh();
}

void TestRun::DrainLines() {
    char line[128];
    while (m_device.ReadLine(line, sizeof line, kDrainLimitMs)) {
    }
}

void TestRun::AnswerSure(const std::string& reply) {
    if (Contains(reply, "SURE?")) m_device.SendBytes("Y", 1);
}

void TestRun::RestOfRead(int64_t startTick, int limitMs) {
    const int64_t spent = m_clock.nowMs() - startTick;
    // With a limit of 100 ms and 30 spent, 70 are slept; a negative span sleeps not at all.
    if (spent >= 0 && spent < limitMs) m_clock.sleepMs(int(limitMs - spent));
}
