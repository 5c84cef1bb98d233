// patchloft-cli send: files sent as the window's Send sends one, then the store sequence.
#pragma once

#include "Bcl.h"
#include "Cli.h"
#include "MidiSystem.h"
#include "Sending.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct SendOptions {
    std::optional<std::string> port;            // --port: an index or (part of) a name
    bool monitor = false;                       // --monitor: the built-in monitor, whatever else answers
    std::optional<int> preset;                  // --preset 1..32
    bcl::Controller controller = bcl::Controller::BCR2000;  // --controller bcr|bcf
    std::vector<std::string> files;             // the files, sent in order; none: the store sequence alone
    // --pause: after each message (between two files as well); --rate: the device's bytes a
    // second, when it takes them slower than the cable carries them.
    std::chrono::milliseconds pause = loader::kMessagePause;
    int rate = kMidiCableBytesPerSecond;
    // Checking the controller's answers (--verify), waiting for each (--handshake, implies verify),
    // on the input port --input names (else the one paired with the output); with --preset the
    // answers to FILE's lines are listened to in any case.
    bool verify = false;
    bool handshake = false;
    std::optional<std::string> input;
    // --store-anyway: the store sequence follows even when the unit reported errors in FILE's lines.
    bool storeAnyway = false;
};

SendOptions ParseSendOptions(const std::vector<std::string>& args);
// Sends the files as the window's Send sends one (all loaded first, then their messages in
// order, paced alike), then the store sequence when a preset is given.
int SendCommand(const SendOptions& options, Io& io);

}  // namespace cli
