#include "AlsaLibrary.h"

#include <dlfcn.h>

namespace mmsys {

namespace {

struct Loaded {
    AsoundLibrary library;
    std::string failure;  // empty once loaded
};

std::string LoaderText()
{
    const char* text = dlerror();
    return text != nullptr ? text : "no reason given";
}

Loaded Load()
{
    Loaded loaded;
    // Kept for the rest of the process: its threads and handles live until the end. Local: its
    // symbols stay out of the lookups of everything loaded after it.
    void* handle = dlopen(kAsoundFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        loaded.failure = std::string("ALSA sequencer: ") + kAsoundFile + " cannot be loaded: " + LoaderText();
        return loaded;
    }
    AsoundLibrary& lib = loaded.library;
#define PATCHLOFT_ASOUND_LOOKUP(name)                                                                        \
    lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, #name));                                   \
    if (lib.name == nullptr) {                                                                               \
        loaded.failure = std::string("ALSA sequencer: ") + kAsoundFile + " has no " #name ": " + LoaderText(); \
        return loaded;                                                                                       \
    }
    PATCHLOFT_ASOUND_SYMBOLS(PATCHLOFT_ASOUND_LOOKUP)
#undef PATCHLOFT_ASOUND_LOOKUP
    return loaded;
}

const Loaded& Once()
{
    static const Loaded loaded = Load();
    return loaded;
}

}  // namespace

std::string LoadAsound() { return Once().failure; }

const AsoundLibrary& Asound() { return Once().library; }

}  // namespace mmsys
