// The real patchloft-cli program run as a child process: its standard output and error
// captured through pipes, its exit status, and Ctrl-C sent to it as SIGINT.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace patchloft::test {

struct CliResult {
    int code = -1;  // the exit status; 128 + the signal when a signal ended it
    std::string out;
    std::string err;  // without the lines libjack's own store prints (see CliProcess.cpp)
};

class CliProcess {
public:
    // Starts PATCHLOFT_CLI with `args`, in this process's environment with `environment` added
    // (an empty value removes the variable). Standard input is /dev/null. With `errOnTerminal`,
    // standard error is a pseudo-terminal (no newline translation), as where a person runs it: the
    // program then says what it is doing there. Throws when it cannot start.
    CliProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment = {},
               bool errOnTerminal = false);
    ~CliProcess();  // kills a child still running
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads until standard output holds `lines` newlines; false after `timeout`.
    bool WaitForOutputLines(size_t lines, std::chrono::milliseconds timeout);
    // Reads until standard error holds `text`; false after `timeout` or at the program's end.
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout);
    // Sends SIGINT, as Ctrl-C on a terminal does.
    void Interrupt();
    // Reads everything and waits for the end (SIGKILL after `timeout`, which fails the result's code).
    CliResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    const std::string& Out() const { return FOut; }
    const std::string& Err() const { return FErr; }

private:
    // Reads what is there within `timeout`; false when both pipes are closed.
    bool Pump(std::chrono::milliseconds timeout);

    pid_t FPid = -1;
    int FOutFd = -1;
    int FErrFd = -1;
    std::string FOut;
    std::string FErr;
};

// patchloft-cli receive with `args` (after the word "receive"), standard error on a terminal,
// where it says when it listens.
std::unique_ptr<CliProcess> StartReceive(const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& environment = {});
// True once that program has said that it receives (within 30 s): its port is open, connected
// and started, and what comes from now on is taken. That the connection is listed comes
// earlier: what arrives before the port is started is not taken.
bool WaitListening(CliProcess& process);

// Runs it to its end.
CliResult RunCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string& text);

}  // namespace patchloft::test
