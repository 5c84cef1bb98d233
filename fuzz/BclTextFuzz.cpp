// Any bytes: telling SysEx from BCL text never fails; a text reads into lines or raises the
// system's error; the lines it gives, written as text and read again, are the same lines with
// the same indexes; and a BCL line framed from each parses back to it.
#include "BclLine.h"
#include "BclText.h"
#include "Exception.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (bcl::ContentOf(data, size) != bcl::FileContent::BclText)
        return 0;
    std::vector<bcl::TextLine> lines;
    try {
        lines = bcl::ReadBclText(data, size, "fuzz.bcl");
    } catch (const Exception&) {
        return 0;
    }
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        if (line.text.empty() || line.index < 0 || line.index > bcl::kMaxLineIndex)
            std::abort();
        const auto parsed = bcl::ParseBclLine(bcl::FrameBclLine(line.index, line.text));
        if (!parsed || parsed->index != line.index || parsed->text != line.text)
            std::abort();
        texts.push_back(line.text);
    }
    const std::string written = bcl::WriteBclText(texts);
    const auto again = bcl::ReadBclText(reinterpret_cast<const uint8_t*>(written.data()), written.size(), "again.bcl");
    if (again.size() != lines.size())
        std::abort();
    for (size_t i = 0; i < lines.size(); ++i)
        if (again[i].text != lines[i].text || again[i].index != lines[i].index ||
            again[i].number != static_cast<int>(i) + 1)
            std::abort();
    return 0;
}
