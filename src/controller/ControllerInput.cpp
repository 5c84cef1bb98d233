#include "ControllerInput.h"

#include "Exception.h"
#include "MemoryStream.h"
#include "MidiInput.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace controller {

bool PollWait(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno != EINTR)
        throw Exception(std::string("Cannot wait for input: ") + std::strerror(errno));
    return true;
}

MessageInbox::MessageInbox() : FEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (FEvent < 0)
        throw Exception(std::string("Cannot wait for input: ") + std::strerror(errno));
}

MessageInbox::~MessageInbox() { close(FEvent); }

void MessageInbox::Wake()
{
    const uint64_t one = 1;
    // The counter only fails to grow when it is full, and then the reader is woken anyway.
    [[maybe_unused]] const auto written = write(FEvent, &one, sizeof one);
}

void MessageInbox::Push(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return;
    if (bytes[0] == 0xF0) {
        if (!FCurrent.empty())
            FIgnored.fetch_add(1);
        FCurrent.clear();
    }
    FCurrent.insert(FCurrent.end(), bytes, bytes + size);
    if (FCurrent.size() > kMaxMessage) {
        // No message of a controller is this long: whatever it is, it is not kept.
        FIgnored.fetch_add(1);
        FCurrent.clear();
        return;
    }
    if (FCurrent.back() != 0xF7)
        return;
    auto message = ParseBcMessage(FCurrent);
    FCurrent.clear();
    if (!message) {
        FIgnored.fetch_add(1);
        return;
    }
    {
        std::lock_guard lock(FMutex);
        FMessages.push_back({std::move(*message), Clock::now()});
    }
    Wake();
}

void MessageInbox::Fail(const std::string& text)
{
    {
        std::lock_guard lock(FMutex);
        if (FFailText.empty())
            FFailText = text;
    }
    FFailed.store(true);
    Wake();
}

std::string MessageInbox::FailText() const
{
    std::lock_guard lock(FMutex);
    return FFailText;
}

std::vector<MessageInbox::Received> MessageInbox::Take()
{
    uint64_t count = 0;
    [[maybe_unused]] const auto got = read(FEvent, &count, sizeof count);
    std::lock_guard lock(FMutex);
    std::vector<Received> taken(std::make_move_iterator(FMessages.begin()), std::make_move_iterator(FMessages.end()));
    FMessages.clear();
    return taken;
}

ControllerInput::ControllerInput(int port, MessageInbox& inbox) : FPort(port)
{
    TMidiInput& input = *MidiInput();
    input.OnSysExData = [&inbox](const int, TMemoryStream* stream) {
        inbox.Push(stream->Memory(), static_cast<size_t>(stream->Size()));
    };
    input.OnInputError = [&inbox](const std::string& text) { inbox.Fail(text); };
    try {
        input.Open(FPort);
    } catch (...) {
        CloseQuietly();
        throw;
    }
}

ControllerInput::~ControllerInput()
{
    if (FOpen)
        CloseQuietly();
}

void ControllerInput::Close()
{
    FOpen = false;
    MidiInput()->Close(FPort);
    Unhook();
}

void ControllerInput::CloseQuietly()
{
    FOpen = false;
    try {
        MidiInput()->Close(FPort);
    } catch (const std::exception&) {
    }
    Unhook();
}

void ControllerInput::Unhook()
{
    MidiInput()->OnSysExData = nullptr;
    MidiInput()->OnInputError = nullptr;
}

}  // namespace controller
