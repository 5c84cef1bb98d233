/*
 * Starts the program under test with posix_spawn and collects its two output streams in memory,
 * through pipes or, for standard error, a pseudo-terminal. After the constructor has set up
 * environment, arguments and descriptors, reading happens only inside the waiting calls, which all
 * go through Pump and add to the same two buffers. Wait drains both streams, reaps the child and
 * clears FPid, which Interrupt and the destructor test before they send a signal. The free
 * functions at the end wrap the usual runs.
 */
#include "CliProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace patchloft::test {
namespace {

// libjack keeps a Berkeley DB store under /dev/shm/jack_db-<uid>, which every client opens
// and every server removes when it ends. When a server of another test ends just as the
// program opens its client, the store's files vanish under it and Berkeley DB prints
// "/dev/shm/jack_db-0/__db.001: No such file or directory" (or a "BDB0060 PANIC" line) on
// standard error, past libjack's error functions. Those lines are the library's, not the
// program's; the program's own lines all start with "patchloft-cli".
bool IsJackStoreLine(const std::string& line)
{
    return line.rfind("/dev/shm/jack_db-", 0) == 0 || line.rfind("BDB", 0) == 0;
}

std::string WithoutJackStoreLines(const std::string& text)
{
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        // The end lies past the newline, so a kept line goes back unchanged; a last line without a
        // newline runs to the end of the text.
        auto end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        if (!IsJackStoreLine(line))
            kept += line;
        start = end;
    }
    return kept;
}

// A pseudo-terminal as a pipe: [0] the side this process reads, [1] the terminal the child
// writes to, its output passed on unchanged (no newline made into CR LF). False with errno set.
bool OpenTerminal(int ends[2])
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    const char* name = nullptr;
    int slave = -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0 && (name = ptsname(master)) != nullptr)
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) {
        // close may overwrite errno, from which the caller builds its message.
        const int e = errno;
        if (slave >= 0)
            close(slave);
        close(master);
        errno = e;
        return false;
    }
    // With OPOST on, "; Ctrl-C ends\n" would arrive with CR LF and WaitListening would never find
    // it.
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
    ends[0] = master;
    ends[1] = slave;
    return true;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                       bool errOnTerminal)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value.empty())
            env.erase(name);
        else
            env[name] = value;
    }
    // All strings are in place before pointers to them are taken, since a growing vector moves its
    // strings. envText and argText must live until posix_spawn returns.
    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText = {PATCHLOFT_CLI};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Both pairs are close-on-exec. dup2 clears that on the copies at 1 and 2, so the child keeps
    // only those.
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (errOnTerminal) {
        if (!OpenTerminal(errPipe)) {
            const int e = errno;
            close(outPipe[0]);
            close(outPipe[1]);
            throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(e));
        }
    } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child starts with SIGINT at its default and unblocked, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    // The mask and the default set take effect only with these flags; an ignored or blocked SIGINT
    // would otherwise be inherited.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int failed = posix_spawn(&FPid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process holds a writing end, the reads never see the end of the stream and Wait
    // would run to its timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    FOutFd = outPipe[0];
    FErrFd = errPipe[0];
    // posix_spawn returns the error number instead of setting errno. The destructor does not run
    // when the constructor throws, so the descriptors are closed here.
    if (failed != 0) {
        close(FOutFd);
        close(FErrFd);
        FPid = -1;
        throw std::runtime_error(std::string("cannot start ") + PATCHLOFT_CLI + ": " + std::strerror(failed));
    }
}

CliProcess::~CliProcess()
{
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    if (FOutFd >= 0)
        close(FOutFd);
    if (FErrFd >= 0)
        close(FErrFd);
}

// One round of reading, at most 4096 bytes from each stream. Both are polled together, so a child
// that fills one pipe is not left blocked while the other is waited on. True does not mean that
// anything came, so callers check their own deadline.
bool CliProcess::Pump(std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {{FOutFd, POLLIN, 0}, {FErrFd, POLLIN, 0}};
    if (FOutFd < 0 && FErrFd < 0)
        return false;
    const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
    if (ready <= 0)
        return true;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? FOutFd : FErrFd;
        if (fd < 0 || fds[i].revents == 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? FOut : FErr).append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // A pipe ends with a read of 0; on Linux, a pseudo-terminal whose other side is closed
            // gives EIO. Both close the stream, while EINTR leaves it for the next round.
            close(fd);
            fd = -1;
        }
    }
    return true;
}

bool CliProcess::WaitForOutputLines(size_t lines, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t count = 0;
        for (const char c : FOut)
            count += c == '\n' ? 1 : 0;
        if (count >= lines)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left is cut to 0 and counts as none. Pump is false once both
        // streams are closed, when no more lines can come.
        if (left.count() <= 0 || !Pump(left))
            return false;
    }
}

bool CliProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (FErr.find(text) != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Pump(left))
            return false;
    }
}

void CliProcess::Interrupt()
{
    // With FPid at -1, kill would signal every process this user may reach.
    if (FPid > 0)
        kill(FPid, SIGINT);
}

// Reads until both streams close and only then reaps, because a child blocked on a full pipe would
// never end. Call it once, since it gives up FPid.
CliResult CliProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(FPid, SIGKILL);
            killed = true;
            break;
        }
        if (!Pump(left))
            break;
    }
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    CliResult result;
    result.out = FOut;
    result.err = WithoutJackStoreLines(FErr);
    // A timeout stays -1, not 128 + 9 = 137, so it differs from a kill from outside. Death by
    // SIGINT gives 128 + 2 = 130, just as exiting with 130 does.
    if (killed)
        result.code = -1;
    else if (WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.code = 128 + WTERMSIG(status);
    return result;
}

std::unique_ptr<CliProcess> StartReceive(const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> all = {"receive"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<CliProcess>(all, environment, true);
}

bool WaitListening(CliProcess& process) { return process.WaitForError("; Ctrl-C ends\n", std::chrono::seconds(30)); }

CliResult RunCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                 std::chrono::milliseconds timeout)
{
    CliProcess process(args, environment);
    return process.Wait(timeout);
}

// "a\n\nb\n" gives "a", "" and "b": the final newline adds no empty line. An empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace patchloft::test
