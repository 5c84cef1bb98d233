// The JACK connections' shared parts (see JackConnection.h).
#include "JackConnection.h"

namespace mmsys {

std::string JackMissingPort(const std::string& port, bool restarted)
{
    return restarted ? "JACK: the restarted server has no such port: the list is from before the restart; start the "
                       "program again to list new ports"
                     : "JACK: the port " + port + " is gone";
}

JackRenewal RenewJackClient(const JackClient& current, bool portOpen, const JackClientForOpen& reopen)
{
    JackRenewal renewal;
    // A null client with the untouched status tells the caller to carry on with the port it has.
    if (!current.Down() && portOpen)
        return renewal;
    renewal.status = reopen ? reopen(renewal.client, renewal.restarted) : Status::Fail(current.DownText());
    if (!renewal.status.ok()) {
        // ReopenIfGone in JackInput.cpp looks only at whether the client is null, so one that
        // `reopen` set before failing must not stay here.
        renewal.client.reset();
        // Asked anew, since `current` may have gone down while `reopen` ran.
        if (current.Down())
            renewal.status = Status::Fail(current.DownText());
    }
    return renewal;
}

jack_ringbuffer_t* NewJackRing(size_t size)
{
    jack_ringbuffer_t* ring = jack_ringbuffer_create(size);
    // The result is not looked at: a ring that could not be locked is still returned.
    if (ring != nullptr)
        jack_ringbuffer_mlock(ring);
    return ring;
}

}  // namespace mmsys
