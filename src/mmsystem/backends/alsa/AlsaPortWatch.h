// The ALSA sequencer's announcements of clients and ports that come, go or change, heard by a
// client of its own ("Patchloft ports") on a thread of its own.
#pragma once

#include <functional>
#include <memory>

namespace mmsys {

// Calls `changed` on the watch's thread after each announcement, until the token goes (its
// destructor stops and joins the thread). Null when the sequencer cannot be watched.
std::shared_ptr<void> WatchAlsaPorts(std::function<void()> changed);

}  // namespace mmsys
