/*
 * Builds the installation on disk that the document tests run against, writes test files into it,
 * and drives Qt's event loop for dialogs and slow conditions. The constructor lays down the
 * resources and a shell script in place of the report tool. From then on the C++ side and the
 * script share only files in the install folder: the script appends to runs.log, which runs()
 * reads back, and takes its exit status from exitcode, which failWith() overwrites.
 */
#include "DocFixtures.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace docfx {

Install::Install() {
    install = dir.file("install/");
    tests = dir.file("Tests");
    std::filesystem::create_directories(install);
    std::filesystem::create_directories(tests);
    for (const char* name : {"korareport.mrt", "koradata.xsd"})
        std::filesystem::copy_file(std::string(KORA_RESOURCE_DIR) + "/" + name, install + name);

    // A one-page PDF for the stand-in tool to hand out.
    {
        QPdfWriter pdf(QString::fromStdString(install + "fixture.pdf"));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        // Declared after the writer, so it is destroyed first and ends the painting; the PDF is
        // complete when this block closes, before the script can copy it.
        QPainter p(&pdf);
        p.drawText(QPointF(200, 400), QStringLiteral("KORA test report"));
    }
    // The report logo, as an installation has it (the graph page of an export shows it).
    QImage logo(400, 40, QImage::Format_RGB32);
    logo.fill(QColor(20, 60, 120));
    logo.save(QString::fromStdString(install + "report_logo.bmp"), "BMP");
    const std::string tool = install + "tqReportExport";
    std::ofstream script(tool);
    // The arguments are logged before the exit code is looked at, so a failing run is recorded
    // too. Without an exitcode file the code falls back to 0; with 3 in it the script leaves
    // before the copy and no PDF appears.
    script << "#!/bin/sh\n"
           << "echo \"$3 $4\" >> '" << install << "runs.log'\n"
           << "code=$(cat '" << install << "exitcode' 2>/dev/null || echo 0)\n"
           << "[ \"$code\" = 0 ] || exit \"$code\"\n"
           << "cp '" << install << "fixture.pdf' \"$4\"\n";
    script.close();
    ::chmod(tool.c_str(), 0755);

    settings.InstallDir = install;
    settings.ReportToolPath = tool;
    settings.TempFolder = install + "Temp/";
    settings.TestFolder = tests;
    settings.AppLogo = install + "report_logo.bmp";
}

std::vector<std::string> Install::runs() const {
    std::vector<std::string> lines;
    std::ifstream log(install + "runs.log");
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

void Install::failWith(int exitCode) {
    std::ofstream(install + "exitcode") << exitCode << "\n";
}

void SetTime(const std::string& path, long long seconds) {
    // Access and modification time both get zero nanoseconds, so two files set to the same second
    // compare as equal.
    const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void WriteStaticTest(const std::string& path, const std::string& company, int readings) {
    fixtures::HeaderTexts texts;
    texts.company = company;
    fixtures::ImageBuilder b(fixtures::Family::Kora);
    b.type(19).texts(texts).temperatures(20, 75, 234.5).positions(1, 0).interval(30);
    for (int i = 0; i < readings; ++i)
        b.reading({double(1200 + i), 5000.0 + 250 * i, 5100.0 + 250 * i, 5200.0 + 250 * i});
    fixtures::WriteFile(path, fixtures::TestFileBuilder(7).image(b.bytes()).bytes());
}

void WriteDynamicTest(const std::string& path, int samples) {
    KORATest test;
    const auto image = fixtures::SampleDynamicImage(samples);
    if (!test.LoadFromImage(image.data(), image.size()) || !test.SaveToFile(path)) std::abort();
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

void OnNextModal(std::function<void(QWidget* modal)> act) {
    QWidget* before = QApplication::activeModalWidget();
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, before, act] {
        QWidget* modal = QApplication::activeModalWidget();
        // The wait dialog of a report build comes and goes by itself.
        if (!modal || modal == before || !modal->isVisible() || modal->objectName() == "dlgWorking") return;
        // Stopped before act runs, because act may spin the event loop and would otherwise be
        // called again. The timer is in the middle of its own signal, so its deletion has to wait.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

bool ProcessUntil(const std::function<bool()>& done, int timeoutMs) {
    // Blocks in the event loop until something happens; a slow wake-up re-checks done() for state
    // that changes without an event.
    QTimer wake;
    wake.start(10);
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Asked once more after the loop, so a condition met during the last pass counts even when the
    // time is up.
    return done();
}

} // namespace docfx
