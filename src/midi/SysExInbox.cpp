#include "SysExInbox.h"

#include "Exception.h"
#include "MemoryStream.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

TSysExInbox::TSysExInbox(Limits limits, Filter keep)
    : FLimits(limits), FKeep(std::move(keep)), FEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (FEvent < 0)
        throw Exception(std::string("Cannot wait for input: ") + std::strerror(errno));
}

TSysExInbox::~TSysExInbox() { close(FEvent); }

void TSysExInbox::Wake()
{
    const uint64_t one = 1;
    // The counter only fails to grow when it is full, and then the reader is woken anyway.
    [[maybe_unused]] const auto written = write(FEvent, &one, sizeof one);
}

void TSysExInbox::Push(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return;
    bool kept = false;
    {
        std::lock_guard lock(FMutex);
        const uint8_t* end = bytes + size;
        // A piece may hold the end of one message and the start of the next (never from a
        // port, which hands back a buffer per message, but whoever pushes may join them).
        while (bytes != end) {
            if (*bytes == 0xF0) {
                if (!FCurrent.empty())  // one being skipped is counted already
                    FBroken.fetch_add(1);
                FCurrent.clear();
                FSkipping = false;
            } else if (FCurrent.empty() && !FSkipping) {
                // Bytes without an F0 before them: the rest of a message not seen from its start.
                FBroken.fetch_add(1);
                FSkipping = true;
            }
            const uint8_t* f7 = static_cast<const uint8_t*>(std::memchr(bytes, 0xF7, static_cast<size_t>(end - bytes)));
            const uint8_t* stop = f7 == nullptr ? end : f7 + 1;
            if (!FSkipping) {
                if (FCurrent.size() + static_cast<size_t>(stop - bytes) > FLimits.maxMessage) {
                    FTooLong.fetch_add(1);
                    FCurrent.clear();
                    FSkipping = true;
                } else {
                    FCurrent.insert(FCurrent.end(), bytes, stop);
                }
            }
            bytes = stop;
            if (f7 == nullptr)
                break;
            if (FSkipping) {
                FSkipping = false;
                continue;
            }
            Bytes message;
            message.swap(FCurrent);
            if (FKeep && !FKeep(message)) {
                FIgnored.fetch_add(1);
            } else if (FWaiting + message.size() > FLimits.maxWaiting) {
                FOverflowed.store(true);
                kept = true;  // the reader learns of it
            } else {
                FWaiting += message.size();
                FMessages.push_back({std::move(message), Clock::now()});
                kept = true;
            }
        }
    }
    if (kept)
        Wake();
}

void TSysExInbox::Drop()
{
    // Counted also when none of its pieces came here: the port had it whole in its buffer.
    // A message already left out (as broken or too long) is not counted twice.
    bool counted = false;
    {
        std::lock_guard lock(FMutex);
        counted = FSkipping;
        FCurrent.clear();
        FSkipping = false;
    }
    if (!counted)
        FBroken.fetch_add(1);
}

void TSysExInbox::Fail(const std::string& text)
{
    {
        std::lock_guard lock(FMutex);
        if (FFailText.empty())
            FFailText = text;
    }
    FFailed.store(true);
    Wake();
}

std::string TSysExInbox::FailText() const
{
    std::lock_guard lock(FMutex);
    return FFailText;
}

size_t TSysExInbox::Unfinished() const
{
    std::lock_guard lock(FMutex);
    return FCurrent.size();
}

std::vector<TSysExInbox::Message> TSysExInbox::Take()
{
    uint64_t count = 0;
    [[maybe_unused]] const auto got = read(FEvent, &count, sizeof count);
    std::lock_guard lock(FMutex);
    std::vector<Message> taken(std::make_move_iterator(FMessages.begin()), std::make_move_iterator(FMessages.end()));
    FMessages.clear();
    FWaiting = 0;
    return taken;
}

TInputSubscription TSysExInbox::Listen(TMidiInput& input, int port)
{
    TInputHandler handler;
    handler.OnSysExData = [this](const int, TMemoryStream* stream) {
        Push(stream->Memory(), static_cast<size_t>(stream->Size()));
    };
    handler.OnSysExDropped = [this](const int) { Drop(); };
    handler.OnInputError = [this](const std::string& text) { Fail(text); };
    return TInputSubscription(input, port, std::move(handler));
}
