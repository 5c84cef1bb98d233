// Whether an output port carries every message of a send, checked before the first one goes:
// a port behind a bridge that drops longer messages without a word refuses the whole send.
#pragma once

#include "Bcl.h"
#include "SysExFile.h"

#include <optional>
#include <string>

namespace loader {

// Raises (see TMidiOutput::CheckCarries) when output port `port` cannot carry the longest
// complete message of `file`, the content of `fileName`, or, with `storePreset`, of the store
// sequence for that preset on `controller`; nothing when it carries them all.
void CheckPortCarries(int port, const MessageLayout& file, const std::string& fileName,
                      std::optional<int> storePreset = std::nullopt,
                      bcl::Controller controller = bcl::Controller::BCR2000);

}  // namespace loader
