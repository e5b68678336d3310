#pragma once
// A private installation and test folder for the document tests: the report template and schema,
// and a stand-in report tool that records each run and writes a one-page PDF (or fails on demand),
// so that tests see whether and from which data a report was built without waiting for the real
// tool.
#include "Fixtures.h"
#include "KORATest.h"
#include "Settings.h"

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace docfx {

class Install {
public:
    Install();
    fixtures::TempDir dir;
    std::string install; // ends in '/'
    std::string tests;   // the test folder
    KORASettings settings;

    // The XML files the report tool was given, one per run.
    std::vector<std::string> runs() const;
    // The next runs of the tool end with this exit code (0: a PDF is written).
    void failWith(int exitCode);
    std::string templatePath() const { return install + "korareport.mrt"; }
    std::string test(const std::string& name) const { return tests + "/" + name; }
};

// Sets a file's modification time to the given seconds since 1970.
void SetTime(const std::string& path, long long seconds);
// A KORA static test file (three readings, temperature correction on) with the given company.
void WriteStaticTest(const std::string& path, const std::string& company = "Talvoric Power",
                     int readings = 3);
// A KORA dynamic test file of `samples` samples.
void WriteDynamicTest(const std::string& path, int samples = 2000);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);

// Runs `act` on the next modal dialog (or message box) once it is shown; the caller then starts
// what opens it. Waits by letting the event loop run, never by sleeping.
void OnNextModal(std::function<void(QWidget* modal)> act);
// Lets the event loop run until done(), at most timeoutMs.
bool ProcessUntil(const std::function<bool()>& done, int timeoutMs = 20000);

} // namespace docfx
