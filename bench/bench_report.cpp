// Export of a 360-reading three-channel test with temperature correction: the XML writer, and
// the whole `kora export --excel` measured side by side with its steps (XML file, workbook, the
// report tool alone). The programs are looked for in ../bin beside this benchmark's folder (the
// build's bin folder), as the build puts them.
#include "ExcelExport.h"
#include "ExportPaths.h"
#include "Fixtures.h"
#include "KORATest.h"
#include "ReportXml.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sys/resource.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Run passes it on, so the child processes inherit
// this environment.
extern char** environ;

namespace {

// Goes up two levels from the running program: /b/bench/bench_report gives /b/bin/. The closing
// slash lets callers append a file name directly.
std::string BinFolder() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink adds no terminator and returns the length, so the string is cut to it; a failure
    // leaves it empty.
    buffer.resize(n > 0 ? std::size_t(n) : 0);
    return std::filesystem::path(buffer).parent_path().parent_path().string() + "/bin/";
}

// Counts children that have ended and been waited for, so it depends on the waitpid in Run. The
// total grows over the program's life, hence the cpu0 reading before each loop.
double ChildCpuMs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs a program to its end and returns its exit code, or -1 if it could not be started or was
// ended by a signal. The path is not searched for, so args[0] must be a full path.
int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The list must end in a null pointer. The other entries point into args, which outlives the
    // call.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output; its error output still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Stays -1 if the spawn fails, which WIFEXITED does not take for a normal exit.
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Scratch {
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kora-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, and creates the
        // folder.
        path = mkdtemp(pattern.data());
        testFile = path + "/Bench.tst-kora";
        std::FILE* f = std::fopen(testFile.c_str(), "wb");
        const std::string text = fixtures::SampleThreeChannelReportText(kMaxReadings);
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            // Closing flushes the buffered text, which must be on disk before LoadFromFile reads
            // it.
            std::fclose(f);
        }
        test = std::make_unique<KORATest>();
        if (!test->LoadFromFile(testFile) || test->m_numReadings != kMaxReadings || !test->HasR3())
            std::fprintf(stderr, "bench_report: the 360-reading test did not load as expected\n");
        options.installDir = BinFolder();
        options.programVersion = "2.21";
        // Prepared here as the input of BM_ReportToolAlone, whose time then leaves out the XML
        // writing. The options must be set first.
        WriteReportXml(*test, path + "/Bench.xml", "", options);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::string path;
    std::string testFile;
    std::unique_ptr<KORATest> test;
    ReportXmlOptions options;
};

Scratch& Shared() {
    static Scratch scratch;
    return scratch;
}

void BM_BuildReportXml(benchmark::State& state) {
    Scratch& s = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildReportXml(*s.test, "", s.options));
}
BENCHMARK(BM_BuildReportXml)->Unit(benchmark::kMicrosecond);

// Writes w.xml rather than Bench.xml, so the report tool's input stays as the constructor made it.
// The difference from BM_BuildReportXml is the cost of the file.
void BM_WriteReportXmlFile(benchmark::State& state) {
    Scratch& s = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteReportXml(*s.test, s.path + "/w.xml", "", s.options));
}
BENCHMARK(BM_WriteReportXmlFile)->Unit(benchmark::kMicrosecond);

void BM_ExcelWorkbook(benchmark::State& state) {
    Scratch& s = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteExcelWorkbook(s.path + "/w.xlsx", *s.test, ""));
}
BENCHMARK(BM_ExcelWorkbook)->Unit(benchmark::kMillisecond);

void BM_ReportToolAlone(benchmark::State& state) {
    Scratch& s = Shared();
    const std::string bin = BinFolder();
    const double cpu0 = ChildCpuMs();
    for (auto _ : state) {
        if (Run({bin + "tqReportExport", bin + "korareport.mrt", bin + "koradata.xsd", s.path + "/Bench.xml",
                 s.path + "/r.pdf"}) != 0)
            state.SkipWithError("the report tool failed (is the GUI part built?)");
    }
    // CPU of the child processes: unlike the real time, it does not grow with the machine's load.
    state.counters["child_cpu_ms"] = benchmark::Counter((ChildCpuMs() - cpu0) / double(state.iterations()));
}
// The work happens in another process, so this one's processor time is close to nothing; real time
// has to set the iteration count.
BENCHMARK(BM_ReportToolAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KoraExportWhole(benchmark::State& state) {
    Scratch& s = Shared();
    const std::string bin = BinFolder();
    const double cpu0 = ChildCpuMs();
    for (auto _ : state) {
        if (Run({bin + "kora", "export", "--excel", s.testFile}) != 0)
            state.SkipWithError("kora export failed");
    }
    // Mean per export: 3000 ms more child time over 4 iterations gives 750.
    state.counters["child_cpu_ms"] = benchmark::Counter((ChildCpuMs() - cpu0) / double(state.iterations()));
}
BENCHMARK(BM_KoraExportWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
