/*
 * Converts short messages between MIDI bytes and sequencer events, resetting the libasound coder
 * before each one.
 */
#include "AlsaMessages.h"

namespace mmsys::alsa {

bool EncodeShort(snd_midi_event_t* encoder, const uint8_t* bytes, size_t count, snd_seq_event_t& ev)
{
    snd_seq_ev_clear(&ev);
    Asound().snd_midi_event_reset_encode(encoder);
    const long used = Asound().snd_midi_event_encode(encoder, bytes, static_cast<long>(count), &ev);
    // The type stays NONE while a message is incomplete: 90 3C without its velocity uses both
    // bytes, yet fails here.
    return used == static_cast<long>(count) && ev.type != SND_SEQ_EVENT_NONE && ev.type != SND_SEQ_EVENT_SYSEX;
}

size_t DecodeShort(snd_midi_event_t* decoder, const snd_seq_event_t& ev, uint8_t* out, size_t size)
{
    Asound().snd_midi_event_reset_decode(decoder);
    const long n = Asound().snd_midi_event_decode(decoder, out, static_cast<long>(size), &ev);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace mmsys::alsa
