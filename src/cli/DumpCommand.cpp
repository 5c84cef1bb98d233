#include "DumpCommand.h"

#include "CommandLine.h"
#include "Commands.h"
#include "Loader.h"
#include "MemoryStream.h"
#include "MessageText.h"

#include <cstdio>
#include <ostream>

namespace cli {

DumpOptions ParseDumpOptions(const std::vector<std::string>& args)
{
    const CommandLine line("dump", args);
    line.ExpectOperands(1, 1, "FILE");
    return {line.Operands()[0]};
}

int DumpCommand(const DumpOptions& options, Io& io)
{
    TMemoryStream file;
    LoadFileOrStandardInput(file, options.file);
    const loader::MessageLayout layout = loader::CutMessages(file);
    const uint8_t* bytes = file.Memory();

    char head[64];
    io.out << "    #  offset  length  bytes\n";
    int bclLines = 0;
    std::string controller;
    for (size_t i = 0; i < layout.messages.size(); ++i) {
        const auto& span = layout.messages[i];
        const uint8_t* message = bytes + span.offset;
        std::snprintf(head, sizeof head, "%5zu %7lld %7lld  ", i + 1, static_cast<long long>(span.offset),
                      static_cast<long long>(span.length));
        io.out << head << HexOf(message, span.length);
        if (const auto line = bcl::ParseBclLine(message, static_cast<size_t>(span.length))) {
            io.out << "  BCL " << line->index << ": " << line->text;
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
    if (layout.trailingBytes > 0)
        io.out << layout.trailingBytes << (layout.trailingBytes == 1 ? " byte" : " bytes")
               << " after the last F7, at offset " << layout.messageBytes
               << ": the file may be cut short (send leaves them out)\n";
    io.out.flush();
    return kExitOk;
}

}  // namespace cli
