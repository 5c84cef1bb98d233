#pragma once

#include <cstddef>

namespace mmsys {

// What one port's buffer carries in one cycle, counted so that both servers take it.
// jackd2 keeps what jack_midi_max_event_size reports. PipeWire's libjack reports 32,736 bytes
// but carries a cycle's MIDI in 32,768 bytes at a cost of about 16 bytes plus the size
// rounded up to 8 for each event: an event at the reported maximum crashes it, and events
// beyond what it carries vanish although each write succeeded. So every event is counted at
// that cost against the reported maximum less a margin; what does not fit waits for the next
// cycle.
namespace jackbudget {
constexpr size_t kEventOverhead = 16;
constexpr size_t kMargin = 64;
// The cost of one event of `size` bytes.
constexpr size_t Cost(size_t size) { return kEventOverhead + ((size + 7) & ~size_t{7}); }
// The bytes one cycle may carry, from the maximum reported for an empty buffer.
constexpr size_t PerCycle(size_t reported) { return reported > kMargin ? reported - kMargin : 0; }
// The largest event written as one.
constexpr size_t LargestEvent(size_t reported)
{
    const size_t cycle = PerCycle(reported);
    return cycle > kEventOverhead ? (cycle - kEventOverhead) & ~size_t{7} : 0;
}
}  // namespace jackbudget

}  // namespace mmsys
