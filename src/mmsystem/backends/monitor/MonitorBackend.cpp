/*
 * Writes each message sent to its one output port as a line of text on a stdio stream.
 * CreateMonitorBackend settles the annotator once, the backend hands a copy to each connection it
 * opens, and both kinds of send end in the same Print. The stream is borrowed: nothing here closes
 * it, so it must stay open as long as the backend and its connections are in use.
 */
#include "MonitorBackend.h"

#include "TerminalText.h"

#include <chrono>
#include <mutex>
#include <string>

namespace mmsys {

namespace {

std::mutex gAnnotatorMutex;
MessageAnnotator gAnnotator;

class MonitorOutput final : public OutputConnection {
public:
    MonitorOutput(std::FILE* out, const MessageAnnotator& annotate) : FOut(out), FAnnotate(annotate) {}

    Status SendShort(const uint8_t* bytes, size_t count) override { return Print(bytes, count); }
    Status SendLong(const uint8_t* bytes, size_t count) override { return Print(bytes, count); }
    Status Close() override { return Status::Ok(); }

private:
    Status Print(const uint8_t* bytes, size_t count)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - FOpened)
                            .count();
        // Three bytes 90 3C 7F sent 12 ms after opening come out as "12 ms  3 bytes  90 3C 7F".
        std::string text = std::to_string(ms) + " ms  " + std::to_string(count) + " bytes ";
        // Room for a space, two hex digits and the terminating NUL.
        char hex[4];
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
            text += hex;
        }
        if (FAnnotate) {
            // The annotator's words may carry what came with the message (a BCL line's text):
            // the line stays one line, and nothing in it acts on a terminal.
            const std::string words = FAnnotate(bytes, count);
            if (!words.empty())
                text += "  " + framework::ShownText(words);
        }
        text += '\n';
        // The line goes out in one write, and the flush makes it appear at once and lets a write
        // error fail this message, not a later one.
        if (std::fwrite(text.data(), 1, text.size(), FOut) != text.size() || std::fflush(FOut) != 0)
            return Status::Fail("The monitor cannot write to its output");
        return Status::Ok();
    }

    std::FILE* FOut;
    MessageAnnotator FAnnotate;
    // Set when the connection is made; a steady clock, so setting the system time does not shift
    // the stamps.
    std::chrono::steady_clock::time_point FOpened = std::chrono::steady_clock::now();
};

class MonitorBackend final : public Backend {
public:
    MonitorBackend(std::FILE* out, MessageAnnotator annotate) : FOut(out), FAnnotate(std::move(annotate)) {}
    // Each process has a monitor of its own.
    std::optional<std::string> LockKey(const PortInfo&) const override { return std::nullopt; }
    std::string Name() const override { return "monitor"; }
    std::vector<PortInfo> OutputPorts() override { return {{"Patchloft Monitor", "Patchloft Monitor", "monitor"}}; }
    std::vector<PortInfo> InputPorts() override { return {}; }
    Status OpenOutput(const PortInfo&, std::unique_ptr<OutputConnection>& out) override
    {
        out = std::make_unique<MonitorOutput>(FOut, FAnnotate);
        return Status::Ok();
    }
    Status OpenInput(const PortInfo&, InputSink&, std::unique_ptr<InputConnection>&) override
    {
        return Status::Fail("The monitor has no input");
    }

private:
    std::FILE* FOut;
    MessageAnnotator FAnnotate;
};

}  // namespace

std::shared_ptr<Backend> CreateMonitorBackend(std::FILE* out, MessageAnnotator annotate)
{
    // The shared annotator is copied here, so a later SetMonitorAnnotator leaves this monitor as
    // it is.
    if (!annotate) {
        std::lock_guard lock(gAnnotatorMutex);
        annotate = gAnnotator;
    }
    return std::make_shared<MonitorBackend>(out, std::move(annotate));
}

void SetMonitorAnnotator(MessageAnnotator annotate)
{
    std::lock_guard lock(gAnnotatorMutex);
    gAnnotator = std::move(annotate);
}

}  // namespace mmsys
