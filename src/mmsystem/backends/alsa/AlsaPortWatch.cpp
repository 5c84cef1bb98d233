/*
 * Opens a separate input-only sequencer client, subscribes it to the system's announce port and
 * turns what arrives there into calls of `changed`. A thread polls the sequencer together with an
 * eventfd; the destructor writes to the eventfd, joins the thread and only then closes both.
 * Announcements read in one go are merged into a single call, which says that something changed
 * but not what.
 */
#include "AlsaPortWatch.h"

#include "AlsaLibrary.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mmsys {

namespace {

bool IsAnnouncement(const snd_seq_event_t& ev)
{
    // The announce port also reports subscriptions made and ended; those leave the list of ports
    // as it is and do not count.
    switch (ev.type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
        return true;
    default:
        return false;
    }
}

class AlsaPortWatch {
public:
    AlsaPortWatch(snd_seq_t* seq, int wake, std::function<void()> changed)
        : FSeq(seq), FWake(wake), FChanged(std::move(changed)), FThread([this] { Run(); })
    {
    }
    ~AlsaPortWatch()
    {
        const uint64_t one = 1;
        if (write(FWake, &one, sizeof one) < 0) {
            // An eventfd write fails only when its counter is full: the thread is awake then.
        }
        // Waits for a running FChanged to return, so the token must not be released from inside
        // that callback.
        FThread.join();
        Asound().snd_seq_close(FSeq);
        close(FWake);
    }
    AlsaPortWatch(const AlsaPortWatch&) = delete;
    AlsaPortWatch& operator=(const AlsaPortWatch&) = delete;

private:
    void Run()
    {
        const int count = Asound().snd_seq_poll_descriptors_count(FSeq, POLLIN);
        std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
        Asound().snd_seq_poll_descriptors(FSeq, fds.data(), static_cast<unsigned>(count), POLLIN);
        fds.back() = {FWake, POLLIN, 0};
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            // Checked before reading, so a stop wins over announcements still waiting.
            if ((fds.back().revents & POLLIN) != 0)
                return;
            bool heard = false;
            snd_seq_event_t* ev = nullptr;
            int r = 0;
            while ((r = Asound().snd_seq_event_input(FSeq, &ev)) >= 0 || r == -ENOSPC) {
                if (ev != nullptr && r >= 0 && IsAnnouncement(*ev))
                    heard = true;
                // With 0 this counts only events already in the library's own buffer. poll cannot
                // see those, so they are used up before the next wait; events still in the kernel
                // wake it again.
                if (Asound().snd_seq_event_input_pending(FSeq, 0) == 0)
                    break;
            }
            if (r == -ENOSPC)
                heard = true;  // announcements were lost: something changed
            if (heard)
                FChanged();
        }
    }

    snd_seq_t* FSeq;
    int FWake;
    std::function<void()> FChanged;
    // Declared last because it starts in the initializer list: Run uses the members above at once.
    std::thread FThread;
};

}  // namespace

std::shared_ptr<void> WatchAlsaPorts(std::function<void()> changed)
{
    snd_seq_t* seq = nullptr;
    if (Asound().snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
        return nullptr;
    Asound().snd_seq_set_client_name(seq, "Patchloft ports");
    const int port = Asound().snd_seq_create_simple_port(seq, "announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (port < 0 || wake < 0 ||
        Asound().snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        if (wake >= 0)
            close(wake);
        Asound().snd_seq_close(seq);
        return nullptr;
    }
    // The watch owns `seq` and `wake` only once it is constructed. If its thread cannot start, its
    // destructor does not run, so both are closed here.
    try {
        return std::make_shared<AlsaPortWatch>(seq, wake, std::move(changed));
    } catch (const std::system_error&) {
        close(wake);
        Asound().snd_seq_close(seq);
        return nullptr;
    }
}

}  // namespace mmsys
