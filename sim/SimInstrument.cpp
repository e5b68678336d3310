/*
 * Puts one mutex in front of a SimSession, so that a transport delivering bytes, a thread calling
 * tick() and a test reading the log can share one instrument. The constructor settles the options
 * and the clock first and builds the session from them; the methods below take the lock, then hand
 * over to the session or copy state out of it. The output sink runs under that lock, which is not
 * recursive, so a sink must not call back in. The free functions ahead of the class check model
 * names and parse fault arguments without touching an instrument.
 */
#include "SimInstrument.h"

#include "SimSession.h"

#include <chrono>
#include <cstdlib>

// ---- clocks

static int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A speed of zero or below falls back to real time; otherwise the clock would stand still or run
// backwards and scheduled output would not fall due.
SteadySimClock::SteadySimClock(double speed) : m_speed(speed > 0 ? speed : 1.0), m_startNs(SteadyNs()) {}

int64_t SteadySimClock::nowMs() const {
    // Elapsed nanoseconds are scaled before the cut to whole milliseconds: 2 s at speed 10 is 2e9
    // * 10 / 1e6 = 20000 ms.
    return static_cast<int64_t>(static_cast<double>(SteadyNs() - m_startNs) * m_speed / 1e6);
}

// ---- options

const std::vector<std::string>& SimModels() {
    static const std::vector<std::string> models = {"KORA-10", "KORA-40", "DRX-20", "DRX-203",
                                                    "DRX-403", "HPZ10P",  "HPZ40P", "HPZ10PS2"};
    return models;
}

bool IsKnownSimModel(const std::string& model) {
    for (const std::string& m : SimModels())
        if (m == model) return true;
    return false;
}

// Takes plain digits only, so signs, blanks and an empty text are refused and out keeps its old
// value. Seven digits at most keep the result, up to 9999999, well inside int for atoi.
static bool ParseCount(const std::string& text, int& out) {
    if (text.empty() || text.size() > 7) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::atoi(text.c_str());
    return true;
}

// Line faults may also name "Y": the status lines of a running test.
static bool ValidSelector(const std::string& s, bool lines = false) {
    static const char* const keys[] = {"*", "B", "W", "d", "L", "r",    "R",
                                       "l", "i", "t", "P", "g", "T314", "T"};
    std::size_t start = 0;
    // The bound is <= so that an empty last item is still looked at: for "i," the second round
    // starts at 2, the text's length, finds an empty item and refuses the list. An empty text
    // fails the same way.
    while (start <= s.size()) {
        std::size_t comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        const std::string item = s.substr(start, comma - start);
        bool known = false;
        for (const char* k : keys)
            known = known || item == k;
        if (!known && !(lines && item == "Y")) return false;
        start = comma + 1;
    }
    return true;
}

bool ParseSimFault(const std::string& text, SimFaults& f) {
    const std::size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    const bool hasValue = eq != std::string::npos;
    if (name == "no-reply" || name == "garbage" || name == "refuse") {
        // These three need an explicit selector, unlike long and nul, which fall back to "*", and
        // they do not accept "Y".
        if (!hasValue || value.empty() || !ValidSelector(value)) return false;
        (name == "no-reply" ? f.noReply : name == "garbage" ? f.garbage : f.refuse) = value;
        return true;
    }
    if (name == "slow") return hasValue && ParseCount(value, f.slowByteMs);
    if (name == "long") { // long=N or long=N:CMDS
        // Without a colon the whole value is the count, so "long=300" pads to 300 for "*", while
        // "long=258:d" gives 258 and "d".
        const std::size_t colon = value.find(':');
        const std::string selector = colon == std::string::npos ? "*" : value.substr(colon + 1);
        if (!hasValue || !ParseCount(value.substr(0, colon), f.longLines) || !ValidSelector(selector, true))
            return false;
        f.longFor = selector;
        return true;
    }
    if (name == "nul") { // nul or nul=CMDS
        const std::string selector = hasValue ? value : "*";
        if (!ValidSelector(selector, true)) return false;
        f.nulLines = selector;
        return true;
    }
    if (name == "discharge") return hasValue && ParseCount(value, f.dischargeSec);
    // Zero is refused because in dropRunSec it already means that the link never goes away.
    if (name == "drop-run") return hasValue && ParseCount(value, f.dropRunSec) && f.dropRunSec > 0;
    if (name == "degauss") {
        if (value != "could-not" && value != "timeout") return false;
        f.degaussFailure = value;
        return true;
    }
    // What is left are plain switches: "cut" sets its flag, "cut=1" is refused.
    if (hasValue) return false;
    if (name == "not-loaded")
        f.selectionNotLoaded = true;
    else if (name == "cut")
        f.cutTransfer = true;
    else if (name == "drop")
        f.dropLink = true;
    else if (name == "no-ready")
        f.noReady = true;
    else
        return false;
    return true;
}

// ---- the instrument

SimInstrument::SimInstrument(SimOptions options, std::shared_ptr<SimClock> clock)
    : m_options(std::move(options)), m_clock(clock ? std::move(clock) : std::make_shared<SteadySimClock>()) {
    // The requested name is kept because the next line may replace it, and the note about that can
    // only be logged once the session, which holds the log, exists.
    const std::string asked = m_options.model;
    if (!IsKnownSimModel(asked)) m_options.model = "KORA-10";
    if (m_options.numTests < 0) m_options.numTests = 0;
    m_session = std::make_unique<SimSession>(m_options, *m_clock);
    if (asked != m_options.model)
        m_session->logEvent(SimEvent::Note, "unknown model " + asked + ", a KORA-10 answers");
}

// Defined here, where SimSession is a complete type; the unique_ptr cannot delete a type that is
// only declared.
SimInstrument::~SimInstrument() = default;

void SimInstrument::setOutput(SimOutput output, const void* owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputOwner = owner;
    m_session->setOutput(std::move(output));
}

void SimInstrument::clearOutput(const void* owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // When a new handle took the output before the old one closed, the old owner no longer matches
    // and its late call must leave the new sink in place.
    if (m_outputOwner != owner) return;
    m_outputOwner = nullptr;
    m_session->setOutput({});
}

void SimInstrument::receive(const uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session->receive(data, length);
}

void SimInstrument::tick() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session->tick();
}

int64_t SimInstrument::nextDueMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->nextDueMs();
}

void SimInstrument::logEvent(SimEvent event, std::string bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session->logEvent(event, std::move(bytes));
}

void SimInstrument::setFaults(const SimFaults& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole set, so a fault absent from the argument is switched off.
    m_session->m_faults = faults;
}

SimFaults SimInstrument::faults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->m_faults;
}

std::vector<SimLogEntry> SimInstrument::log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // adding entries.
    return m_session->m_log;
}

static std::string Joined(const std::vector<SimLogEntry>& log, SimEvent event) {
    std::string all;
    for (const SimLogEntry& e : log)
        if (e.event == event) all += e.bytes;
    return all;
}

std::string SimInstrument::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Joined(m_session->m_log, SimEvent::Received);
}

std::string SimInstrument::sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Joined(m_session->m_log, SimEvent::Sent);
}

std::vector<std::string> SimInstrument::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->m_commands;
}

void SimInstrument::clearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both records go under one lock, so log() and commands() start again from the same moment.
    m_session->m_log.clear();
    m_session->m_commands.clear();
}

std::string SimInstrument::versionText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->m_model.versionText();
}

std::vector<SimStoredTestInfo> SimInstrument::storedTests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->m_model.storedTests();
}

std::string SimInstrument::transferData(int number) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->m_model.transferData(number);
}

std::string SimInstrument::dryingLogData() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->m_model.dryingLogData();
}

std::string SimInstrument::lastRunData() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->m_lastRun;
}

int SimInstrument::tapPosition() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->m_tapPosition;
}

bool SimInstrument::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->running();
}

bool SimInstrument::asleep() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sleep is worked out for the clock's present time, not for the last tick().
    return m_session->asleepAt(m_clock->nowMs());
}

bool SimInstrument::discharging() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session->discharging();
}
