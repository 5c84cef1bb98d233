// Short MIDI messages to and from sequencer events (SysEx travels as raw sysex events and
// needs none of this).
#pragma once

#include "AlsaLibrary.h"

#include <cstddef>
#include <cstdint>

namespace mmsys::alsa {

// Encodes one short message (status first) into `ev`; false when no sequencer event
// carries it (undefined status bytes F4, F5, F9, FD, or a message cut short).
// `encoder` is reset first, so no running status carries over.
bool EncodeShort(snd_midi_event_t* encoder, const uint8_t* bytes, size_t count, snd_seq_event_t& ev);

// Decodes an event into MIDI bytes, each message with its status byte; 0 for an event
// that is no MIDI message (announcements, timer events). Some events give several
// messages (a 14-bit controller gives two, an RPN or NRPN four): split them with
// mmsys::ShortMessageLength. `decoder` must be set to no running status.
size_t DecodeShort(snd_midi_event_t* decoder, const snd_seq_event_t& ev, uint8_t* out, size_t size);

}  // namespace mmsys::alsa
