// A program that runs beside a test (a sound server, a bridge), its output kept in a log file,
// ended by the test or, at the latest, when this object goes.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace patchloft::test {

class BackgroundProgram {
public:
    // Starts `args` (the program found on the PATH) in this process's environment with
    // `environment` added, standard input /dev/null, standard output and error into `logPath`.
    // Throws std::runtime_error when it cannot start.
    BackgroundProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                      const std::string& logPath);
    ~BackgroundProgram();  // Stop()
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Whether it still runs (one that ended is reaped here).
    bool Running();
    // SIGTERM, then waits for its end (SIGKILL after 5 s). Nothing when it has ended.
    void Stop();
    // "<program>: <what it printed>", for a failure's message.
    std::string Log() const;

private:
    std::string FName;
    std::string FLogPath;
    pid_t FPid = -1;
};

// Runs `args` to its end (SIGKILL after `timeout`) with `environment` added; its exit status,
// -1 when it could not start or was killed. Its output goes to `logPath`.
int RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
               const std::string& logPath, std::chrono::milliseconds timeout);

}  // namespace patchloft::test
