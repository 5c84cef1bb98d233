#include "ReceiveCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "OutputFile.h"
#include "Exception.h"
#include "Interrupt.h"
#include "MemoryStream.h"
#include "MessageText.h"
#include "MidiInput.h"
#include "PortMatch.h"
#include "Progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

using Bytes = std::vector<uint8_t>;

// At most this many bytes wait between the input and the file: in the handover from the input
// thread, and again as whole messages the file has not taken yet (a pipe whose reader does not
// keep up). More fails the command instead of growing without end.
constexpr size_t kMaxWaiting = 1 << 20;
constexpr const char* kMaxWaitingText = "1 MiB";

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

    // Input thread: one handed-back buffer. One that finds kMaxWaiting bytes still waiting is
    // not kept: the command fails on it.
    void Push(const uint8_t* bytes, int64_t size)
    {
        {
            std::lock_guard lock(FMutex);
            if (FBytes + static_cast<size_t>(size) > kMaxWaiting) {
                FOverflowed = true;
            } else {
                FChunks.emplace_back(bytes, bytes + size);
                FBytes += static_cast<size_t>(size);
            }
        }
        Wake();
    }

    // Input thread: an error there ends the command's wait.
    void Fail()
    {
        FFailed.store(true);
        Wake();
    }
    bool Failed() const { return FFailed.load(); }
    bool Overflowed() const
    {
        std::lock_guard lock(FMutex);
        return FOverflowed;
    }

    // Command thread: everything that came so far.
    std::deque<Bytes> Take()
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto read_ = read(FEvent, &count, sizeof count);
        std::lock_guard lock(FMutex);
        std::deque<Bytes> taken;
        taken.swap(FChunks);
        FBytes = 0;
        return taken;
    }

private:
    void Wake()
    {
        const uint64_t one = 1;
        // The counter only fails to grow when it is full, and then the command is woken anyway.
        [[maybe_unused]] const auto written = write(FEvent, &one, sizeof one);
    }

    int FEvent;
    std::atomic<bool> FFailed{false};
    mutable std::mutex FMutex;
    std::deque<Bytes> FChunks;
    size_t FBytes = 0;
    bool FOverflowed = false;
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

// Puts the pieces of each message together, queues it for the file and shows it once its F7
// has come. A piece that begins with F0 while a message is unfinished means the port dropped
// that message as broken: its pieces so far are left out, so the file never holds the head of
// one message run into the next. Only whole messages reach the file.
class MessageLog {
public:
    MessageLog(std::ostream& out, OutputFile& file, int64_t maxMessage)
        : FOut(out), FFile(file), FMaxMessage(maxMessage)
    {
    }

    void Add(const Bytes& chunk)
    {
        if (FTooLong)
            return;
        if (!chunk.empty() && chunk.front() == 0xF0)
            FCurrent.clear();
        if (static_cast<int64_t>(FCurrent.size() + chunk.size()) > FMaxMessage) {
            // Still without its F7: not kept, and the command ends rather than grow without end.
            FTooLong = true;
            FCurrent.clear();
            return;
        }
        FCurrent.insert(FCurrent.end(), chunk.begin(), chunk.end());
        if (FCurrent.empty() || FCurrent.back() != 0xF7)
            return;
        FFile.Queue(FCurrent);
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

    // At the end: a message still without its F7 (cut where the port closed) is left out.
    void Finish()
    {
        FUnfinished = FCurrent.size();
        FCurrent.clear();
    }

    int Messages() const { return FMessages; }
    int64_t Bytes() const { return FBytes; }
    size_t Unfinished() const { return FUnfinished; }
    // Whether a message grew past the longest one kept; nothing is added after it.
    bool TooLong() const { return FTooLong; }
    int64_t MaxMessage() const { return FMaxMessage; }

private:
    std::ostream& FOut;
    OutputFile& FFile;
    const int64_t FMaxMessage;
    std::vector<uint8_t> FCurrent;
    int FMessages = 0;
    int64_t FBytes = 0;
    size_t FUnfinished = 0;  // bytes of the message left out at the end
    bool FTooLong = false;
};

// What the command is doing, for the line that a Ctrl-C which ends it at once leaves.
enum class Stage { Starting, OpeningFile, OpeningPort, Receiving, Closing, Writing };

// Marks the wait loop: there, a first Ctrl-C is left to the loop.
class Listening {
public:
    explicit Listening(InterruptWatch& watch) : FWatch(watch) { FWatch.Listen(true); }
    ~Listening() { FWatch.Listen(false); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

private:
    InterruptWatch& FWatch;
};

}  // namespace

ReceiveOptions ParseReceiveOptions(const std::vector<std::string>& args)
{
    const CommandLine line("receive", args);
    line.ExpectOperands(1, 1, "FILE");
    ReceiveOptions options;
    options.port = line.Value("--port");
    if (const auto timeout = line.Value("--timeout"))
        options.timeout = ParseSeconds(line, "--timeout", *timeout);
    options.force = line.Has("--force");
    options.file = line.Operands()[0];
    return options;
}

int ReceiveCommand(const ReceiveOptions& options, Io& io)
{
    OutputFile file(options.file, "receive");
    // With "-" the SysEx bytes are standard output, and every other word goes to standard error.
    std::ostream& out = file.IsStandardOutput() ? io.err : io.out;

    // Ctrl-C in the loop below ends it, and the command ends as it does after a timeout. Where
    // the command waits on something else (the MIDI system, a FIFO without a reader, a file
    // that takes its time), and at a second Ctrl-C, the process ends at once, leaving only
    // whole messages in FILE (none made here when nothing had begun).
    std::atomic<Stage> stage{Stage::Starting};
    const std::string doing[] = {"waiting for the MIDI system", "opening " + file.Name(), "opening the input port",
                                 "receiving", "closing the input port", "writing " + file.Name()};
    InterruptWatch watch([&] {
        file.Abandon();
        const std::string line = std::string(kProgram) + ": stopped by Ctrl-C while " +
                                 doing[static_cast<int>(stage.load())] + "\n";
        [[maybe_unused]] const auto written = write(STDERR_FILENO, line.data(), line.size());
        _exit(kExitInterrupted);
    });
    TMidiInput& input = *MidiInput();
    const int port = ChoosePort(input, options.port, "input");
    const std::string portName = input.Name(port);

    stage = Stage::OpeningFile;
    file.Open(options.force);
    Inbox inbox;
    MessageLog log(out, file, options.maxMessage);
    const auto take = [&] {
        for (const auto& chunk : inbox.Take())
            log.Add(chunk);
    };
    const unsigned droppedBefore = input.DroppedSysExCount();
    const unsigned errorsBefore = input.CallbackErrorCount();

    // A port that does not open leaves no file behind, nor an existing one emptied.
    stage = Stage::OpeningPort;
    std::optional<OpenInputPort> open;
    try {
        open.emplace(port, inbox);
    } catch (...) {
        file.Discard();
        throw;
    }
    file.Begin();
    if (io.errIsTerminal)
        io.err << "Receiving from " << portName << " into " << file.Name() << "; Ctrl-C ends" << std::endl;
    const bool timed = options.timeout.count() > 0;  // 0: no end
    bool overflowed = false;
    bool timedOut = false;
    {
        stage = Stage::Receiving;
        const Listening listening(watch);
        auto lastInput = std::chrono::steady_clock::now();
        for (;;) {
            int waitMs = -1;
            if (timed) {
                const auto left = lastInput + options.timeout - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) {
                    timedOut = true;
                    break;
                }
                waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            // Poll the file only while something waits for it: a FIFO whose reader went would
            // report that all the time.
            pollfd fds[3] = {{inbox.Fd(), POLLIN, 0},
                             {watch.Fd(), POLLIN, 0},
                             {file.Waiting() ? file.Fd() : -1, POLLOUT, 0}};
            if (poll(fds, 3, waitMs) < 0) {
                if (errno == EINTR)
                    continue;
                throw Exception(std::string("Cannot wait for input: ") + std::strerror(errno));
            }
            if (fds[0].revents != 0) {
                take();
                lastInput = std::chrono::steady_clock::now();
            }
            file.WriteSome();
            if (watch.Interrupted() || inbox.Failed() || log.TooLong())
                break;  // on an input error, input may be lost from here on: no use waiting for more
            if (inbox.Overflowed() || file.WaitingBytes() > kMaxWaiting) {
                overflowed = true;
                break;
            }
        }
    }
    // A Ctrl-C after the loop has ended the process at once.
    const bool interrupted = watch.Interrupted();
    stage = Stage::Closing;
    open->Close();
    take();  // what the port handed back while it closed
    log.Finish();
    if (interrupted) {
        file.WriteSome();  // after Ctrl-C, only what the file takes without waiting
    } else if (!overflowed) {
        stage = Stage::Writing;
        file.Flush();
    }
    const size_t unwritten = file.WaitingMessages();
    file.Close();
    const unsigned dropped = input.DroppedSysExCount() - droppedBefore;

    out << "Received " << log.Messages() << (log.Messages() == 1 ? " message (" : " messages (") << log.Bytes()
        << " bytes) from " << portName << " into " << file.Name();
    if (log.Unfinished() > 0)
        out << "; a message with no F7 yet (" << log.Unfinished() << " bytes) is left out";
    if (dropped > 0)
        out << "; " << dropped << (dropped == 1 ? " broken message" : " broken messages") << " dropped by the port";
    if (timedOut && !interrupted && !inbox.Failed())
        out << "; nothing more came in " << FormatDuration(options.timeout);
    out << '\n' << std::flush;
    // An error on the input thread (the buffer not queued again, input lost) may have cost
    // input; the port layer has written it out already, and the command fails with it.
    if (input.CallbackErrorCount() != errorsBefore) {
        io.err << kProgram << ": receiving from " << portName << " failed: " << input.LastCallbackError() << '\n'
               << std::flush;
        return kExitError;
    }
    if (log.TooLong()) {
        io.err << kProgram << ": receiving from " << portName << " failed: a message grew past " << log.MaxMessage()
               << " bytes without its F7; it is not kept (send loads no more than that either)\n"
               << std::flush;
        return kExitError;
    }
    const std::string notWritten =
        std::to_string(unwritten) + (unwritten == 1 ? " message was" : " messages were") + " not written";
    if (overflowed) {
        io.err << kProgram << ": receiving from " << portName << " failed: " << file.Name()
               << " does not keep up: more than " << kMaxWaitingText << " waited to be written; " << notWritten
               << '\n' << std::flush;
        return kExitError;
    }
    if (interrupted && unwritten > 0)
        io.err << kProgram << ": stopped by Ctrl-C while " << file.Name() << " took no more; " << notWritten << '\n'
               << std::flush;
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace cli
