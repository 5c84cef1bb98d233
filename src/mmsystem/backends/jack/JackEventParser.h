// Turns the MIDI events a JACK input port receives into the calls of an InputSink: short
// messages one by one, SysEx bytes chunk by chunk (a SysEx may span several events, as
// senders split long ones over cycles), and broken SysEx as an input error.
#pragma once

#include "Backend.h"
#include "ShortMessages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mmsys {

class JackEventParser {
public:
    explicit JackEventParser(InputSink& sink) : FSink(sink) { FChunk.reserve(4096); }

    // One event as it came from the port, in order of arrival.
    void Event(const uint8_t* bytes, size_t count);
    // Forgets a SysEx in progress (after a stop or a loss) without reporting it.
    void Reset();
    bool InSysEx() const { return FInSysEx; }

private:
    void FlushChunk();
    void Broken(const char* why);

    InputSink& FSink;
    bool FInSysEx = false;
    std::vector<uint8_t> FChunk;  // SysEx bytes of the current event not yet handed on
    uint8_t FRunning = 0;         // running status for data bytes outside a SysEx
    uint8_t FShort[3] = {};
    size_t FShortCount = 0;
    size_t FShortNeed = 0;
};

}  // namespace mmsys
