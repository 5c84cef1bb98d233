/*
 * Keeps the table of output ports and sends short messages and SysEx through the MIDI service. One
 * index selects a port's name and handle in FDevices, its full name in FSystemNames and its limit
 * in FLimits, so the three are replaced together; a null handle marks a closed port. List fills a
 * separate listing and Relist swaps it in, carrying open handles over. Send opens a closed port
 * itself, while the SysEx and rate calls pass on whatever handle the table holds.
 */
#include "MidiOutput.h"

#include "MemoryStream.h"
#include "MidiSystem.h"
#include "MmSystem.h"

#include "Exception.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

TMidiOutput::TMidiOutput()
{
    TListing listing = List();
    for (const std::string& name : listing.names)
        FDevices->AddObject(name, nullptr);
    FSystemNames = std::move(listing.systemNames);
    FLimits = std::move(listing.limits);
}

TMidiOutput::TListing TMidiOutput::List()
{
    TListing listing;
    const mmsys::UINT count = mmsys::midiOutGetNumDevs();
    for (mmsys::UINT port = 0; port < count; ++port) {
        mmsys::MIDIOUTCAPSA caps {};
        // A raise here abandons only the local listing, so Relist() fails before the current table
        // is touched.
        SetMidiResult(mmsys::midiOutGetDevCapsA(port, &caps, sizeof caps));
        // The length is bounded by the field, so a name that fills it without a terminating zero
        // is not read past its end.
        listing.names.emplace_back(caps.szPname, strnlen(caps.szPname, mmsys::MAXPNAMELEN));
        listing.systemNames.push_back(ListedSystemName(true, port, listing.names.back()));
        const mmsys::OutputLimit limit = mmsys::OutputPortLimit(port);
        // A direct port outside this listing becomes -1: with 3 ports, 2 is kept and 3 is not, so
        // CheckCarries can look the name up by index.
        listing.limits.push_back({limit.maxMessageBytes, limit.reason, limit.advice,
                                  limit.direct && *limit.direct < count ? static_cast<int>(*limit.direct) : -1});
    }
    return listing;
}

size_t TMidiOutput::MaxMessageBytes(int index) const
{
    GetHandle(index);  // an index outside the list raises
    return static_cast<size_t>(index) < FLimits.size() ? FLimits[static_cast<size_t>(index)].maxMessageBytes : 0;
}

void TMidiOutput::CheckCarries(int index, size_t longest, const std::string& what) const
{
    const size_t most = MaxMessageBytes(index);
    // The limit itself still passes: with 256 bytes at most, a message of 256 goes through and one
    // of 257 raises.
    if (most == 0 || longest <= most)
        return;
    const PortLimit& limit = FLimits[static_cast<size_t>(index)];
    const std::string wayOut = limit.direct >= 0 ? "send to " + Name(limit.direct) +
                                                       " instead, which reaches the same unit without the bridge"
                                                 : limit.advice;
    throw Exception(Format("The port %s carries at most %zu bytes a message (%s); %s has %zu bytes, so nothing was "
                           "sent: %s",
                           SystemName(index).c_str(), most, limit.reason.c_str(), what.c_str(), longest,
                           wayOut.c_str()));
}

void TMidiOutput::Relist() { Relist(List()); }

void TMidiOutput::Relist(TListing listing)
{
    const std::vector<std::string>& names = listing.names;
    // Built beside FDevices, because the handles of the open ports are still read from the old
    // list below.
    auto fresh = std::make_unique<TStringList>();
    for (const std::string& name : names)
        fresh->AddObject(name, nullptr);
    // The open ports go over by name; those whose name went are closed after the swap.
    std::vector<mmsys::HMIDIOUT> gone;
    for (int i = 0; i < FDevices->Count(); ++i) {
        void* handle = FDevices->Objects(i);
        if (handle == nullptr)
            continue;
        const auto at = std::find(names.begin(), names.end(), FDevices->Strings(i));
        if (at == names.end())
            gone.push_back(static_cast<mmsys::HMIDIOUT>(handle));
        else
            fresh->SetObject(static_cast<int>(at - names.begin()), handle);
    }
    FDevices = std::move(fresh);
    FSystemNames = std::move(listing.systemNames);
    FLimits = std::move(listing.limits);
    mmsys::MMRESULT first = mmsys::MMSYSERR_NOERROR;
    // Each handle is tried even after a failing close, since the table no longer holds it. The
    // first failing result is kept and raised after the loop: results 0, 5, 0 raise 5.
    for (mmsys::HMIDIOUT handle : gone) {
        const mmsys::MMRESULT r = mmsys::midiOutClose(handle);
        if (first == mmsys::MMSYSERR_NOERROR)
            first = r;
    }
    SetMidiResult(first);
}

void TMidiOutput::Open(int index)
{
    if (GetHandle(index) != nullptr)
        return;
    mmsys::HMIDIOUT handle = nullptr;
    SetMidiResult(mmsys::midiOutOpen(&handle, static_cast<mmsys::UINT>(index), 0, 0, mmsys::CALLBACK_NULL));
    // Reached only when the open succeeded, so a failing one leaves the port marked closed.
    FDevices->SetObject(index, handle);
}

void TMidiOutput::Close(int index)
{
    auto* handle = static_cast<mmsys::HMIDIOUT>(GetHandle(index));
    SetMidiResult(mmsys::midiOutClose(handle));
    // A failing close raises before this, and the handle stays in the table.
    FDevices->SetObject(index, nullptr);
}

void TMidiOutput::Send(int index, uint8_t status, uint8_t data1, uint8_t data2)
{
    if (FDevices->Objects(index) == nullptr)
        Open(index);
    // The status goes in the lowest byte, the data bytes above it: 0x90, 0x3C, 0x64 become
    // 0x643C90.
    const mmsys::DWORD message = static_cast<mmsys::DWORD>(status) | static_cast<mmsys::DWORD>(data1) << 8 |
                                 static_cast<mmsys::DWORD>(data2) << 16;
    SetMidiResult(mmsys::midiOutShortMsg(static_cast<mmsys::HMIDIOUT>(GetHandle(index)), message));
}

void TMidiOutput::SendSysEx(int index, TMemoryStream* stream) { SendBuffer(index, stream, false); }

void TMidiOutput::SendSysExAtOnce(int index, TMemoryStream* stream) { SendBuffer(index, stream, true); }

void TMidiOutput::SetRate(int index, int bytesPerSecond)
{
    // Checked before the cast below, which would turn a negative rate into a huge unsigned one.
    if (bytesPerSecond < 1 || bytesPerSecond > kMidiCableBytesPerSecond)
        throw Exception(Format("%s: a rate of %d bytes a second is not one from 1 to %d", ClassName(), bytesPerSecond,
                               kMidiCableBytesPerSecond));
    SetMidiResult(mmsys::midiOutSetRate(static_cast<mmsys::HMIDIOUT>(GetHandle(index)),
                                        static_cast<mmsys::DWORD>(bytesPerSecond)));
}

int TMidiOutput::Rate(int index) const
{
    // When the service gives no rate for the handle, the cable's rate is returned instead of an
    // error.
    mmsys::DWORD rate = mmsys::kCableBytesPerSecond;
    if (mmsys::midiOutGetRate(static_cast<mmsys::HMIDIOUT>(GetHandle(index)), &rate) != mmsys::MMSYSERR_NOERROR)
        return kMidiCableBytesPerSecond;
    return static_cast<int>(rate);
}

void TMidiOutput::SendBuffer(int index, TMemoryStream* stream, bool atOnce)
{
    // The service takes a buffer's length as 32 bits: a longer one would go out cut short.
    constexpr int64_t kMostBytes = std::numeric_limits<mmsys::DWORD>::max();
    if (stream->Size() > kMostBytes)
        throw Exception(Format("%s: a message of %lld bytes is more than the %lld bytes the MIDI service can carry "
                               "in one buffer; nothing was sent",
                               ClassName(), static_cast<long long>(stream->Size()),
                               static_cast<long long>(kMostBytes)));
    stream->SetPosition(0);
    mmsys::MIDIHDR header {};
    // The header points straight into the stream's memory without a copy, so the stream must stay
    // unchanged until the header is unprepared.
    header.lpData = reinterpret_cast<mmsys::LPSTR>(stream->Memory());
    header.dwBufferLength = static_cast<mmsys::DWORD>(stream->Size());
    header.dwFlags = atOnce ? mmsys::MHDR_ATONCE : 0;
    // The service takes a buffer only once it is prepared, and the header is a local, so it has to
    // be unprepared before this method returns.
    SetMidiResult(mmsys::midiOutPrepareHeader(static_cast<mmsys::HMIDIOUT>(GetHandle(index)), &header, sizeof header));
    SetMidiResult(mmsys::midiOutLongMsg(static_cast<mmsys::HMIDIOUT>(GetHandle(index)), &header, sizeof header));
    SetMidiResult(
        mmsys::midiOutUnprepareHeader(static_cast<mmsys::HMIDIOUT>(GetHandle(index)), &header, sizeof header));
}
