// Tells ThreadSanitizer about an ordering that libjack makes where it cannot see it: the
// process callbacks of connected clients use a port buffer one after the other, cycle after
// cycle (JACK orders them with futexes in shared memory). Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace mmsys {

// Before a callback touches a port buffer in a cycle.
inline void PortBufferBegin([[maybe_unused]] void* buffer)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(buffer);
#endif
}

// After it is done with the buffer for this cycle.
inline void PortBufferEnd([[maybe_unused]] void* buffer)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(buffer);
#endif
}

}  // namespace mmsys
