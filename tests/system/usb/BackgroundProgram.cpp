/*
 * Starts child processes with their output in a log file and collects their exit status against a
 * deadline. Launch forks and executes, and Reap polls waitpid; both serve the long-lived
 * BackgroundProgram and the one-shot RunProgram. In the object, FPid is positive only while the
 * child has not been collected, and Stop relies on that before it signals.
 */
#include "BackgroundProgram.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace patchloft::test {
namespace {

using Clock = std::chrono::steady_clock;

pid_t Launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
             const std::string& logPath)
{
    if (args.empty())
        throw std::runtime_error("no program to start");
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0)
        throw std::runtime_error("cannot create " + logPath + ": " + std::strerror(errno));
    // Built before the fork; the pointers refer to the strings in args, which outlive the call.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // An empty value removes the variable from the child instead of setting it to an empty
        // text.
        for (const auto& [name, value] : environment) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        // The copies made by dup2 lose close-on-exec, so they survive execvp while the original
        // log descriptor closes.
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Goes to the log, as stderr already points there. Launch has returned a pid by then, so a
        // program that is not found shows up as exit status 127, not as an exception.
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    // Saved because close may overwrite the errno that fork left.
    const int err = errno;
    close(log);
    if (pid < 0)
        throw std::runtime_error("cannot start " + args[0] + ": fork: " + std::strerror(err));
    return pid;
}

// Waits for `pid` until `until`; its exit status, -1 when it has not ended by then.
int Reap(pid_t pid, Clock::time_point until)
{
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        // A death by signal is reported as in a shell: SIGKILL (9) gives 128 + 9 = 137, so it
        // cannot be mistaken for the -1 of a timeout.
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0)
            return -1;
        if (Clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& environment, const std::string& logPath)
    : FName(args.empty() ? "" : args[0]), FLogPath(logPath), FPid(Launch(args, environment, logPath))
{
}

BackgroundProgram::~BackgroundProgram() { Stop(); }

bool BackgroundProgram::Running()
{
    if (FPid <= 0)
        return false;
    int status = 0;
    // Once collected, the pid may be reused by the kernel; -1 keeps Stop from signalling a
    // stranger.
    if (waitpid(FPid, &status, WNOHANG) == FPid)
        FPid = -1;
    return FPid > 0;
}

void BackgroundProgram::Stop()
{
    if (!Running())
        return;
    kill(FPid, SIGTERM);
    if (Reap(FPid, Clock::now() + std::chrono::seconds(5)) < 0) {
        kill(FPid, SIGKILL);
        Reap(FPid, Clock::now() + std::chrono::seconds(5));
    }
    FPid = -1;
}

std::string BackgroundProgram::Log() const
{
    std::ifstream in(FLogPath);
    std::ostringstream text;
    text << in.rdbuf();
    return FName + ": " + text.str();
}

int RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
               const std::string& logPath, std::chrono::milliseconds timeout)
{
    pid_t pid = -1;
    try {
        pid = Launch(args, environment, logPath);
    } catch (const std::runtime_error&) {
        return -1;
    }
    const int status = Reap(pid, Clock::now() + timeout);
    // The status stays -1 after the kill; the second Reap only collects the dead child.
    if (status < 0) {
        kill(pid, SIGKILL);
        Reap(pid, Clock::now() + std::chrono::seconds(5));
    }
    return status;
}

}  // namespace patchloft::test
