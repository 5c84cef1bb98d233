// The receive record of one input port and the callback the port is opened with: the part
// of the input list that speaks the MIDI service's types. Included by MidiInput.cpp and by
// tests that look into a record; not by Midi.h.
#pragma once

#include "MidiInput.h"
#include "MmSystem.h"

#include <atomic>
#include <memory>

// The buffer lent to the MIDI service while the port is open, its header, and the stream
// through which the buffer's bytes reach the handler. The port is opened with the record's
// address as its instance data: the callback finds the list and the port's index through it.
class TSysExData {
public:
    static constexpr mmsys::DWORD kBufferSize = 2048;

    TSysExData(TMidiInput* owner, int index);
    ~TSysExData();  // frees Stream
    TSysExData(const TSysExData&) = delete;
    TSysExData& operator=(const TSysExData&) = delete;

    // The list the port belongs to; null once the list is gone (a record kept because its
    // port could not be closed: the callback then drops what comes).
    std::atomic<TMidiInput*> Owner;
    const int Index;
    std::unique_ptr<TMemoryStream> Stream;
    // lpData = Buffer, dwBufferLength = 2048, everything else 0 at creation.
    mmsys::MIDIHDR Header {};
    char Buffer[kBufferSize] = {};
};

// The function that Open registers with the MIDI service, with the port's record as instance
// data: short messages (MIM_DATA) go to OnMidiInData of the record's list, handed-back buffers
// (MIM_LONGDATA) to its DoSysExData, broken ones (MIM_LONGERROR) to DoSysExError; input the
// service reports lost outside a SysEx (MIM_ERROR, with a result code) passes SetMidiResult,
// which raises its text. Other messages are ignored. Nothing raised in there leaves it: errors
// are noted with NoteCallbackError.
void MidiInCallback(mmsys::HMIDIIN aHandle, mmsys::UINT aMessage, mmsys::DWORD_PTR aInstance, mmsys::DWORD_PTR aParam1,
                    mmsys::DWORD_PTR aParam2);
