// The MIDI output ports.
#pragma once

#include "MidiDevices.h"

#include <cstdint>
#include <string>

class TMemoryStream;

class TMidiOutput : public TMidiDevices {
public:
    // Lists the output ports; a failing port query with a text raises and no list remains.
    TMidiOutput();

    void Open(int index) override;
    // Closes the port. A port that is not open hands the service a null handle, whose failure raises.
    void Close(int index) override;
    const char* ClassName() const override { return "TMidiOutput"; }

    // Lists the output ports again, as they are now. An open port whose name is still listed
    // stays open, at its new index; an open port whose name went is closed (a failing close
    // raises once the new list is in place). A failing port query with a text raises and
    // leaves the list as it was.
    void Relist();

    // One short message; opens the port first when it is not open (and leaves it open).
    // An index outside the list raises "List index out of bounds (%d)".
    void Send(int index, uint8_t status, uint8_t data1, uint8_t data2);
    // The whole stream, from its first byte, as one SysEx buffer on an open port; the stream's
    // position is 0 afterwards and it may be reused at once. A stream longer than the service
    // can carry in one buffer (4294967295 bytes) raises before anything is sent.
    void SendSysEx(int index, TMemoryStream* stream);
    // The same, handed on at once, without waiting for the MIDI cable's time: for a message
    // whose receiver's answer paces the sending (a handshake).
    void SendSysExAtOnce(int index, TMemoryStream* stream);
    // The SysEx given as hex text ("F0 7E 7F 06 01 F7"), sent as one buffer.
    void SendSysEx(int index, const std::string& hexText);

private:
    void SendBuffer(int index, TMemoryStream* stream, bool atOnce);
};

// The process-wide output list, made on the first call; a construction that raised is tried again.
TMidiOutput* MidiOutput();
