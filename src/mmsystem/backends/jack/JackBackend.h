// The JACK backend: a running JACK server, jackd2 or PipeWire's libjack, seen through one
// client "Patchloft-<pid>"; its ports are the other clients' MIDI ports. This is the design of
// the whole folder.
//
// Ports: output ports are the other clients' MIDI input ports, input ports their MIDI output
// ports, named as JACK names them ("client:port"). Opening one registers a port of ours and
// connects it; our own ports are never listed, nor another Patchloft's (JackOwnClients.h).
//
// Real time (JackClient): the process callback reaches the ports through a fixed table of
// atomic slots and touches only their preallocated rings: no allocation, no lock, no printing.
// It wakes the waiting threads with sem_post. JACK's notification thread wakes them too when
// ports go or connections change, and both shutdown callbacks do when the server goes
// (jackd2 calls both, PipeWire only jack_on_shutdown's), so that a send, a receive and an open
// port end at once.
//
// Output: the sender puts each message into its port's ring with the frame at which it is due
// (one period after the call, so every event keeps its spacing at a constant latency; from one
// message to the next the pacing clock runs on, see JackPacingClock); the callback writes the
// due ones with their frame offsets, within what one cycle carries on both servers
// (JackBudget.h); what does not fit waits for the next cycle, and an event the buffer refuses
// is reported by the next call as a failure with a text. A SysEx up to the largest event goes
// as one event; a longer one goes in pieces, each due no earlier than a MIDI cable would have
// carried the bytes before it, and no message is due before the previous one's start plus its
// cable time in frames. A long message returns once it is queued and its cable time has passed,
// not when the callback takes it: a write the callback could not make (an event the buffer
// refused, a server that stopped cycling) is reported by the next call or by the close, which
// waits for what is queued. A send that fails drops what it still had queued: nothing of it
// goes out after the failure is reported.
//
// Input: the callback copies each event into the port's ring (counting those it must drop);
// a reader thread of ours parses them and calls the sink.
//
// A port that has gone, a connection someone removed, and a server that has shut down are
// failures with a text. After the server went (shut down, or given up for not answering), the
// backend lists its ports no more until it finds a server again (a restarted one): at the next
// open, at the next listing after a shutdown, and by itself while the ports are watched, which
// then hear of it (JackClients.h). An open port whose server went opens anew on the new one by
// its name at its next use (an output's next message, an input's next start); a port missing
// there fails with a text, which says that the port list is from before the restart when no
// listing was made since.
#pragma once

#include "Backend.h"

#include <memory>

namespace mmsys {

// The backend, or null when no JACK server is running (one is never started) or the one there
// does not answer within a few seconds. Prints nothing, except on standard error that a server
// does not answer, and once that the JACK open lock was held too long (see JackOpenLock.h).
std::shared_ptr<Backend> CreateJackBackend();

}  // namespace mmsys
