#pragma once
// The rows of the Open Test list: the test files of a folder, each loaded with the test record's
// reader to show its date, size and header. Plain C++; the dialog runs the scan on a worker
// thread, cancels a scan that a newer folder text replaces, and reuses the rows of files whose
// size and time have not changed since they were read.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class KORATest;

// The file patterns listed, in this order.
inline constexpr const char* kOpenTestPatterns[] = {"*.test", "rec_*.", "drl_*.", "*.tst-hpz", "*.tst-kora"};
inline constexpr int kMaxListedTests = 500;
// Files whose name contains this are never listed (the run's own working file).
inline constexpr const char* kRunTestName = "RunTest.test";

struct TestListRow {
    std::string path;     // full path
    std::string fileName; // Filename
    std::string date;     // Date: test date and time, "%s %s"
    int tests = 0;        // # Tests: readings per phase
    std::string type;     // Type
    std::string company, station, circuit;
    long long dateKey = 0; // the date as a sortable number (seconds), or kNoDate
};
inline constexpr long long kNoDate = -(1LL << 62);

// Matches a file name against one of the patterns: '*' is any text, '?' one character, letters
// match in either case, and a pattern ending in "." matches only names without an extension.
bool MatchesTestPattern(const std::string& name, const std::string& pattern);
// "Mar 05, 2015" with "10:41 AM" (or "10:41:07", "22:05") as seconds since 1 Jan 1970; kNoDate
// when the date is not of that form.
long long TestDateKey(const std::string& date, const std::string& time);
// The row of a loaded test (texts converted from the code page to UTF-8).
TestListRow RowFromTest(const KORATest& test, const std::string& path, const std::string& codePage);

// Rows already read, by path, valid while the file keeps its size and modification time. Shared by
// the scans (and dialogs) of one program; safe across threads.
class TestListCache {
public:
    struct Stamp {
        long long size = -1;
        long long modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    // nullopt: not known (or changed). A known file gives its row, or an empty path when it is not
    // a test.
    std::optional<TestListRow> find(const std::string& path, const Stamp& stamp) const;
    void store(const std::string& path, const Stamp& stamp, const TestListRow& row);
    std::size_t size() const;
    void clear();
    static std::shared_ptr<TestListCache> shared();

private:
    struct Entry {
        Stamp stamp;
        TestListRow row;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

// The listing in full, on the calling thread: the patterns in order, each pattern's files in the
// order the system returns them, up to kMaxListedTests loadable tests. `cancelled` is asked before
// each file; `deliver` receives the rows in batches.
struct TestListScanStats {
    int candidates = 0; // files matching a pattern
    int loaded = 0;     // files read with the test reader
    int reused = 0;     // rows taken from the cache
};
TestListScanStats ScanTestFolder(const std::string& folder, const std::string& codePage, TestListCache& cache,
                                 const std::function<bool()>& cancelled,
                                 const std::function<void(std::vector<TestListRow>&&)>& deliver);

// Runs ScanTestFolder on its own worker thread. A new scan cancels the one running; rows reach
// the sink (on the worker thread) with the scan's number, and a last call with finished set.
class TestListScanner {
public:
    using Sink = std::function<void(uint64_t scan, std::vector<TestListRow>&& rows, bool finished)>;

    TestListScanner(std::string codePage, Sink sink,
                    std::shared_ptr<TestListCache> cache = TestListCache::shared());
    ~TestListScanner();
    TestListScanner(const TestListScanner&) = delete;
    TestListScanner& operator=(const TestListScanner&) = delete;

    // Starts listing the folder and returns the scan's number.
    uint64_t scan(const std::string& folder);
    // Stops the running scan (its rows stop arriving soon after).
    void cancel();
    uint64_t current() const;
    TestListScanStats lastStats() const; // of the last finished scan

private:
    void run();

    std::string m_codePage;
    Sink m_sink;
    std::shared_ptr<TestListCache> m_cache;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_folder;
    bool m_listing = false;   // false after cancel()
    uint64_t m_requested = 0; // newest scan asked for
    uint64_t m_started = 0;   // newest scan the worker took
    bool m_stop = false;
    TestListScanStats m_stats;
    std::thread m_worker;
};
