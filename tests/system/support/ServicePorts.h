// The MIDI service's calls as tests and benchmarks over real servers use them: a port found
// by the name it is listed under, and a long message sent the way the port layer sends it.
#pragma once

#include "MmSystem.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace patchloft::test {

// The index of the port listed under this name in a fresh listing of one direction; none
// when absent.
template <typename Caps>
std::optional<mmsys::UINT> PortIndex(const std::string& name, mmsys::UINT (*count)(),
                                     mmsys::MMRESULT (*capsOf)(mmsys::UINT_PTR, Caps*, mmsys::UINT))
{
    const mmsys::UINT n = count();
    for (mmsys::UINT i = 0; i < n; ++i) {
        Caps caps{};
        if (capsOf(i, &caps, sizeof caps) == mmsys::MMSYSERR_NOERROR && name == caps.szPname)
            return i;
    }
    return std::nullopt;
}

inline std::optional<mmsys::UINT> OutputIndex(const std::string& name)
{
    return PortIndex(name, &mmsys::midiOutGetNumDevs, &mmsys::midiOutGetDevCapsA);
}

inline std::optional<mmsys::UINT> InputIndex(const std::string& name)
{
    return PortIndex(name, &mmsys::midiInGetNumDevs, &mmsys::midiInGetDevCapsA);
}

// The same, waiting up to `timeout` for the port to be listed: a port another client has
// just registered takes a moment to reach our client's view on PipeWire, which tells clients
// of new ports as they come, not on the next call.
template <typename Lookup>
std::optional<mmsys::UINT> WaitListed(const std::string& name, Lookup lookup, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto index = lookup(name); index || std::chrono::steady_clock::now() > until)
            return index;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline std::optional<mmsys::UINT> ListedOutput(const std::string& name,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return WaitListed(name, &OutputIndex, timeout);
}

inline std::optional<mmsys::UINT> ListedInput(const std::string& name,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return WaitListed(name, &InputIndex, timeout);
}

// midiOutLongMsg with its prepare and unprepare, as the port layer calls them; the first
// code that fails, else that of the send.
inline mmsys::MMRESULT SendLong(mmsys::HMIDIOUT h, std::vector<uint8_t>& bytes)
{
    mmsys::MIDIHDR hdr{};
    hdr.lpData = reinterpret_cast<char*>(bytes.data());
    hdr.dwBufferLength = static_cast<mmsys::DWORD>(bytes.size());
    if (const mmsys::MMRESULT r = mmsys::midiOutPrepareHeader(h, &hdr, sizeof hdr))
        return r;
    const mmsys::MMRESULT r = mmsys::midiOutLongMsg(h, &hdr, sizeof hdr);
    mmsys::midiOutUnprepareHeader(h, &hdr, sizeof hdr);
    return r;
}

}  // namespace patchloft::test
