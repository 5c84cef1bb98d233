/*
 * Holds the service's port watch for as long as the object lives.
 */
#include "MidiPortWatch.h"

#include "MmSystem.h"

TMidiPortWatch::TMidiPortWatch(std::function<void()> changed)
    : FWatch(std::make_unique<mmsys::PortWatch>(std::move(changed)))
{
}

// Defined here, where PortWatch is a complete type, as unique_ptr needs to delete it.
TMidiPortWatch::~TMidiPortWatch() = default;

bool TMidiPortWatch::Watching() const { return FWatch->Watched() > 0; }
