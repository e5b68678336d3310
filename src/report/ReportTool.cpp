/*
 * Runs the report tool as a child process, waits for it under a time limit and turns the way it
 * ended into a result and, for some outcomes, a message. GenerateReport calls RunReportTool, which
 * starts the child, alternates waitSlice with the caller's pump and collects the exit status after
 * the loop. waitSlice only looks at the child, so that status is still there for the final
 * waitpid.
 */
#include "ReportTool.h"

#include "ExportPaths.h"
#include "Messages.h"
#include "Settings.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // A kernel without this call gives -1, just as the branch below does, and waitSlice then polls
    // by pid.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Blocks for at most one slice; true when the process has ended (it is then still to be reaped).
bool waitSlice(int pidfd, pid_t pid) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int rc = poll(&p, 1, kReportWaitSliceMs);
        // A pidfd becomes readable when its process ends. A timeout (0) and an interrupted poll
        // (-1) both count as still running, so the caller simply asks again.
        return rc > 0;
    }
    // No pidfd (old kernel): check, then sleep one slice.
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped later. With WNOHANG the call also returns 0 while the
    // child runs, and only si_pid, still 0 then, tells the two apart.
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
    // 75 ms make 75,000,000 ns; tv_nsec must stay below 1,000,000,000, so a slice of a second or
    // more would need tv_sec as well.
    timespec slice{0, kReportWaitSliceMs * 1000000L};
    nanosleep(&slice, nullptr);
    return false;
}

} // namespace

ReportToolFiles ReportToolFilesFrom(const KORASettings& settings) {
    ReportToolFiles files;
    files.tool = settings.ReportToolPath.empty() ? JoinPath(settings.InstallDir, kReportToolName)
                                                 : settings.ReportToolPath;
    files.templatePath = JoinPath(settings.InstallDir, kReportTemplateName);
    files.schemaPath = JoinPath(settings.InstallDir, kReportSchemaName);
    return files;
}

ReportToolRun RunReportTool(const ReportToolFiles& files, const std::string& xmlPath,
                            const std::string& pdfPath, const std::function<void()>& pump,
                            const ReportToolWait& wait) {
    ReportToolRun run;
    // argv points into these strings, so they have to live until posix_spawn returns.
    const std::string args[] = {files.tool, files.templatePath, files.schemaPath, xmlPath, pdfPath};
    char* argv[6];
    for (int i = 0; i < 5; ++i)
        argv[i] = const_cast<char*>(args[i].c_str());
    argv[5] = nullptr;

    // The tool gets the standard streams and nothing else of ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Nothing of the caller's signal set-up carries over: default actions, nothing blocked.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The signal sets above take effect only through these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, files.tool.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, and the outcome keeps its initial NotStarted.
    if (rc != 0) {
        run.error = rc;
        return run;
    }

    const auto now = [&wait]() -> int64_t {
        if (wait.nowMs) return wait.nowMs();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const int64_t deadline = now() + wait.limitMs;
    bool timedOut = false;
    const int pidfd = openPidFd(pid);
    while (!waitSlice(pidfd, pid)) {
        if (pump) pump();
        // Checked only after a slice and a pump call, so the tool can overrun the limit by that
        // long. A tool seen to end in the last slice still counts as finished.
        if (now() >= deadline) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    if (pidfd >= 0) close(pidfd);

    int status = 0;
    pid_t waited;
    // Runs after a kill as well, so that the stopped child doesn't stay behind as a zombie.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Has to come first: a child killed at the limit also reports a signal and would otherwise
    // pass for Abnormal.
    if (timedOut) {
        run.outcome = ReportToolRun::Outcome::TimedOut;
    } else if (waited == pid && WIFEXITED(status)) {
        run.outcome = ReportToolRun::Outcome::Exited;
        run.exitCode = WEXITSTATUS(status);
    } else {
        run.outcome = ReportToolRun::Outcome::Abnormal;
        if (waited == pid && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    return run;
}

std::string ReportToolTimeOutMessage(int limitMs) {
    return "Error generating report, the report tool did not finish within " +
           std::to_string(limitMs / 1000) + " s and was stopped";
}

bool GenerateReport(const ReportToolFiles& files, const std::string& xmlPath, const std::string& pdfPath,
                    const std::function<void()>& pump, ReportToolRun* runOut, const ReportToolWait& wait) {
    const ReportToolRun run = RunReportTool(files, xmlPath, pdfPath, pump, wait);
    // Filled in before any return, so the caller can recognise an Abnormal end, for which no
    // message is shown.
    if (runOut) *runOut = run;
    switch (run.outcome) {
    case ReportToolRun::Outcome::NotStarted:
        Messages().message("Unable to generate report");
        return false;
    case ReportToolRun::Outcome::Abnormal:
        return false;
    case ReportToolRun::Outcome::TimedOut:
        Messages().message(ReportToolTimeOutMessage(wait.limitMs));
        return false;
    case ReportToolRun::Outcome::Exited:
        break;
    }
    if (run.exitCode == 0) return true;
    Messages().message("Error generating report, error=" + std::to_string(run.exitCode));
    return false;
}
