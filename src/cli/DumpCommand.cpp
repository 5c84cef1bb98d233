/*
 * Loads a SysEx or BCL file, cuts it into messages and prints them, either as a hex listing with a
 * summary or as BCL text. DumpCommand loads and cuts for both forms and hands the layout to
 * PrintBclText when --bcl is set. The message spans are offsets into the loaded stream, so the
 * stream has to live as long as they are read. The forms differ on bytes after the last F7: the
 * listing reports them, the BCL form raises an exception.
 */
#include "DumpCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "Exception.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "MessageText.h"

#include <cstdio>
#include <optional>
#include <ostream>
#include <utility>

namespace cli {

DumpOptions ParseDumpOptions(const std::vector<std::string>& args)
{
    const CommandLine line("dump", args);
    line.ExpectOperands(1, 1, "FILE");
    DumpOptions options;
    options.file = line.Operands()[0];
    options.bcl = line.Has("--bcl");
    return options;
}

namespace {

// The file's BCL lines as a BCL text, on io.out only once every message was found to be one: a
// message that is not a BCL line, or bytes after the last F7, make it fail naming them.
int PrintBclText(const TMemoryStream& file, const loader::MessageLayout& layout, const std::string& name, Io& io)
{
    std::vector<std::string> lines;
    int expected = 0;  // the index the text gives the line when it is read back
    std::optional<std::pair<size_t, int>> renumbered;  // the first message whose index differs, and its index
    for (size_t i = 0; i < layout.messages.size(); ++i) {
        const auto& span = layout.messages[i];
        const auto line = bcl::ParseBclLine(file.Memory() + span.offset, static_cast<size_t>(span.length));
        if (!line)
            throw Exception(Format("Message %zu of %s is not a BCL line (at offset %lld); a BCL text holds only BCL "
                                   "lines",
                                   i + 1, name.c_str(), static_cast<long long>(span.offset)));
        // Only the first difference is kept. Messages with the indexes 0, 1, 5, 6 are expected to
        // have 0, 1, 2, 3, so the warning names message 3 with index 5 and the later 6 adds
        // nothing.
        if (line->index != expected && !renumbered)
            renumbered.emplace(i, line->index);
        // Counts by position and not from line->index, because the text keeps no indexes: only the
        // order of the lines and the end lines decide the numbers.
        expected = bcl::IsEndLine(line->text) ? 0 : expected + 1;
        lines.push_back(line->text);
    }
    if (layout.trailingBytes > 0)
        throw Exception(Format("%s has %lld bytes after its last F7 (at offset %lld), which are no BCL line; the file "
                               "may be cut short",
                               name.c_str(), static_cast<long long>(layout.trailingBytes),
                               static_cast<long long>(layout.messageBytes)));
    // Built before the warning and the output, so a failure here leaves both streams untouched.
    const std::string text = bcl::WriteBclText(lines);
    if (renumbered)
        Warn(io, Format("message %zu of %s has the index %d; sent from the text, its lines are numbered from 0 and "
                        "from 0 again after each \"$end\"",
                        renumbered->first + 1, name.c_str(), renumbered->second));
    io.out << text << std::flush;
    return kExitOk;
}

}  // namespace

int DumpCommand(const DumpOptions& options, Io& io)
{
    TMemoryStream file;
    LoadFileOrStandardInput(file, options.file);
    const loader::MessageLayout layout = loader::CutMessages(file);
    if (options.bcl)
        return PrintBclText(file, layout, ShownFileName(options.file), io);
    const uint8_t* bytes = file.Memory();

    char head[64];
    io.out << "    #  offset  length  bytes\n";
    int bclLines = 0;
    std::string controller;
    for (size_t i = 0; i < layout.messages.size(); ++i) {
        const auto& span = layout.messages[i];
        const uint8_t* message = bytes + span.offset;
        // The widths 5, 7 and 7 line the numbers up under the heading. Messages count from 1 and
        // offsets from 0: a first message of 12 bytes shows 1, 0 and 12. A wider number is not cut
        // but pushes the rest of its row to the right.
        std::snprintf(head, sizeof head, "%5zu %7lld %7lld  ", i + 1, static_cast<long long>(span.offset),
                      static_cast<long long>(span.length));
        io.out << head << HexOf(message, span.length);
        // A message that is no BCL line is no error here; it is listed by its bytes alone.
        if (const auto line = bcl::ParseBclLine(message, static_cast<size_t>(span.length))) {
            io.out << "  " << BclNoteOf(*line);
            // Only the first BCL line is asked for the controller. When that gives an empty
            // string, the summary leaves the controller out.
            if (bclLines == 0)
                controller = ControllerOfRevLine(line->text);
            ++bclLines;
        }
        io.out << '\n';
    }

    const auto count = layout.messages.size();
    io.out << count << (count == 1 ? " message, " : " messages, ") << layout.messageBytes
           << (layout.messageBytes == 1 ? " byte" : " bytes");
    if (bclLines > 0)
        io.out << "; " << bclLines << (bclLines == 1 ? " BCL line" : " BCL lines");
    if (!controller.empty())
        io.out << "; controller " << controller;
    io.out << '\n';
    // messageBytes is also the offset of the first leftover byte: after 300 bytes of messages, the
    // leftover starts at offset 300.
    if (layout.trailingBytes > 0)
        io.out << layout.trailingBytes << (layout.trailingBytes == 1 ? " byte" : " bytes")
               << " after the last F7, at offset " << layout.messageBytes
               << ": the file may be cut short (send leaves them out)\n";
    io.out.flush();
    return kExitOk;
}

}  // namespace cli
