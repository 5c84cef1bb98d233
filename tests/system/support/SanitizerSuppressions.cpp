// What the sanitizers cannot judge in the libraries under us.
//
// ThreadSanitizer cannot see libjack's own synchronisation (its lock-free ring pointers, the
// futexes in shared memory between the process threads of the clients in one process). Our
// code tells it about the orderings it relies on (JackTsan.h, the rings' counters); this is
// the net for any copy inside libjack itself that would still look like a race. A client
// whose server has gone is kept, not closed (JackClient.cpp), so libjack's thread of that
// client, finished, is never joined: not a leak of ours.
//
// LeakSanitizer: libjack's metadata store (Berkeley DB) leaks its environment when a server
// goes away under it, which the tests that stop their server do on purpose. PipeWire's libjack
// keeps what a client's ports and properties took after the client is closed (allocated in
// libjack and libpipewire).
//
// Compiled into every program that uses the JACK fixtures (an interface source of theirs), as
// the sanitizers look these functions up in the program itself.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "race:libjack.so\nthread:libjack.so\n"; }
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb-5.3.so\nleak:/pipewire-0.3/jack/libjack.so\nleak:libpipewire-0.3.so\n";
}
