// ThreadSanitizer cannot see libjack's own synchronisation (its lock-free ring pointers, the
// futexes in shared memory between the process threads of the clients in one process). Our
// code tells it about the orderings it relies on (JackTsan.h, the rings' counters); this is
// the net for any copy inside libjack itself that would still look like a race.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "race:libjack.so\n"; }
