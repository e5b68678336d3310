#pragma once
// What the `kora run` commands share: connecting, the worker's notices queued for the main
// thread, status texts on one line and the --header option.
#include "LinkSession.h"
#include "TestRun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Reaches the instrument and says which it is and where; false (after saying why) when it is not
// there.
inline bool ConnectForRun(Session& s) {
    KORADevice& d = *s.device;
    if (!d.EnsureConnected(true)) {
        explainUsb(s);
        return false;
    }
    std::printf("instrument: %s (%s) on %s\n", d.m_version.c_str(), familyText(d).c_str(),
                s.linkText().c_str());
    std::fflush(stdout);
    return true;
}

// What a run's worker posts, queued for the main thread. Refreshes are coalesced: one waits in
// the queue at a time.
template <typename Event> class RunEventQueue {
public:
    void push(Event e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
        m_arrived.notify_one();
    }
    void pushRefresh(Event e) {
        if (m_refreshQueued.exchange(true)) return;
        push(std::move(e));
    }
    // Waits up to ms for events; returns those queued.
    std::deque<Event> wait(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_events.empty(); });
        std::deque<Event> events;
        events.swap(m_events);
        m_refreshQueued = false;
        return events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Event> m_events;
    std::atomic<bool> m_refreshQueued{false};
};

// A status or prompt text on one line: its line breaks become " / ", leading ones are dropped.
inline std::string OneLine(const std::string& text) {
    std::string out;
    bool pendingBreak = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            pendingBreak = !out.empty();
            continue;
        }
        if (c == ' ' && out.empty()) continue;
        if (pendingBreak) out += " / ";
        pendingBreak = false;
        out += c;
    }
    return out;
}

// "--header KEY=VALUE": the header text's index in the run (kCompany ...) and its value; -1 when
// KEY is none of Company, Circuit, Model, KVA, Station, Mfr, SN, Operator (any letter case).
inline int HeaderOption(const std::string& keyValue, std::string& value) {
    const std::size_t eq = keyValue.find('=');
    if (eq == std::string::npos) return -1;
    for (int k = 0; k < kRunHeaderCount; ++k)
        if (strcasecmp(keyValue.substr(0, eq).c_str(), kRunHeaderKeys[k]) == 0) {
            value = keyValue.substr(eq + 1);
            return k;
        }
    return -1;
}

inline constexpr const char* kHeaderOptionProblem =
    "--header takes KEY=VALUE with KEY one of Company, Circuit, Model, KVA, Station, Mfr, SN, Operator";

// Where a run will save its test, checked before the instrument is started (a test measured into
// a file that can't be written is lost): the folder must be one we may write into, and the path
// must not name a folder. Empty when it will do, else what is wrong.
inline std::string TestFileProblem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "there is no folder " + folder;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "can't write into the folder " + folder;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + " is a folder";
    return {};
}
