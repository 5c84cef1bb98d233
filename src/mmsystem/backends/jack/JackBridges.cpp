#include "JackBridges.h"

#include <regex>

namespace mmsys {

BridgeLimit JackBridgeLimit(const std::string& target)
{
    // The client's name is the part before the first colon; a2jmidid names its client "a2j" and
    // each playback port after the sequencer port it writes to.
    static const std::regex kPlayback(R"(a2j:(.+) \[([0-9]+)\] \(playback\): (.+))");
    std::smatch m;
    if (!std::regex_match(target, m, kPlayback))
        return {};
    BridgeLimit limit;
    limit.maxMessageBytes = kA2jMaxMessageBytes;
    limit.reason = "a2jmidid drops every longer JACK event on its way to the ALSA sequencer, without a word";
    limit.advice = "connect the unit through the ALSA sequencer or PipeWire instead";
    limit.farQualified = m[1].str() + ":" + m[3].str();
    limit.farAddressPrefix = m[2].str() + ":";
    return limit;
}

std::string JackTooLongForBridge(size_t count)
{
    return "JACK: a message of " + std::to_string(count) + " bytes is too long for this port (a2jmidid passes on at most " +
           std::to_string(kA2jMaxMessageBytes) + " bytes a message)";
}

}  // namespace mmsys
