#include "Commands.h"
#include "Exception.h"
#include "Interrupt.h"
#include "MemoryStream.h"
#include "MessageText.h"
#include "MidiInput.h"
#include "PortMatch.h"
#include "Progress.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <ostream>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

using Bytes = std::vector<uint8_t>;

// Hands the SysEx buffers from the input thread to the command's thread: the handler copies
// each buffer in and signals an eventfd, which the command waits on.
class Inbox {
public:
    Inbox() : FEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (FEvent < 0)
            throw Exception(std::string("Cannot wait for input: ") + std::strerror(errno));
    }
    ~Inbox() { close(FEvent); }
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    int Fd() const { return FEvent; }

    // Input thread: one handed-back buffer.
    void Push(const uint8_t* bytes, int64_t size)
    {
        {
            std::lock_guard lock(FMutex);
            FChunks.emplace_back(bytes, bytes + size);
        }
        const uint64_t one = 1;
        // The counter only fails to grow when it is full, and then the command is woken anyway.
        [[maybe_unused]] const auto written = write(FEvent, &one, sizeof one);
    }

    // Input thread: an error there ends the command's wait.
    void Fail()
    {
        FFailed.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(FEvent, &one, sizeof one);
    }
    bool Failed() const { return FFailed.load(); }

    // Command thread: everything that came so far.
    std::deque<Bytes> Take()
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto read_ = read(FEvent, &count, sizeof count);
        std::lock_guard lock(FMutex);
        std::deque<Bytes> taken;
        taken.swap(FChunks);
        return taken;
    }

private:
    int FEvent;
    std::atomic<bool> FFailed{false};
    std::mutex FMutex;
    std::deque<Bytes> FChunks;
};

// The output file, written straight through: each message is on disk as soon as it is whole.
// It is made (or, with --force, opened) before the port, but a file that exists is emptied only
// by Begin, once the port is open; Discard takes back what a command that never began did.
class ReceiveFile {
public:
    ReceiveFile(const std::string& path, bool force) : FPath(path)
    {
        FFd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        FCreated = FFd >= 0;
        if (FFd < 0 && errno == EEXIST) {
            if (!force)
                throw Exception(Format("File %s exists; give --force to overwrite it", path.c_str()));
            FFd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        }
        if (FFd < 0)
            throw Exception(Format("Cannot create file %s: %s", path.c_str(), std::strerror(errno)));
    }
    ~ReceiveFile()
    {
        if (FFd >= 0)
            close(FFd);
    }
    ReceiveFile(const ReceiveFile&) = delete;
    ReceiveFile& operator=(const ReceiveFile&) = delete;

    void Write(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const auto n = write(FFd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Exception(Format("Cannot write file %s: %s", FPath.c_str(), std::strerror(errno)));
            done += static_cast<size_t>(n);
        }
    }

    // Empties a file that was there before: from now on it holds what arrives. Only a regular
    // file has a length to cut; a device or a pipe (/dev/null, a FIFO) is written as it is.
    void Begin()
    {
        if (FCreated)
            return;
        struct stat info {};
        if (fstat(FFd, &info) != 0 || (S_ISREG(info.st_mode) && ftruncate(FFd, 0) != 0))
            throw Exception(Format("Cannot write file %s: %s", FPath.c_str(), std::strerror(errno)));
    }

    // Closes it unwritten: a file made here is removed, one that was there is left as it was.
    void Discard()
    {
        close(FFd);
        FFd = -1;
        if (FCreated)
            unlink(FPath.c_str());
    }

    void Close()
    {
        const int fd = FFd;
        FFd = -1;
        if (close(fd) != 0)
            throw Exception(Format("Cannot write file %s: %s", FPath.c_str(), std::strerror(errno)));
    }

private:
    std::string FPath;
    int FFd = -1;
    bool FCreated = false;  // made by this command, not there before
};

// Keeps the input port open with our handler and closes it on every way out; on the way out of
// an error a failing close is not reported, the error that ended the command is.
class OpenInputPort {
public:
    OpenInputPort(int port, Inbox& inbox) : FPort(port)
    {
        MidiInput()->OnSysExData = [&inbox](const int, TMemoryStream* stream) {
            inbox.Push(stream->Memory(), stream->Size());
        };
        MidiInput()->OnInputError = [&inbox](const std::string&) { inbox.Fail(); };
        try {
            MidiInput()->Open(FPort);
        } catch (...) {
            CloseQuietly();
            throw;
        }
    }
    ~OpenInputPort()
    {
        if (FOpen)
            CloseQuietly();
    }
    OpenInputPort(const OpenInputPort&) = delete;
    OpenInputPort& operator=(const OpenInputPort&) = delete;

    void Close()
    {
        FOpen = false;
        MidiInput()->Close(FPort);
        Unhook();
    }

private:
    void CloseQuietly()
    {
        FOpen = false;
        try {
            MidiInput()->Close(FPort);
        } catch (const std::exception&) {
        }
        Unhook();
    }

    static void Unhook()
    {
        MidiInput()->OnSysExData = nullptr;
        MidiInput()->OnInputError = nullptr;
    }

    int FPort;
    bool FOpen = true;
};

// Puts the pieces of each message together, writes it to the file and shows it once its F7
// has come. A piece that begins with F0 while a message is unfinished means the port dropped
// that message as broken: its pieces so far are left out, so the file never holds the head of
// one message run into the next.
class MessageLog {
public:
    MessageLog(std::ostream& out, ReceiveFile& file) : FOut(out), FFile(file) {}

    void Add(const Bytes& chunk)
    {
        if (!chunk.empty() && chunk.front() == 0xF0)
            FCurrent.clear();
        FCurrent.insert(FCurrent.end(), chunk.begin(), chunk.end());
        if (FCurrent.empty() || FCurrent.back() != 0xF7)
            return;
        FFile.Write(FCurrent);
        FBytes += static_cast<int64_t>(FCurrent.size());
        ++FMessages;
        const auto size = static_cast<int64_t>(FCurrent.size());
        char head[32];
        std::snprintf(head, sizeof head, "%5d %7lld  ", FMessages, static_cast<long long>(size));
        FOut << head << HexOf(FCurrent.data(), size);
        const std::string note = BclNoteOf(FCurrent.data(), size);
        if (!note.empty())
            FOut << "  " << note;
        FOut << '\n' << std::flush;
        FCurrent.clear();
    }

    // At the end: a message still without its F7 (cut where the port closed) is written as it is.
    void Finish()
    {
        if (FCurrent.empty())
            return;
        FFile.Write(FCurrent);
        FBytes += static_cast<int64_t>(FCurrent.size());
        FUnfinished = true;
        FCurrent.clear();
    }

    int Messages() const { return FMessages; }
    int64_t Bytes() const { return FBytes; }
    bool Unfinished() const { return FUnfinished; }

private:
    std::ostream& FOut;
    ReceiveFile& FFile;
    std::vector<uint8_t> FCurrent;
    int FMessages = 0;
    int64_t FBytes = 0;
    bool FUnfinished = false;
};

}  // namespace

int ReceiveCommand(const ReceiveOptions& options, Io& io)
{
    // SIGINT is kept back from this thread and from the service's threads it starts, and let
    // through only while the wait below runs, so that Ctrl-C ends that wait at once.
    InterruptCatcher catcher(true);
    TMidiInput& input = *MidiInput();
    const int port = ChoosePort(input, options.port, "input");
    const std::string portName = input.Name(port);

    Inbox inbox;
    ReceiveFile file(options.file, options.force);
    MessageLog log(io.out, file);
    const auto write = [&] {
        for (const auto& chunk : inbox.Take())
            log.Add(chunk);
    };
    const unsigned droppedBefore = input.DroppedSysExCount();
    const unsigned errorsBefore = input.CallbackErrorCount();

    // A port that does not open leaves no file behind, nor an existing one emptied.
    std::optional<OpenInputPort> open;
    try {
        open.emplace(port, inbox);
    } catch (...) {
        file.Discard();
        throw;
    }
    file.Begin();
    if (io.errIsTerminal)
        io.err << "Receiving from " << portName << " into " << options.file << "; Ctrl-C ends" << std::endl;
    const std::optional<std::chrono::milliseconds> timeout =
        options.timeout.count() > 0 ? std::optional(options.timeout) : std::nullopt;
    bool interrupted = false;
    for (;;) {
        const WaitResult result = WaitReadable(inbox.Fd(), timeout);
        if (result == WaitResult::Ready) {
            write();
            if (inbox.Failed())
                break;  // input may be lost from here on: no use waiting for more
            continue;
        }
        interrupted = result == WaitResult::Interrupted;
        break;
    }
    open->Close();
    write();  // what the port handed back while it closed
    log.Finish();
    file.Close();
    const unsigned dropped = input.DroppedSysExCount() - droppedBefore;

    io.out << "Received " << log.Messages() << (log.Messages() == 1 ? " message (" : " messages (") << log.Bytes()
           << " bytes) from " << portName << " into " << options.file;
    if (log.Unfinished())
        io.out << "; the last one has no F7 yet";
    if (dropped > 0)
        io.out << "; " << dropped << (dropped == 1 ? " broken message" : " broken messages")
               << " dropped by the port";
    if (!interrupted && !inbox.Failed() && timeout)
        io.out << "; nothing more came in " << FormatDuration(options.timeout);
    io.out << '\n' << std::flush;
    // An error on the input thread (the buffer not queued again, say) may have cost input; the
    // port layer has written it out already, and the command fails with it.
    if (input.CallbackErrorCount() != errorsBefore) {
        io.err << kProgram << ": receiving from " << portName << " failed: " << input.LastCallbackError() << '\n'
               << std::flush;
        return kExitError;
    }
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace cli
