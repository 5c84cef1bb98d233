/*
 * Carries whole messages between the simulated units and ALSA sequencer events. Answers from FSim
 * are queued in FOut under FMutex, and Wake ends the poll in Run, which sends the queue and hands
 * arriving SysEx to FSim.Arrive. The sequencer and the wake-up descriptor are opened before FSim
 * and the thread start, and closed only after both have ended, because both use them.
 */
#include "AlsaSimulator.h"

#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace patchloft::test {

AlsaSimulator::AlsaSimulator(const std::string& client, const std::string& port,
                             std::vector<bcsim::SimulatedController*> units)
    : FSim(std::move(units))
{
    if (snd_seq_open(&FSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        throw std::runtime_error("the simulator cannot open the sequencer");
    snd_seq_set_client_name(FSeq, client.c_str());
    FPort = snd_seq_create_simple_port(FSeq, port.c_str(),
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                                           SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A constructor that throws gets no destructor call, so whatever did open is closed here.
    if (FPort < 0 || FWake < 0) {
        if (FWake >= 0)
            close(FWake);
        snd_seq_close(FSeq);
        throw std::runtime_error("the simulator cannot make its port");
    }
    FSim.Start([this](const bcsim::Bytes& message) {
        {
            std::lock_guard lock(FMutex);
            FOut.push_back(message);
        }
        Wake();
    });
    FThread = std::thread([this] { Run(); });
}

AlsaSimulator::~AlsaSimulator()
{
    FSim.Stop();
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
    }
    Wake();
    FThread.join();
    snd_seq_close(FSeq);
    close(FWake);
}

void AlsaSimulator::Wake()
{
    const uint64_t one = 1;
    // Wakes add up in the eventfd counter; one read clears them all, which is enough because Run
    // takes the whole queue.
    [[maybe_unused]] const auto written = write(FWake, &one, sizeof one);
}

void AlsaSimulator::Run()
{
    const int n = snd_seq_poll_descriptors_count(FSeq, POLLIN);
    std::vector<pollfd> fds(static_cast<size_t>(n) + 1);
    snd_seq_poll_descriptors(FSeq, fds.data(), static_cast<unsigned>(n), POLLIN);
    fds[static_cast<size_t>(n)] = {FWake, POLLIN, 0};
    for (;;) {
        poll(fds.data(), fds.size(), -1);
        uint64_t count = 0;
        // Clears the counter, or poll would return at once forever. It comes before the swap, so a
        // message queued after the swap still has its wake pending.
        [[maybe_unused]] const auto got = read(FWake, &count, sizeof count);
        std::deque<bcsim::Bytes> out;
        {
            std::lock_guard lock(FMutex);
            if (FQuit)
                return;
            out.swap(FOut);
        }
        for (auto& message : out) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_source(&ev, static_cast<unsigned char>(FPort));
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            // The event only points at the message's bytes, so `out` must live until the output
            // call.
            snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(message.size()), message.data());
            snd_seq_event_output_direct(FSeq, &ev);
        }
        snd_seq_event_t* ev = nullptr;
        // The sequencer is non-blocking: a negative result ends the drain.
        while (snd_seq_event_input(FSeq, &ev) >= 0 && ev != nullptr) {
            if (ev->type == SND_SEQ_EVENT_SYSEX)
                FSim.Arrive(static_cast<const uint8_t*>(ev->data.ext.ptr), ev->data.ext.len);
        }
    }
}

}  // namespace patchloft::test
