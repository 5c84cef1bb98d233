// The MIDI output ports.
#pragma once

#include "MidiDevices.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TMemoryStream;

class TMidiOutput : public TMidiDevices {
public:
    // Lists the output ports; a failing port query with a text raises and no list remains.
    TMidiOutput();

    void Open(int index) override;
    // Closes the port. A port that is not open hands the service a null handle, whose failure raises.
    void Close(int index) override;
    const char* ClassName() const override { return "TMidiOutput"; }

    // What a port carries, as listed.
    struct PortLimit {
        size_t maxMessageBytes = 0;  // 0: no limit of its own
        std::string reason;
        std::string advice;  // the way round it where no port reaches the device directly
        int direct = -1;     // the port that does, or -1
    };
    // The output ports as the service lists them at one moment: their names, full names and
    // what each carries, at their index.
    struct TListing {
        std::vector<std::string> names;
        std::vector<std::string> systemNames;
        std::vector<PortLimit> limits;
    };

    // Lists the output ports now, for Relist(listing); a failing port query with a text raises.
    // It reads nothing of this list, so it may run on a thread of its own while the list's
    // thread goes on (a JACK server half-way through starting holds it for seconds); but the
    // service opens a port by the index of its latest listing, so no port of this list is opened
    // from the start of List until Relist has taken what it gave.
    TListing List();
    // Takes `listing` as the list of output ports. An open port whose name is still listed
    // stays open, at its new index; an open port whose name went is closed (a failing close
    // raises once the new list is in place).
    void Relist(TListing listing);
    // Relist(List()): a failing port query raises and leaves the list as it was.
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
    // The rate the open port sends every SysEx at from now on, for a device whose input is slower
    // than the cable: 1 to kMidiCableBytesPerSecond bytes a second (MidiSystem.h); each byte leaves
    // no sooner than it allows, and SendSysEx returns no sooner than it carries the whole. A port
    // opens at the cable's. A rate outside that range, or a port that is not open, raises.
    void SetRate(int index, int bytesPerSecond);
    // The rate the open port sends at.
    int Rate(int index) const;
    // The SysEx given as hex text ("F0 7E 7F 06 01 F7"), sent as one buffer.
    void SendSysEx(int index, const std::string& hexText);

    // The longest message port `index` carries whole, in bytes; 0 where it has no limit of its
    // own (a bridge that drops longer messages without a word has one). As listed.
    // Raises as GetHandle does for an index outside the list.
    size_t MaxMessageBytes(int index) const;
    // Raises when `longest` bytes, the longest message of `what` ("the longest message of
    // setup.syx"), are more than port `index` carries, before any of them is sent: the port's
    // full name, its limit and why, the message's length, and the way round it (the listed port
    // that reaches the same device without the bridge, when there is one). Nothing otherwise.
    void CheckCarries(int index, size_t longest, const std::string& what) const;

private:
    void SendBuffer(int index, TMemoryStream* stream, bool atOnce);

    std::vector<PortLimit> FLimits;  // at the ports' index, set with FDevices
};

// The process-wide output list, made on the first call; a construction that raised is tried again.
TMidiOutput* MidiOutput();
