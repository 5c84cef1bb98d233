// One jackd for a group of tests, kept by the test run (a CTest fixture: its start test runs
// before the group's first test, its stop test after the last):
//   patchloft-shared-jack-server start FOLDER   starts a JackServer in a process of its own and
//                                               ends once the server takes clients; the folder
//                                               then holds its name ("name"), its output ("log")
//                                               and the keeper's pid ("pid"); where no shared
//                                               server starts, "own" (with the reason) instead,
//                                               and the group's tests start servers of their own
//   patchloft-shared-jack-server stop FOLDER    ends the server and removes the folder
// The tests find the folder in PATCHLOFT_TEST_JACK_SHARED (JackServer::Start takes the server).
// The keeper also ends the server when the ctest that ran the start test ends (a run broken off
// with Ctrl-C runs no stop test), and after three hours at the latest.
#include "JackServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using patchloft::test::JackServer;

namespace {

// How long the keeper tries to start the shared server (other test runs of this user may hold
// both slots for shared servers, or fill libjack's table) before the group's tests go on with
// servers of their own.
constexpr std::chrono::seconds kStartWait{15};

// The pid of the ctest this process runs under (its nearest ancestor of that name), or 0.
pid_t CtestAncestor()
{
    for (pid_t pid = getppid(); pid > 1; pid = patchloft::test::ParentProcess(pid)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "ctest")
            return pid;
    }
    return 0;
}

// The keeper: starts the server, tells the starter through `report` ("ok" or why not), then
// waits for SIGTERM, the end of `ctest` or of the server, and stops it.
[[noreturn]] void Keep(const fs::path& folder, int report, pid_t ctest)
{
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, nullptr);

    // The server's output and files stay in the folder, not in the start test's own.
    setenv("TMPDIR", folder.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    unsetenv("PATCHLOFT_TEST_JACK_SHARED");
    JackServer server;
    const ::testing::AssertionResult started = server.StartShared(kStartWait);
    // Without a shared server (no slot free, libjack's table full of other runs' servers, no
    // jackd at all) the group's tests start servers of their own, and say what is wrong.
    const std::string said = started ? std::string("ok") : std::string(started.message());
    if (started) {
        std::ofstream(folder / "name") << server.Name() << "\n";
        std::error_code ignored;
        fs::create_symlink(server.LogPath(), folder / "log", ignored);
    } else {
        std::ofstream(folder / "own") << said << "\n";
    }
    (void)!write(report, said.data(), said.size());
    close(report);
    if (!started)
        _exit(0);

    const auto until = std::chrono::steady_clock::now() + std::chrono::hours(3);
    const timespec second{1, 0};
    for (;;) {
        if (sigtimedwait(&ending, nullptr, &second) > 0)
            break;
        if ((ctest != 0 && !patchloft::test::ProcessRunning(ctest)) || std::chrono::steady_clock::now() > until)
            break;
    }
    // No test takes a server by this name any more: it may be another test's own soon.
    std::error_code ignored;
    fs::remove(folder / "name", ignored);
    server.Stop();
    _exit(0);
}

int Start(const fs::path& folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
    if (!fs::create_directories(folder, error)) {
        std::fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    const pid_t ctest = CtestAncestor();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t keeper = fork();
    if (keeper < 0) {
        std::perror("fork");
        return 1;
    }
    if (keeper == 0) {
        close(pipeFds[0]);
        setsid();
        // Nothing of the start test's output stays open: CTest waits for it to close.
        const int log = open((folder / "keeper.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        Keep(folder, pipeFds[1], ctest);
    }
    close(pipeFds[1]);
    std::ofstream(folder / "pid") << keeper << "\n";
    std::string said;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            said.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (said != "ok") {
        std::printf("no shared JACK server within %lld s (%s): the group's tests start servers of their own\n",
                    static_cast<long long>(kStartWait.count()), said.empty() ? "the keeper said nothing" : said.c_str());
        return 0;
    }
    std::ifstream nameFile(folder / "name");
    std::string name;
    std::getline(nameFile, name);
    std::printf("shared JACK server %s runs (keeper %d%s)\n", name.c_str(), static_cast<int>(keeper),
                ctest != 0 ? ", ends with its ctest at the latest" : "");
    return 0;
}

int Stop(const fs::path& folder)
{
    std::ifstream pidFile(folder / "pid");
    long keeper = 0;
    if (pidFile >> keeper && keeper > 1) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(keeper), 0));
        kill(static_cast<pid_t>(keeper), SIGTERM);
        // The keeper stops the server within some 5 s (SIGKILL after that): wait a little longer.
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 15000) == 0) {
                std::fprintf(stderr, "the keeper %ld did not end within 15 s; killed\n", keeper);
                kill(static_cast<pid_t>(keeper), SIGKILL);
            }
            close(fd);
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
        std::fprintf(stderr, "usage: %s start|stop FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path folder = fs::absolute(argv[2]);
    return std::strcmp(argv[1], "start") == 0 ? Start(folder) : Stop(folder);
}
