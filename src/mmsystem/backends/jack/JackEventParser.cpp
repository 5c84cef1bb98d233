#include "JackEventParser.h"

namespace mmsys {

void JackEventParser::FlushChunk()
{
    if (!FChunk.empty()) {
        FSink.SysExBytes(FChunk.data(), FChunk.size());
        FChunk.clear();
    }
}

void JackEventParser::Broken(const char* why)
{
    FlushChunk();
    FInSysEx = false;
    FSink.InputError(why);
}

void JackEventParser::Reset()
{
    FChunk.clear();
    FInSysEx = false;
    FRunning = 0;
    FShortCount = FShortNeed = 0;
}

void JackEventParser::Event(const uint8_t* bytes, size_t count)
{
    // A short message never spans events, and JACK events carry their own status (no running
    // status from one event to the next); a SysEx may span events.
    FShortCount = FShortNeed = 0;
    FRunning = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0xF8) {  // real-time: a message of its own, also inside a SysEx
            FlushChunk();
            FSink.ShortMessage(&b, 1);
            continue;
        }
        if (b == 0xF0) {
            if (FInSysEx)
                Broken("JACK: a SysEx message was cut off by the next one");
            FInSysEx = true;
            FRunning = 0;
            FChunk.push_back(b);
            continue;
        }
        if (b == 0xF7) {
            if (FInSysEx) {
                FChunk.push_back(b);
                FlushChunk();
                FInSysEx = false;
            }
            continue;  // a stray end byte is ignored
        }
        if (b >= 0x80) {
            if (FInSysEx)
                Broken("JACK: a SysEx message was cut off by a status byte");
            FShort[0] = b;
            FShortCount = 1;
            FShortNeed = ShortMessageLength(b);
            FRunning = b < 0xF0 ? b : 0;
        } else if (FInSysEx) {
            FChunk.push_back(b);
            continue;
        } else if (FShortCount == 0) {
            if (FRunning == 0)
                continue;  // a data byte without a status: nothing to attach it to
            FShort[0] = FRunning;
            FShort[1] = b;
            FShortCount = 2;
            FShortNeed = ShortMessageLength(FRunning);
        } else {
            FShort[FShortCount++] = b;
        }
        if (FShortCount > 0 && FShortCount == FShortNeed) {
            FSink.ShortMessage(FShort, FShortCount);
            FShortCount = FShortNeed = 0;
        }
    }
    FlushChunk();  // the SysEx goes on in the next event
}

}  // namespace mmsys
