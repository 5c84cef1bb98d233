#include "MidiOutput.h"

#include "MemoryStream.h"
#include "MmSystem.h"

#include "Exception.h"

#include <cstring>
#include <limits>

TMidiOutput::TMidiOutput()
{
    const UINT count = midiOutGetNumDevs();
    for (UINT port = 0; port < count; ++port) {
        MIDIOUTCAPSA caps {};
        SetMidiResult(midiOutGetDevCapsA(port, &caps, sizeof caps));
        FDevices->AddObject(std::string(caps.szPname, strnlen(caps.szPname, MAXPNAMELEN)), nullptr);
    }
}

void TMidiOutput::Open(int index)
{
    if (GetHandle(index) != nullptr)
        return;
    HMIDIOUT handle = nullptr;
    SetMidiResult(midiOutOpen(&handle, static_cast<UINT>(index), 0, 0, CALLBACK_NULL));
    FDevices->SetObject(index, handle);
}

void TMidiOutput::Close(int index)
{
    auto* handle = static_cast<HMIDIOUT>(GetHandle(index));
    SetMidiResult(midiOutClose(handle));
    FDevices->SetObject(index, nullptr);
}

void TMidiOutput::Send(int index, uint8_t status, uint8_t data1, uint8_t data2)
{
    if (FDevices->Objects(index) == nullptr)
        Open(index);
    const DWORD message = static_cast<DWORD>(status) | static_cast<DWORD>(data1) << 8 | static_cast<DWORD>(data2) << 16;
    SetMidiResult(midiOutShortMsg(static_cast<HMIDIOUT>(GetHandle(index)), message));
}

void TMidiOutput::SendSysEx(int index, TMemoryStream* stream) { SendBuffer(index, stream, false); }

void TMidiOutput::SendSysExAtOnce(int index, TMemoryStream* stream) { SendBuffer(index, stream, true); }

void TMidiOutput::SendBuffer(int index, TMemoryStream* stream, bool atOnce)
{
    // The service takes a buffer's length as 32 bits: a longer one would go out cut short.
    constexpr int64_t kMostBytes = std::numeric_limits<DWORD>::max();
    if (stream->Size() > kMostBytes)
        throw Exception(Format("%s: a message of %lld bytes is more than the %lld bytes the MIDI service can carry "
                               "in one buffer; nothing was sent",
                               ClassName(), static_cast<long long>(stream->Size()),
                               static_cast<long long>(kMostBytes)));
    stream->SetPosition(0);
    MIDIHDR header {};
    header.lpData = reinterpret_cast<LPSTR>(stream->Memory());
    header.dwBufferLength = static_cast<DWORD>(stream->Size());
    header.dwFlags = atOnce ? MHDR_ATONCE : 0;
    SetMidiResult(midiOutPrepareHeader(static_cast<HMIDIOUT>(GetHandle(index)), &header, sizeof header));
    SetMidiResult(midiOutLongMsg(static_cast<HMIDIOUT>(GetHandle(index)), &header, sizeof header));
    SetMidiResult(midiOutUnprepareHeader(static_cast<HMIDIOUT>(GetHandle(index)), &header, sizeof header));
}
