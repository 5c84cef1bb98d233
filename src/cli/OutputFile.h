#pragma once

#include "TemporaryFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cli {

// The file a command writes what it got from a port into (receive, backup), or standard
// output for "-". Whole messages are queued and written as the file takes them, so the command
// never waits on a pipe whose reader is slow.
//
// A regular FILE appears whole or not at all: the command writes a temporary file beside it
// (TemporaryFile: unnamed where the file system can, so that a command killed on the way leaves
// nothing behind) and puts that into place at Close (or at Abandon), so neither a command
// killed on the way nor one that fails leaves an empty or half-written FILE, and a FILE that was
// there stays as it was until then. A FIFO or a device that exists (with --force) is written as it is, and so is
// standard output. Into a pipe (standard output or a FIFO) a message is written only once the
// pipe has room for all of it, so its reader never gets a part of one, however slow it reads
// and wherever the command stops. A symbolic link is never written through.
class OutputFile {
public:
    // `command` names the command in the texts ("receive", "backup").
    OutputFile(const std::string& path, const char* command);
    // Takes back a temporary file that was not put into place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsStandardOutput() const { return FPath == "-"; }
    // How the texts name it.
    const std::string& Name() const { return FName; }
    int Fd() const { return FFd.load(); }

    // Refuses a FILE that exists (without `force`) or is a symbolic link; makes the temporary
    // file, or opens a FIFO or a device as it is. May wait: a FIFO opens only once it has a reader.
    void Open(bool force);

    // From now on the file holds what arrives: Abandon puts what it holds into place.
    void Begin() { FBegun.store(true); }

    // One whole message, to be written.
    void Queue(const std::vector<uint8_t>& message);
    bool Waiting() const { return !FWaiting.empty(); }
    size_t WaitingBytes() const { return FWaitingBytes; }
    size_t WaitingMessages() const { return FWaiting.size(); }

    // What a wait for the file to take more polls: POLLOUT on Fd(), or nothing and RetryMs()
    // (a pipe that is writable, but has no room for the whole next message yet).
    short PollEvents();
    static constexpr int kRetryMs = 10;

    // Writes what the file takes without waiting. Raises with the system's text.
    void WriteSome();
    // Writes everything queued, waiting as long as it takes.
    void Flush();
    // Finishes a message that a pipe has taken only a part of (one longer than the pipe holds),
    // waiting at most `bound`; false when its reader took no more in that time.
    bool FinishStarted(std::chrono::milliseconds bound);

    // Closes it unwritten: the temporary file is removed, FILE is left as it was.
    void Discard();
    // Closes it and puts it into place. Raises with the system's text (the temporary file is
    // then removed), or when a FILE has appeared meanwhile that the command may not replace
    // (then the temporary file stays and the text names it).
    void Close();

    // For a process that ends at once (on any thread): a file not begun is removed; one begun
    // is cut to the messages written whole and put into place.
    void Abandon();

private:
    bool IsPipe() const { return FPipe; }
    bool PipeHasRoomFor(size_t bytes);
    bool FitsEver(size_t bytes) const;  // in the pipe, once it has been read
    void WriteFront(size_t most);
    void PutIntoPlace();
    void RemoveTemporary();
    int CloseFd(int fd);  // close's result

    const std::string FPath;
    const std::string FName;
    const char* const FCommand;
    TemporaryFile FTemporary;  // not made when FILE is written as it is
    bool FForce = false;
    std::atomic<int> FFd{-1};
    std::atomic<bool> FBegun{false};
    std::atomic<bool> FPlaced{false};  // the temporary file is FILE now, or removed
    bool FRegular = false;
    bool FPipe = false;
    std::deque<std::vector<uint8_t>> FWaiting;  // whole messages not written yet
    size_t FWaitingBytes = 0;
    size_t FFrontDone = 0;  // bytes of the first one written already
    std::mutex FWriteMutex;  // a regular file's writes against Abandon
    off_t FCommitted = 0;    // bytes of the messages written whole (under FWriteMutex)
    // A pipe: the bytes written into it, and where each message still in it ends.
    uint64_t FPipeWritten = 0;
    std::deque<uint64_t> FPipeEnds;
};

}  // namespace cli
