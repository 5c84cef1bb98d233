// libasound, loaded at run time the first time an ALSA backend is made where the sequencer's
// device is there. The programs do not link it: loading and relocating it, and every later
// lookup of a symbol walking past it, would cost each start (also of a program that lists JACK
// ports alone), and a machine without the sequencer never loads it at all.
//
// The backend calls the library through one table, Asound().snd_seq_open(...), with the
// library's own names and types; the symbols are listed once, below.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mmsys {

// Every symbol of libasound the backend uses (the header's macros that call the library, such
// as snd_seq_client_info_alloca, are not used: see AlsaRecord).
#define PATCHLOFT_ASOUND_SYMBOLS(X)                                                                        \
    X(snd_strerror)                                                                                        \
    X(snd_lib_error)                                                                                       \
    X(snd_lib_error_set_handler)                                                                           \
    X(snd_seq_open)                                                                                        \
    X(snd_seq_close)                                                                                       \
    X(snd_seq_client_id)                                                                                   \
    X(snd_seq_set_client_name)                                                                             \
    X(snd_seq_set_client_pool_input)                                                                       \
    X(snd_seq_set_input_buffer_size)                                                                       \
    X(snd_seq_create_simple_port)                                                                          \
    X(snd_seq_delete_simple_port)                                                                          \
    X(snd_seq_poll_descriptors_count)                                                                      \
    X(snd_seq_poll_descriptors)                                                                            \
    X(snd_seq_event_output_direct)                                                                         \
    X(snd_seq_event_input)                                                                                 \
    X(snd_seq_event_input_pending)                                                                         \
    X(snd_seq_connect_to)                                                                                  \
    X(snd_seq_connect_from)                                                                                \
    X(snd_seq_disconnect_to)                                                                               \
    X(snd_seq_disconnect_from)                                                                             \
    X(snd_seq_query_next_client)                                                                           \
    X(snd_seq_query_next_port)                                                                             \
    X(snd_seq_get_any_port_info)                                                                           \
    X(snd_seq_get_port_subscription)                                                                       \
    X(snd_seq_client_info_sizeof)                                                                          \
    X(snd_seq_client_info_set_client)                                                                      \
    X(snd_seq_client_info_get_client)                                                                      \
    X(snd_seq_client_info_get_name)                                                                        \
    X(snd_seq_port_info_sizeof)                                                                            \
    X(snd_seq_port_info_set_client)                                                                        \
    X(snd_seq_port_info_set_port)                                                                          \
    X(snd_seq_port_info_get_port)                                                                          \
    X(snd_seq_port_info_get_name)                                                                          \
    X(snd_seq_port_info_get_capability)                                                                    \
    X(snd_seq_port_subscribe_sizeof)                                                                       \
    X(snd_seq_port_subscribe_set_sender)                                                                   \
    X(snd_seq_port_subscribe_set_dest)                                                                     \
    X(snd_midi_event_new)                                                                                  \
    X(snd_midi_event_free)                                                                                 \
    X(snd_midi_event_no_status)                                                                            \
    X(snd_midi_event_reset_encode)                                                                         \
    X(snd_midi_event_reset_decode)                                                                         \
    X(snd_midi_event_encode)                                                                               \
    X(snd_midi_event_decode)

// The loaded library: a pointer to each symbol, of the type the header gives it (a function's,
// or for the variable snd_lib_error a pointer to it).
struct AsoundLibrary {
#define PATCHLOFT_ASOUND_POINTER(name) decltype(&::name) name = nullptr;
    PATCHLOFT_ASOUND_SYMBOLS(PATCHLOFT_ASOUND_POINTER)
#undef PATCHLOFT_ASOUND_POINTER
};

// The file loaded: the library's run-time name.
inline constexpr const char* kAsoundFile = "libasound.so.2";

// Loads the library with every symbol above, once per process (safe from any thread; a later
// call gives the first one's outcome). Empty when it is loaded, else why not, in our own words
// ("ALSA sequencer: libasound.so.2 cannot be loaded: <the loader's text>").
std::string LoadAsound();

// The loaded library. Only after LoadAsound succeeded: every ALSA object is made after that.
const AsoundLibrary& Asound();

// One of the library's records that the header would make with its _alloca macro
// (snd_seq_client_info_t, snd_seq_port_info_t, snd_seq_port_subscribe_t): zeroed, as large
// as the loaded library says (`size`: its _sizeof function), for the length of a scope.
template <typename T>
class AlsaRecord {
public:
    explicit AlsaRecord(size_t (*size)()) : FStore((size() + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {}
    T* get() { return reinterpret_cast<T*>(FStore.data()); }

private:
    std::vector<std::max_align_t> FStore;
};

}  // namespace mmsys
