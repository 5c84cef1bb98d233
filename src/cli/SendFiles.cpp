/*
 * Joins the messages of several inputs into one stream and keeps a parallel list telling where
 * each message came from. Each path is loaded, refused when empty, cut into messages and appended.
 * Everything gathers in a local result, so an exception at any path discards it whole.
 */
#include "SendFiles.h"

#include "Commands.h"
#include "Exception.h"
#include "SysExFile.h"

namespace cli {

SendFiles LoadSendFiles(const std::vector<std::string>& paths)
{
    SendFiles loaded;
    const bool several = paths.size() > 1;
    for (const std::string& path : paths) {
        TMemoryStream file;
        const loader::FileSource source = LoadFileOrStandardInput(file, path);
        const std::string name = ShownFileName(path);
        // Not the store alone, which is asked for with no FILE: an empty one is a mistake.
        if (file.Size() == 0)
            throw Exception(name + " is empty: it has no message to send");
        const loader::MessageLayout layout = loader::CutMessages(file);
        loaded.messages.Write(file.Memory(), layout.messageBytes);
        loaded.messageBytes += layout.messageBytes;
        loaded.files.push_back({name, static_cast<int>(layout.messages.size()), layout.trailingBytes});
        // Every message gets an entry, even a blank one, so that positions match across files:
        // after a first file of 3 messages, the second file's first message is sources[3].
        for (size_t i = 0; i < layout.messages.size(); ++i) {
            controller::CheckedSend::Source from;
            if (i < source.textLines.size())
                from = {name, source.textLines[i]};
            else if (several)
                from.file = name;
            loaded.sources.push_back(std::move(from));
        }
    }
    loaded.messages.SetPosition(0);
    return loaded;
}

}  // namespace cli
