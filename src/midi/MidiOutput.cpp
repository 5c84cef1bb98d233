#include "MidiOutput.h"

#include "MemoryStream.h"
#include "MmSystem.h"

#include "Exception.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The names of the output ports as the service lists them now.
std::vector<std::string> ListOutputNames(TMidiDevices& devices)
{
    std::vector<std::string> names;
    const UINT count = midiOutGetNumDevs();
    for (UINT port = 0; port < count; ++port) {
        MIDIOUTCAPSA caps {};
        devices.SetMidiResult(midiOutGetDevCapsA(port, &caps, sizeof caps));
        names.emplace_back(caps.szPname, strnlen(caps.szPname, MAXPNAMELEN));
    }
    return names;
}

}  // namespace

TMidiOutput::TMidiOutput()
{
    for (const std::string& name : ListOutputNames(*this))
        FDevices->AddObject(name, nullptr);
}

void TMidiOutput::Relist()
{
    const std::vector<std::string> names = ListOutputNames(*this);
    auto fresh = std::make_unique<TStringList>();
    for (const std::string& name : names)
        fresh->AddObject(name, nullptr);
    // The open ports go over by name; those whose name went are closed after the swap.
    std::vector<HMIDIOUT> gone;
    for (int i = 0; i < FDevices->Count(); ++i) {
        void* handle = FDevices->Objects(i);
        if (handle == nullptr)
            continue;
        const auto at = std::find(names.begin(), names.end(), FDevices->Strings(i));
        if (at == names.end())
            gone.push_back(static_cast<HMIDIOUT>(handle));
        else
            fresh->SetObject(static_cast<int>(at - names.begin()), handle);
    }
    FDevices = std::move(fresh);
    MMRESULT first = MMSYSERR_NOERROR;
    for (HMIDIOUT handle : gone) {
        const MMRESULT r = midiOutClose(handle);
        if (first == MMSYSERR_NOERROR)
            first = r;
    }
    SetMidiResult(first);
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

void TMidiOutput::SendSysEx(int index, TMemoryStream* stream)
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
    header.dwFlags = 0;
    SetMidiResult(midiOutPrepareHeader(static_cast<HMIDIOUT>(GetHandle(index)), &header, sizeof header));
    SetMidiResult(midiOutLongMsg(static_cast<HMIDIOUT>(GetHandle(index)), &header, sizeof header));
    SetMidiResult(midiOutUnprepareHeader(static_cast<HMIDIOUT>(GetHandle(index)), &header, sizeof header));
}
