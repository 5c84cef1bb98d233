// patchloft-cli's names for the one escaping of what it prints (TerminalText.h).
#pragma once

#include "TerminalText.h"

namespace cli {

using framework::ShownPortName;
using framework::ShownText;

}  // namespace cli
