/*
 * Lists the test recordings of a folder without holding up the caller. ScanTestFolder picks files
 * by name pattern, turns each into a row and delivers the rows in batches, taking a row from
 * TestListCache while the file's size and time are unchanged. TestListScanner runs it on one
 * worker thread: scan and cancel only raise a request number under the mutex and wake the worker,
 * which gives up a listing once its number is no longer the latest. The sink runs on the worker
 * thread and gets that number, so rows of an older listing can be told apart.
 */
#include "TestListScan.h"

#include "CodePage.h"
#include "KORATest.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

namespace {
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// '?' takes exactly one byte. On a mismatch the last '*' swallows one more byte and matching
// resumes behind it: for "abbc" and "a*bc" the second b fails against c, the star takes the first
// b, and "bc" then fits. Earlier stars need no retry, since the last one can take up whatever they
// would.
bool Wildcard(const char* name, const char* pattern) {
    // Iterative '*' matching with one back-track point.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && Lower(*pattern) == Lower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // With the name used up, only stars may remain: "ab" fits "ab*" but not "ab?".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// LoadFromFile into a record used before, leaving it as a new one would be: the loader's Reset
// keeps the type, the texts, the log and the image buffer, so those are cleared first. (A new
// record per file would allocate and clear 2 MiB each time, which a listing of 500 recordings
// feels; the user interface too, through the memory map they share.)
bool LoadAsNew(KORATest& test, const std::string& path) {
    test.m_testType = 0;
    test.m_instrumentText.clear();
    test.m_overlayInfo.clear();
    test.m_graphImagePath.clear();
    test.m_dryingLog.clear();
    test.m_comment.clear();
    // Clears what the last load filled, but at least the header area and at most the whole buffer.
    // It needs the old m_imageSize, so that is reset afterwards.
    std::memset(test.m_image.get(), 0, std::min(std::max(test.m_imageSize, kImageHeaderArea), kImageSize));
    test.m_imageSize = 0;
    return test.LoadFromFile(path);
}

TestListCache::Stamp StampOf(const struct stat& st) {
    return {static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

int MonthIndex(const char* text) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int m = 0; m < 12; ++m)
        if (Lower(text[0]) == kMonths[m][0] && Lower(text[1]) == kMonths[m][1] &&
            Lower(text[2]) == kMonths[m][2])
            return m;
    return -1;
}
} // namespace

bool MatchesTestPattern(const std::string& name, const std::string& pattern) {
    // A final dot asks for names without any dot: "*." takes "README" and refuses "a.txt".
    if (!pattern.empty() && pattern.back() == '.') {
        if (name.find('.') != std::string::npos) return false;
        return Wildcard(name.c_str(), pattern.substr(0, pattern.size() - 1).c_str());
    }
    return Wildcard(name.c_str(), pattern.c_str());
}

long long TestDateKey(const std::string& date, const std::string& time) {
    char month[4] = {};
    int day = 0, year = 0;
    // The month must be exactly three letters: in "June 5, 2021" the e left over stops the scan,
    // and the result is kNoDate.
    if (std::sscanf(date.c_str(), " %3[A-Za-z] %d, %d", month, &day, &year) != 3) return kNoDate;
    const int m = MonthIndex(month);
    if (m < 0 || day < 1 || day > 31 || year < 1900 || year > 9999) return kNoDate;
    int hour = 0, minute = 0, second = 0;
    char half[3] = {};
    const int fields = std::sscanf(time.c_str(), " %d:%d:%d %2[AaPp]", &hour, &minute, &second, half);
    // Tries the time without seconds, such as "2:07 PM"; a time that can't be read counts as
    // midnight, so the date still sorts.
    if (fields < 3) {
        second = 0;
        if (std::sscanf(time.c_str(), " %d:%d %2[AaPp]", &hour, &minute, half) < 2) hour = minute = 0;
    }
    // 12 PM stays 12 and 12 AM becomes 0; without a or p the hour is taken as it stands.
    if (Lower(half[0]) == 'p' && hour < 12) hour += 12;
    if (Lower(half[0]) == 'a' && hour == 12) hour = 0;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = m;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Taken as UTC, so the key doesn't depend on the machine's time zone. Jan 2, 1970 at 12:30 AM
    // gives 86400 + 1800 = 88200.
    return static_cast<long long>(timegm(&tm));
}

namespace {
// Header texts of an instrument image are padded with blanks to their field's width.
std::string ListText(const std::string& bytes, const std::string& codePage) {
    // Trims before the conversion, on the raw bytes; a field of blanks alone becomes empty.
    const std::size_t end = bytes.find_last_not_of(' ');
    return CodePageToUtf8(end == std::string::npos ? std::string() : bytes.substr(0, end + 1), codePage);
}
} // namespace

TestListRow RowFromTest(const KORATest& test, const std::string& path, const std::string& codePage) {
    TestListRow row;
    // A filled path marks the row as a test; ScanTestFolder drops rows without one.
    row.path = path;
    const std::size_t slash = path.rfind('/');
    row.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    row.date = CodePageToUtf8(test.m_testDate + " " + test.m_testTime, codePage);
    // 12 readings of 3 phases count as 4 tests; a phase count of 0 or less is taken as 1, which
    // avoids a division by zero.
    row.tests = test.m_numReadings / (test.m_numPhases > 0 ? test.m_numPhases : 1);
    row.type = CodePageToUtf8(test.TestTypeName(), codePage);
    row.company = ListText(test.m_company, codePage);
    row.station = ListText(test.m_station, codePage);
    row.circuit = ListText(test.m_circuit, codePage);
    row.dateKey = TestDateKey(test.m_testDate, test.m_testTime);
    return row;
}

// ---------------------------------------------------------------------------------------------
std::optional<TestListRow> TestListCache::find(const std::string& path, const Stamp& stamp) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(path);
    // An outdated entry is a miss and stays until store replaces it. The row is returned as a
    // copy, so it stays valid after the lock is released.
    if (it == m_entries.end() || !(it->second.stamp == stamp)) return std::nullopt;
    return it->second.row;
}

void TestListCache::store(const std::string& path, const Stamp& stamp, const TestListRow& row) {
    std::lock_guard lock(m_mutex);
    // Bounded: a long session of browsing folders starts afresh now and then.
    if (m_entries.size() >= 20000 && !m_entries.count(path)) m_entries.clear();
    m_entries[path] = Entry{stamp, row};
}

std::size_t TestListCache::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void TestListCache::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::shared_ptr<TestListCache> TestListCache::shared() {
    static const std::shared_ptr<TestListCache> cache = std::make_shared<TestListCache>();
    return cache;
}

// ---------------------------------------------------------------------------------------------
TestListScanStats ScanTestFolder(const std::string& folder, const std::string& codePage, TestListCache& cache,
                                 const std::function<bool()>& cancelled,
                                 const std::function<void(std::vector<TestListRow>&&)>& deliver) {
    using Clock = std::chrono::steady_clock;
    TestListScanStats stats;
    std::vector<TestListRow> batch;
    auto lastDelivery = Clock::now();
    bool delivered = false;
    auto flush = [&] {
        if (batch.empty()) return;
        // A moved-from vector has no guaranteed content, hence the clear before it is filled
        // again.
        deliver(std::move(batch));
        batch.clear();
        lastDelivery = Clock::now();
        delivered = true;
    };

    std::unique_ptr<KORATest> record; // one record for the whole listing, loaded as if new
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    int listed = 0;
    std::vector<std::string> names;
    for (const char* pattern : kOpenTestPatterns) {
        if (listed >= kMaxListedTests) break;
        if (cancelled()) return stats;
        // The folder is read once per pattern, as a search per pattern would see it.
        names.clear();
        // An empty folder name or a folder that can't be opened gives no names, and so an empty
        // listing rather than an error.
        if (DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (MatchesTestPattern(entry->d_name, pattern)) names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        for (const std::string& name : names) {
            if (listed >= kMaxListedTests) break;
            // Checked before each file, so a cancelled scan ends after at most the file in hand;
            // rows not yet delivered are dropped.
            if (cancelled()) return stats;
            if (name.find(kRunTestName) != std::string::npos) continue;
            const std::string path = base + name;
            struct stat st {};
            // stat follows links, so a link to a regular file is listed, while folders, FIFOs and
            // files gone since the folder was read are left out.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            ++stats.candidates;
            const TestListCache::Stamp stamp = StampOf(st);
            TestListRow row;
            if (std::optional<TestListRow> known = cache.find(path, stamp)) {
                ++stats.reused;
                row = std::move(*known);
            } else {
                ++stats.loaded;
                if (!record) record = std::make_unique<KORATest>();
                if (LoadAsNew(*record, path)) row = RowFromTest(*record, path, codePage);
                // A file that fails to load is stored too, with an empty row, so it isn't read
                // again until its stamp changes. The stamp dates from before the load, so a later
                // change to the file makes the next lookup miss.
                cache.store(path, stamp, row);
            }
            if (row.path.empty()) continue; // not a test
            batch.push_back(std::move(row));
            ++listed;
            // The first row at once, then a batch every 20 ms.
            if (!delivered || Clock::now() - lastDelivery >= std::chrono::milliseconds(20)) flush();
        }
    }
    flush();
    return stats;
}

// ---------------------------------------------------------------------------------------------
TestListScanner::TestListScanner(std::string codePage, Sink sink, std::shared_ptr<TestListCache> cache)
    : m_codePage(std::move(codePage)), m_sink(std::move(sink)), m_cache(std::move(cache)),
      m_worker([this] { run(); }) {}

TestListScanner::~TestListScanner() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        ++m_requested;
    }
    m_wake.notify_all();
    // The sink may still be called until the worker ends, so what it uses must live until then.
    // Destroying the scanner from within the sink would make the thread join itself.
    m_worker.join();
}

uint64_t TestListScanner::scan(const std::string& folder) {
    uint64_t number;
    {
        std::lock_guard lock(m_mutex);
        // Requests aren't queued: a newer folder replaces one the worker hasn't taken up yet.
        m_folder = folder;
        m_listing = true;
        number = ++m_requested;
    }
    m_wake.notify_all();
    return number;
}

void TestListScanner::cancel() {
    {
        std::lock_guard lock(m_mutex);
        // The raised number stops the running listing, and the cleared m_listing keeps the worker
        // from starting another.
        ++m_requested;
        m_listing = false;
    }
    m_wake.notify_all();
}

uint64_t TestListScanner::current() const {
    std::lock_guard lock(m_mutex);
    return m_requested;
}

TestListScanStats TestListScanner::lastStats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

void TestListScanner::run() {
    for (;;) {
        std::string folder;
        uint64_t number;
        bool listing;
        {
            std::unique_lock lock(m_mutex);
            // Comparing numbers keeps a request made while the worker was busy. If m_started is 3
            // and two scans raise m_requested to 5, the worker goes on with 5 and 4 never runs.
            m_wake.wait(lock, [this] { return m_stop || m_requested != m_started; });
            if (m_stop) return;
            number = m_started = m_requested;
            folder = m_folder;
            listing = m_listing;
        }
        // Takes the mutex itself, so it must not be called with the mutex held.
        auto cancelled = [this, number] {
            std::lock_guard lock(m_mutex);
            return m_stop || m_requested != number;
        };
        if (!listing) continue; // cancelled
        const TestListScanStats stats =
            ScanTestFolder(folder, m_codePage, *m_cache, cancelled,
                           [&](std::vector<TestListRow>&& rows) { m_sink(number, std::move(rows), false); });
        // A listing found outdated here gets no closing call and leaves the former statistics in
        // place.
        if (cancelled()) continue;
        {
            std::lock_guard lock(m_mutex);
            m_stats = stats;
        }
        // Closes the listing, even an empty one, after its last rows. The statistics are stored by
        // now, and the mutex is free, so the sink may call lastStats or scan.
        m_sink(number, {}, true);
    }
}
