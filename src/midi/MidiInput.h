// The MIDI input ports: short messages and SysEx buffers delivered to two events.
#pragma once

#include "MidiDevices.h"

class TMidiInput : public TMidiDevices {
public:
    TMidiInput();
    ~TMidiInput() override;
    void Open(int index) override;
    void Close(int index) override;
    const char* ClassName() const override { return "TMidiInput"; }
};

// The process-wide input list, made on the first call.
TMidiInput* MidiInput();
