#include "ReceiveCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "DumpRequest.h"
#include "OutputFile.h"
#include "Exception.h"
#include "Interrupt.h"
#include "MessageText.h"
#include "MidiInput.h"
#include "PortMatch.h"
#include "Progress.h"
#include "SysExInbox.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <ostream>
#include <poll.h>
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
// How long the end of the command waits for a pipe to take the rest of a message it has begun.
constexpr std::chrono::milliseconds kFinishBound{2000};

// Queues each whole message for the file and shows it on a line.
class MessageLog {
public:
    MessageLog(std::ostream& out, OutputFile& file) : FOut(out), FFile(file) {}

    void Add(const Bytes& message)
    {
        FFile.Queue(message);
        FBytes += static_cast<int64_t>(message.size());
        ++FMessages;
        const auto size = static_cast<int64_t>(message.size());
        char head[32];
        std::snprintf(head, sizeof head, "%5d %7lld  ", FMessages, static_cast<long long>(size));
        FOut << head << HexOf(message.data(), size);
        const std::string note = BclNoteOf(message.data(), size);
        if (!note.empty())
            FOut << "  " << note;
        FOut << '\n' << std::flush;
    }

    int Messages() const { return FMessages; }
    int64_t Bytes() const { return FBytes; }

private:
    std::ostream& FOut;
    OutputFile& FFile;
    int FMessages = 0;
    int64_t FBytes = 0;
};

// What the command is doing, for the line that a Ctrl-C which ends it at once leaves.
enum class Stage { Starting, OpeningFile, OpeningPort, Requesting, Receiving, Closing, Writing };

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
    options.request = line.Value("--request");
    options.output = line.Value("--output");
    if (options.output && !options.request)
        throw line.Error("--output goes with --request");
    if (const auto timeout = line.Value("--timeout"))
        options.timeout = ParseSeconds(line, "--timeout", *timeout);
    else if (options.request)
        options.timeout = kRequestTimeout;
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
                                 "sending the request", "receiving", "closing the input port",
                                 "writing " + file.Name()};
    InterruptWatch watch([&] {
        file.Abandon();
        const std::string line = std::string(kProgram) + ": stopped by Ctrl-C while " +
                                 doing[static_cast<int>(stage.load())] + "\n";
        [[maybe_unused]] const auto written = write(STDERR_FILENO, line.data(), line.size());
        _exit(kExitInterrupted);
    });
    // A request that cannot be sent whole fails before any port or file is opened.
    std::optional<DumpRequest> request;
    if (options.request)
        request.emplace(*options.request);
    TMidiInput& input = *MidiInput();
    const int port = ChoosePort(input, options.port, "input");
    const std::string portName = ShownPortName(input.Name(port));
    if (request)
        request->ChooseOutput(port, options.output);

    stage = Stage::OpeningFile;
    file.Open(options.force);
    // Only whole messages reach the file: one the port drops as broken, or that the next F0
    // cuts, is left out, so the file never holds the head of one message run into the next.
    TSysExInbox inbox({.maxMessage = static_cast<size_t>(options.maxMessage), .maxWaiting = kMaxWaiting});
    MessageLog log(out, file);
    const auto take = [&] {
        for (const auto& message : inbox.Take())
            log.Add(message.bytes);
    };

    // A port that does not open leaves no file behind, nor an existing one emptied.
    stage = Stage::OpeningPort;
    TInputSubscription subscription;
    try {
        subscription = inbox.Listen(input, port);
    } catch (...) {
        file.Discard();
        throw;
    }
    file.Begin();
    // The input listens before the request goes out: the first answer is never missed.
    if (request) {
        stage = Stage::Requesting;
        if (io.errIsTerminal)
            io.err << "Sending " << request->FileName() << " (" << request->Messages()
                   << (request->Messages() == 1 ? " message" : " messages") << ") to " << request->OutputName()
                   << std::endl;
        try {
            request->Send();
        } catch (...) {
            file.Discard();  // the input closes quietly on the way out
            throw;
        }
    }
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
            // report that all the time. A pipe without room for the next whole message yet is
            // looked at again shortly.
            const short fileEvents = file.PollEvents();
            if (file.Waiting() && fileEvents == 0)
                waitMs = waitMs < 0 ? OutputFile::kRetryMs : std::min(waitMs, OutputFile::kRetryMs);
            pollfd fds[3] = {{inbox.Fd(), POLLIN, 0},
                             {watch.Fd(), POLLIN, 0},
                             {fileEvents != 0 ? file.Fd() : -1, fileEvents, 0}};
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
            if (watch.Interrupted() || inbox.Failed() || inbox.TooLong() > 0)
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
    subscription.Close();
    take();  // what the port handed back while it closed
    // A message still without its F7 (cut where the port closed) is left out.
    const size_t unfinished = inbox.Unfinished();
    bool cut = false;
    if (interrupted || overflowed) {
        // Only what the file takes without waiting, and the rest of a message a pipe has taken
        // a part of: its reader never gets a message cut off where it can help it.
        if (interrupted)
            file.WriteSome();
        cut = !file.FinishStarted(kFinishBound);
    } else {
        stage = Stage::Writing;
        file.Flush();
    }
    const size_t unwritten = file.WaitingMessages();
    const bool failed = inbox.Failed() || inbox.TooLong() > 0 || overflowed;
    // A request that got no answer is a failure too, with nothing to show.
    const bool unanswered = request && log.Messages() == 0;
    if ((failed || unanswered) && log.Messages() == 0)
        file.Discard();  // a failed command with nothing to show leaves no file
    else
        file.Close();
    const unsigned dropped = inbox.Broken();

    out << "Received " << log.Messages() << (log.Messages() == 1 ? " message (" : " messages (") << log.Bytes()
        << " bytes) from " << portName << " into " << file.Name();
    if (unfinished > 0)
        out << "; a message with no F7 yet (" << unfinished << " bytes) is left out";
    if (dropped > 0)
        out << "; " << dropped << (dropped == 1 ? " broken message" : " broken messages") << " dropped by the port";
    if (timedOut && !interrupted && !inbox.Failed())
        out << "; nothing more came in " << FormatDuration(options.timeout);
    if (cut)
        out << "; the last message written is cut off: " << file.Name() << " took no more of it";
    out << '\n' << std::flush;
    // An error on the input thread (the buffer not queued again, input lost) may have cost
    // input; the port layer has written it out already, and the command fails with it.
    if (inbox.Failed()) {
        io.err << kProgram << ": receiving from " << portName << " failed: " << ShownText(inbox.FailText()) << '\n'
               << std::flush;
        return kExitError;
    }
    if (inbox.TooLong() > 0) {
        io.err << kProgram << ": receiving from " << portName << " failed: a message grew past " << options.maxMessage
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
    if (unanswered && !interrupted) {
        io.err << kProgram << ": nothing came back to " << request->FileName() << " (sent to " << request->OutputName()
               << "); " << file.Name() << " was not written\n"
               << std::flush;
        return kExitError;
    }
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace cli
