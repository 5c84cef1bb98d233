/*
 * Forwards port names, the monitor switch and its annotator to the MIDI service.
 */
#include "MidiSystem.h"

#include "MmSystem.h"

static_assert(kMidiCableTimePerByte == mmsys::kCableTimePerByte, "the port layer passes on the service's cable rate");

std::vector<std::string> MidiPortSystemNames(bool aOutput, int aDeviceIndex)
{
    // The cast below would turn a negative index into a huge port number, so it gets no names
    // here.
    if (aDeviceIndex < 0)
        return {};
    return mmsys::PortSystemNames(aOutput, static_cast<mmsys::UINT_PTR>(aDeviceIndex));
}

void UseMidiMonitorOnly() { mmsys::UseMonitorOnly(); }

void SetMidiMonitorAnnotator(TMonitorAnnotator aAnnotate) { mmsys::SetMonitorAnnotator(std::move(aAnnotate)); }
