// Writes the example .syx files into the folder given (examples/ of the source tree).
#include "ExampleFiles.h"

#include <cstdio>
#include <fstream>
#include <string>

// Writes each example into the given folder, replacing old contents, and stops at the first
// failure with the files before it already written. It returns 2 for wrong usage and 1 for a
// failed write.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const auto& file : examples::AllExamples()) {
        const std::string path = std::string(argv[1]) + "/" + file.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        // Closing flushes the buffer, so a late write error shows in the check below.
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), file.bytes.size());
    }
    return 0;
}
