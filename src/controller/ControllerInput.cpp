/*
 * Passes SysEx from an input port to a reading thread as decoded messages. The inbox's filter
 * parses each message only to decide whether to keep it, and Take parses the kept bytes again for
 * their content.
 */
#include "ControllerInput.h"

#include "Exception.h"
#include "MidiInput.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace controller {

bool PollWait(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno != EINTR)
        throw Exception(std::string("Cannot wait for input: ") + std::strerror(errno));
    // True also after a timeout or an interrupting signal, so the caller must look for itself
    // whether anything came.
    return true;
}

MessageInbox::MessageInbox()
    : FSysEx({.maxMessage = kMaxMessage}, [](const Bytes& message) { return ParseBcMessage(message).has_value(); })
{
}

std::vector<MessageInbox::Received> MessageInbox::Take()
{
    std::vector<Received> taken;
    for (auto& received : FSysEx.Take())
        if (auto message = ParseBcMessage(received.bytes))
            taken.push_back({std::move(*message), received.at});
    return taken;
}

int MessageInbox::Ignored() const
{
    return static_cast<int>(FSysEx.Broken() + FSysEx.TooLong() + FSysEx.Ignored());
}

ControllerInput::ControllerInput(int port, MessageInbox& inbox) : FSubscription(inbox.SysEx().Listen(*MidiInput(), port))
{
}

}  // namespace controller
