#include "MidiSystem.h"

#include "MmSystem.h"

static_assert(kMidiCableTimePerByte == mmsys::kCableTimePerByte, "the port layer passes on the service's cable rate");
static_assert(kMidiCableBytesPerSecond == mmsys::kCableBytesPerSecond, "the port layer passes on the service's cable rate");

std::chrono::nanoseconds MidiCableTime(int64_t aBytes, int aBytesPerSecond)
{
    return mmsys::CableTime(static_cast<uint64_t>(aBytes < 0 ? 0 : aBytes),
                            static_cast<mmsys::DWORD>(aBytesPerSecond < 1 ? 1 : aBytesPerSecond));
}

std::vector<std::string> MidiPortSystemNames(bool aOutput, int aDeviceIndex)
{
    if (aDeviceIndex < 0)
        return {};
    return mmsys::PortSystemNames(aOutput, static_cast<mmsys::UINT_PTR>(aDeviceIndex));
}

void UseMidiMonitorOnly() { mmsys::UseMonitorOnly(); }

void SetMidiMonitorAnnotator(TMonitorAnnotator aAnnotate) { mmsys::SetMonitorAnnotator(std::move(aAnnotate)); }
