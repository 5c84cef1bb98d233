// What the port layer passes on from the MIDI service beyond the port lists: the cable rate it
// never sends faster than, the names a port has in its MIDI system, and the words the built-in
// monitor output prints about each message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The MIDI 1.0 cable rate: 320 microseconds a byte. A SysEx sent never leaves faster.
constexpr std::chrono::microseconds kMidiCableTimePerByte{320};

// The names port `aDeviceIndex` of the output (`aOutput`) or input list has in its MIDI system:
// its own name and its longer qualified one (each once, none empty), beside the listed name of
// at most 31 characters; a JACK port's full "client:port" name may be 300 characters long.
// None for an index the service's last listing of that direction does not have.
std::vector<std::string> MidiPortSystemNames(bool aOutput, int aDeviceIndex);

// A few words about a message for the monitor to print after its bytes; empty for none.
using TMonitorAnnotator = std::function<std::string(const uint8_t* aBytes, size_t aCount)>;
// Hands the monitor output the program's annotator; set before the ports are listed.
void SetMidiMonitorAnnotator(TMonitorAnnotator aAnnotate);
// Lists the built-in monitor as the only output from now on, whatever MIDI systems answer;
// before any port is open.
void UseMidiMonitorOnly();
