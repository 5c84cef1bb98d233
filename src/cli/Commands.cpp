/*
 * Turns a FILE argument into loaded bytes or a printable name, with "-" standing for standard
 * input in both, and writes escaped warnings that are flushed at once.
 */
#include "Commands.h"

#include "Loader.h"
#include "MemoryStream.h"
#include "ShownText.h"

#include <ostream>

namespace cli {

loader::FileSource LoadFileOrStandardInput(TMemoryStream& target, const std::string& file)
{
    return file == "-" ? loader::LoadSysExStandardInput(target) : loader::LoadSysExFile(target, file);
}

std::string ShownFileName(const std::string& file) { return file == "-" ? "standard input" : ShownText(file); }

void Warn(Io& io, const std::string& text)
{
    io.err << kProgram << ": warning: " << ShownText(text) << '\n' << std::flush;
}

}  // namespace cli
