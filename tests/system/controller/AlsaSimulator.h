// The simulated controller as an ALSA sequencer client, as a BCR-2000/BCF-2000 on USB shows
// itself: one client with one port that is both read and written, so the program lists the
// same name as an output and an input. One thread of its own does all the sequencer calls:
// it waits (poll) on the sequencer and on a wake-up descriptor, hands what arrives to the
// Simulator and sends the answers the Simulator has made due.
#pragma once

#include "SimulatedController.h"

#include <alsa/asoundlib.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace patchloft::test {

class AlsaSimulator {
public:
    // A client named `client` with the port `port`; throws std::runtime_error when the
    // sequencer refuses.
    AlsaSimulator(const std::string& client, const std::string& port, std::vector<bcsim::SimulatedController*> units);
    ~AlsaSimulator();
    AlsaSimulator(const AlsaSimulator&) = delete;
    AlsaSimulator& operator=(const AlsaSimulator&) = delete;

    bcsim::Simulator& Sim() { return FSim; }

private:
    void Run();
    void Wake();

    snd_seq_t* FSeq = nullptr;
    int FPort = -1;
    int FWake = -1;
    bcsim::Simulator FSim;
    std::mutex FMutex;
    std::deque<bcsim::Bytes> FOut;
    bool FQuit = false;
    std::thread FThread;
};

}  // namespace patchloft::test
