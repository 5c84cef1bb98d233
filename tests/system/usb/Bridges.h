// The bridges a desktop puts between the units on the ALSA sequencer and JACK clients, each
// started in the test kernel for one test:
// - jackd2 (dummy driver) with `a2jmidid -e`: a unit's port is "a2j:<client> [<number>]
//   (playback): <port>" one way and "... (capture): <port>" the other;
// - a headless PipeWire with its ALSA sequencer bridge (PipeWireConfig): "Midi-Bridge:<card's long
//   name>:(playback_0) <port>" and "...:(capture_0) <port>", reached through PipeWire's libjack
//   (as pw-jack runs a program).
// Their runtime folder (HOME, XDG_RUNTIME_DIR) is in the guest's memory (/run): the server's
// sockets cannot be made on the /tmp the guest shares over 9p. A bridge takes every sequencer
// port it finds, the gadgets' own ends too: start it once the simulated units hold theirs.
#pragma once

#include "BackgroundProgram.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace patchloft::test {

enum class BridgeKind { A2jmidid, PipeWire };

class Bridge {
public:
    explicit Bridge(BridgeKind kind);
    ~Bridge();  // Stop()
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Why this bridge cannot run here ("" when it can): a program or PipeWire's libjack missing.
    std::string Unavailable() const;
    // Starts the server and the bridge; fails with their output when they do not come up.
    testing::AssertionResult Start();
    // Ends them (the bridge first) and removes the runtime folder.
    void Stop();

    // What patchloft-cli's environment needs to reach this bridge's JACK server.
    std::map<std::string, std::string> ClientEnvironment() const;
    // Whether `fullName` is this bridge's output port for the unit whose sequencer port is
    // `port` of client `client`.
    bool IsOutputOf(const std::string& fullName, const std::string& client, const std::string& port) const;
    // What the programs printed, for a failure's message.
    std::string Log() const;

private:
    std::map<std::string, std::string> ServerEnvironment() const;

    BridgeKind FKind;
    std::string FRuntime;
    std::vector<std::unique_ptr<BackgroundProgram>> FPrograms;
};

// "a2jmidid" or "PipeWire", for test names.
std::string BridgeName(BridgeKind kind);

}  // namespace patchloft::test
