// The kora-sim program as a user starts it: options, the printed device path, a hand session on
// the pseudo-terminal, and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// posix_spawn gets the test's own environment through this, so the child sees the same variables.
extern char** environ;

namespace {

// Owns the child process and the read ends of its two pipes. A pid above 0 means the child has
// been started and not yet waited for.
struct Program {
    pid_t pid = -1;
    int out = -1; // its stdout
    int err = -1; // its stderr

    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), KORA_SIM_EXE);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // The array holds pointers into the strings of args, so args must not change from here
        // until the spawn, and it must end with a null pointer.
        argv.push_back(nullptr);
        int o[2], e[2];
        if (::pipe(o) != 0 || ::pipe(e) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        posix_spawn_file_actions_addclose(&fa, o[0]);
        posix_spawn_file_actions_addclose(&fa, e[0]);
        // On failure the value of pid is not defined, so it is set back to -1 for the tests and
        // the destructor to check.
        if (posix_spawn(&pid, KORA_SIM_EXE, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        // The parent has dropped its write ends by now; while it held them, All would never see
        // the end of the output.
        out = o[0];
        err = e[0];
    }
    // Ends a child that a failed assertion left running. After wait() pid is -1, so no signal goes
    // to a number that may belong to another process.
    ~Program() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
    }
    // One line of its output (blocking on the pipe, bounded).
    static std::string Line(int fd) {
        std::string s;
        char c;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Reading one byte at a time leaves whatever follows the newline in the pipe. The 5 s
            // limit applies to each byte, and a timeout or end of file returns what has arrived.
            if (::poll(&p, 1, 5000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') break;
            s += c;
        }
        return s;
    }
    // Returns only at end of file, so call it for a child that has ended or is about to.
    static std::string All(int fd) {
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<std::size_t>(n));
        return s;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        // A child killed by a signal gives -1, which sets it apart from a normal exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Sends the command as it stands and collects the reply until it ends with CR LF. After 3 s of
// silence it returns the part received.
std::string Ask(int fd, const std::string& command) {
    if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return {};
    std::string got;
    while (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace

TEST(SimProgram, RunsOnAPseudoTerminalUntilTerminated) {
    const std::string link = ::testing::TempDir() + "kora-sim-program";
    Program p({"--model", "HPZ10PS2", "--baud", "19200", "--link", link, "--tests", "150", "--fault", "nul"});
    ASSERT_GT(p.pid, 0);
    const std::string path = Program::Line(p.out);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(fd, TCSANOW, &tio);
    EXPECT_EQ(Ask(fd, "B"), "OK\r\n");
    // The length is given because a string built from the bare literal would stop at the NUL: 8 +
    // 1 + 5 + 2 = 16.
    EXPECT_EQ(Ask(fd, "W"), std::string("HPZ10PS2\0V2.02\r\n", 16)); // the NUL fault is on
    // The literal is split because "\0150" would be read as the octal escape \015 followed by 0.
    EXPECT_EQ(Ask(fd, "L150"), std::string("TEST\0"
                                           "150 LOADED\r\n",
                                           17));
    ::close(fd);

    ::kill(p.pid, SIGTERM);
    // Exit code 0 shows that the program handled SIGTERM itself; death by the signal would give
    // -1.
    EXPECT_EQ(p.wait(), 0);
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

TEST(SimProgram, RefusesBadOptions) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--model", "KORA-99"},
                                               {"--baud", "9600"},
                                               {"--fault", "sometimes"},
                                               {"--fault", "long=300:X"},
                                               {"--sleep-after", "-1"},
                                               {"--sleep-after", "soon"},
                                               {"--tests"},
                                               {"--frobnicate"}}) {
        Program p(args);
        ASSERT_GT(p.pid, 0);
        EXPECT_EQ(p.wait(), 2) << args[0];
        EXPECT_FALSE(Program::All(p.err).empty());
    }
}
