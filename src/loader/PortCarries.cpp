/*
 * Finds the longest message of a send and has the MIDI output check that length against the port,
 * first for the file and then, when a preset is given, for the store messages.
 */
#include "PortCarries.h"

#include "MidiOutput.h"

#include <algorithm>

namespace loader {

void CheckPortCarries(int port, const MessageLayout& file, const std::string& fileName, std::optional<int> storePreset,
                      bcl::Controller controller)
{
    // Stays 0 when the file has no complete message; CheckCarries is called even then.
    int64_t longest = 0;
    for (const MessageSpan& message : file.messages)
        longest = std::max(longest, message.length);
    MidiOutput()->CheckCarries(port, static_cast<size_t>(longest), "the longest message of " + fileName);
    if (!storePreset)
        return;
    size_t longestStore = 0;
    for (const auto& message : bcl::StoreSequence(*storePreset, controller))
        longestStore = std::max(longestStore, message.size());
    MidiOutput()->CheckCarries(port, longestStore, "the longest of the store messages");
}

}  // namespace loader
