// The simulated controller as JACK clients on a server of the test's own: a receiving client
// (what the program sends goes to its port "in") and a sending client (the answers leave its
// port "out"), as a unit behind a MIDI interface whose two ports are two clients.
#pragma once

#include "JackFixtures.h"
#include "SimulatedController.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace patchloft::test {

class JackSimulator {
public:
    // Two clients, "<base>-rx-..." and "<base>-tx-...", or with `oneClient` one client
    // "<base>-..." whose ports "in" and "out" are both the unit's (as on USB); with `exactName`
    // too, that client is called `base` itself (a unit found again under its name).
    JackSimulator(const std::string& base, std::vector<bcsim::SimulatedController*> units, bool oneClient = false,
                  bool exactName = false)
        : FRx(oneClient && exactName ? base : UniqueClientName(oneClient ? base : base + "-rx"), oneClient),
          FSim(std::move(units))
    {
        if (!oneClient)
            FTx.emplace(UniqueClientName(base + "-tx"));
        FInputPort = Answers().PortName();
        FSim.Start([this](const bcsim::Bytes& message) { Answers().Send(message); });
        FThread = std::thread([this] { Run(); });
    }
    ~JackSimulator()
    {
        FQuit = true;
        FThread.join();
        FSim.Stop();
    }
    JackSimulator(const JackSimulator&) = delete;
    JackSimulator& operator=(const JackSimulator&) = delete;

    // The port the program sends to (one of its output ports) and the one it listens on.
    std::string OutputPort() const { return FRx.PortName(); }
    std::string InputPort() const { return FInputPort; }
    bcsim::Simulator& Sim() { return FSim; }

private:
    JackTestSender& Answers() { return FTx ? *FTx : FRx.Answers(); }
    void Run()
    {
        size_t seen = 0;
        while (!FQuit) {
            FRx.WaitFor(seen + 1, std::chrono::milliseconds(50));
            const auto messages = FRx.Messages();
            for (; seen < messages.size(); ++seen)
                FSim.Arrive(messages[seen].bytes.data(), messages[seen].bytes.size());
        }
    }

    JackTestReceiver FRx;
    std::optional<JackTestSender> FTx;
    std::string FInputPort;
    bcsim::Simulator FSim;
    std::atomic<bool> FQuit{false};
    std::thread FThread;
};

}  // namespace patchloft::test
