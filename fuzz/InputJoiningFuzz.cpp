// Feeds an input port of the test backend with fuzzed SysEx chunks, short messages, reported
// input errors and close/open in between, through the input port list, and checks what reaches
// OnSysExData: pieces of at most one buffer, a message's start before its rest, F7 only at a
// piece's end, every whole message made of bytes that were sent in that order, and no error on
// the input thread but the reported input errors themselves (those outside a SysEx).
#include "Backend.h"
#include "MemoryStream.h"
#include "Midi.h"
#include "MmSystem.h"
#include "SysExData.h"
#include "backends/virtual/VirtualBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<mmsys::VirtualBackend> gBackend;
std::mutex gMutex;
std::vector<Bytes> gPieces;
std::atomic<bool> gOtherError{false};  // an input-thread error other than the injected one

void Fail(const char* why)
{
    std::fprintf(stderr, "input joining: %s\n", why);
    std::abort();
}

// What went in since the port was opened, and the pieces that came out, checked together.
void Check(const Bytes& sent, const std::vector<Bytes>& pieces)
{
    Bytes message;  // the message being joined from its pieces
    bool continues = false;  // the last piece was a full buffer without the end of its message
    for (const auto& p : pieces) {
        if (p.empty() || p.size() > TSysExData::kBufferSize)
            Fail("piece size");
        if (!continues && p.front() != 0xF0)
            Fail("a piece begins without the start of its message");
        if (continues && p.front() == 0xF0)
            continues = false, message.clear();
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            if (p[i] == 0xF7)
                Fail("F7 inside a piece");
            if (i > 0 && p[i] == 0xF0)
                Fail("F0 inside a piece");
        }
        message.insert(message.end(), p.begin(), p.end());
        if (p.back() == 0xF7) {
            if (std::search(sent.begin(), sent.end(), message.begin(), message.end()) == sent.end())
                Fail("a whole message that was not sent so");
            message.clear();
            continues = false;
        } else {
            continues = p.size() == TSysExData::kBufferSize;
            if (!continues)
                message.clear();  // cut off by a close
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gBackend = std::make_shared<mmsys::VirtualBackend>(std::vector<std::string>{}, std::vector<std::string>{"In"});
    mmsys::SetBackends({gBackend});
    TMidiInput* in = MidiInput();
    in->OnSysExData = [](const int, TMemoryStream* s) {
        std::lock_guard lock(gMutex);
        gPieces.emplace_back(s->Memory(), s->Memory() + s->Size());
    };
    in->OnMidiInData = [](const int, const uint8_t, const uint8_t, const uint8_t) {};
    in->OnInputError = [](const std::string& text) {
        if (text != "input overrun")
            gOtherError = true;
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMidiInput* in = MidiInput();
    in->Open(0);
    Bytes sent;
    std::vector<Bytes> pieces;
    auto closeAndCheck = [&] {
        in->Close(0);  // hands back what is in the buffer and returns once all input is through
        {
            std::lock_guard lock(gMutex);
            pieces.swap(gPieces);
            gPieces.clear();
        }
        Check(sent, pieces);
        sent.clear();
    };
    // Each step: one byte of kind and length, then the bytes of a chunk.
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        const size_t len = std::min<size_t>(op >> 2, size - at);
        switch (op & 3) {
        case 0:
        case 1: {  // a chunk of SysEx bytes; long ones are made by repeating the chunk
            Bytes chunk(data + at, data + at + len);
            at += len;
            if ((op & 3) == 1 && !chunk.empty()) {
                Bytes longer;
                while (longer.size() < 3000)
                    longer.insert(longer.end(), chunk.begin(), chunk.end());
                chunk.swap(longer);
            }
            if (!chunk.empty()) {
                sent.insert(sent.end(), chunk.begin(), chunk.end());
                gBackend->InjectSysEx(0, chunk);
            }
            break;
        }
        case 2:
            if (op & 4)
                gBackend->InjectError(0, "input overrun");
            else
                gBackend->InjectShort(0, {0x90, 0x3C, 0x40});
            break;
        default:
            closeAndCheck();
            in->Open(0);
            break;
        }
    }
    closeAndCheck();
    if (gOtherError)
        Fail("an error on the input thread");
    return 0;
}
