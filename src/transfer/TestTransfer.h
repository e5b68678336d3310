#pragma once
// TestTransfer: fetching data from the instrument into test files — stored tests by number, the
// test the instrument holds after a dynamic run, and the drying-run log. It asks for the data,
// receives them with a running byte count, decodes them through the test record and saves them.
// The "Transferring Test" dialog and the command line both drive it; it shows no window.
#include "CommandSet.h"

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

class KORADevice;

enum class OverwriteAnswer { Yes, No, Cancel };

class TestTransfer {
public:
    static constexpr std::size_t kBufferSize = 2097152; // one instrument image
    static constexpr const char* kDryingRunFile = "DryingRun.test";

    explicit TestTransfer(KORADevice& device);

    // ---- what to fetch (set before running)
    int m_hasHeader = 0;
    // Company, station, circuit, manufacturer, model, serial number, kVA, operator.
    std::array<std::string, 8> m_header;
    std::vector<int> m_numbers;
    std::string m_prefix = "Test";
    int m_lastTest = 0;
    std::string m_path;   // target file in last-test mode
    int m_testLength = 0; // seconds, handed to the record in last-test mode
    int m_dryingRun = 0;
    // The pause before each stored test and before each request (tests shorten it).
    unsigned m_pauseMs = 200;
    // Existing files are kept without a question (listed in m_kept): the command line without a
    // terminal to ask on and without --yes.
    bool m_keepExisting = false;

    // ---- state shown while running
    std::string m_numberText; // the test number, or "Dynamic"
    std::string m_statusText; // "Transferred %d bytes", or the wait after an abort
    std::atomic<int> m_aborted{0};
    // Ends the run after the test in progress (Ctrl+C on the command line; giving up the wait).
    std::atomic<int> m_stopRun{0};
    // After an abort: the transfer reads away what the device still sends (Abort again gives up).
    bool m_waitingForQuiet = false;
    int m_index = 0; // the test being fetched, 1 to m_count (stored-tests mode)
    int m_count = 0;
    std::size_t m_received = 0;         // bytes of the current reception so far
    std::size_t m_expected = 0;         // its whole size as the image header gives it; 0 unknown
    double m_rate = 0;                  // bytes per second since the request
    BulkResult m_lastReception;         // how the last reception ended
    std::vector<std::string> m_written; // files written in this run
    std::vector<std::string> m_kept;    // existing files left as they were (m_keepExisting)
    // Of those, the files whose transfer ended without its end mark (saved as received).
    std::vector<std::string> m_writtenWithoutEndMark;

    // ---- hooks
    std::function<void()> onStatus;   // m_numberText or m_statusText changed (about once a second)
    std::function<void()> onProgress; // m_received, m_expected, m_rate changed (every chunk)
    // "Overwrite file %s": Yes, No or Cancel; without it existing files are not overwritten.
    std::function<OverwriteAnswer(const std::string& question)> askOverwrite;

    // Stored-tests mode into folder: "%s%d.test" per number. True when the last test handled
    // succeeded (or none was handled).
    bool RunStoredTests(const std::string& folder);
    // Drying-run mode: "DryingRun.test" in folder. False when declined (No) or failed.
    bool RunDryingRun(const std::string& folder);
    // Last-test mode: the test just run, into m_path.
    bool RunLastTest();
    // Downloads one test (or the log, or the last test) into fileName.
    bool Transfer(int number, const std::string& fileName);
    // The Abort button: marks the run and raises the abort flag of the link in use.
    void Abort();
    // Ctrl+C on the command line: Abort, and the run ends after this test. Only sets flags, so a
    // signal handler may call it.
    void Interrupt();

    // The file name for a stored test: prefix, number and ".test".
    std::string FileNameFor(int number) const;
    // A prefix that keeps the files in the chosen folder: no '/' in it.
    static bool IsFileNamePrefix(const std::string& prefix);
    // Whether path names an existing file (or anything else in the way of writing it).
    static bool PathExists(const std::string& path);
    // folder joined with name (name unchanged when folder is empty).
    static std::string PathIn(const std::string& folder, const std::string& name);

private:
    void setStatus(std::size_t bytes);
    OverwriteAnswer ask(const std::string& name);
    bool waitForQuiet();
    KORADevice& m_device;
};
