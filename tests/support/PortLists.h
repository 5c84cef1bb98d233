// The tests' process-wide port lists: the test programs link these in place of the programs'
// own (src/midi/Midi.cpp), so that a test can free them and the next MidiOutput() and
// MidiInput() list the backends then in use.
#pragma once

namespace support {
// Frees both lists as at the end of a program: the input list first (it closes the input
// ports still open), then the output list. The next MidiOutput() and MidiInput() make them anew.
void FreePortLists();
}  // namespace support
