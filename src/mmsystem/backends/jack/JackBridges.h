// The bridges a JACK port may stand for, and what they leave of the messages sent to it.
#pragma once

#include "Backend.h"

#include <string>

namespace mmsys {

// The most a2jmidid passes on from JACK to the ALSA sequencer in one event: it drops every
// longer event without a word.
constexpr size_t kA2jMaxMessageBytes = 16;

// What the bridge behind JACK input port `target` ("client:port") carries: a limit for a playback
// port of a2jmidid (client "a2j", port "<ALSA client> [<client number>] (playback): <ALSA port>"),
// with the ALSA port it forwards to as the far end; none for every other port.
BridgeLimit JackBridgeLimit(const std::string& target);
// The failure of a message of `count` bytes, more than such a port carries (short enough for
// an error text: at most MAXERRORLENGTH - 1 characters).
std::string JackTooLongForBridge(size_t count);

}  // namespace mmsys
