// patchloft-cli: the loader's job from a terminal.
#include "Bcl.h"
#include "Cli.h"
#include "MidiSystem.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    SetMidiMonitorAnnotator(bcl::BclAnnotation);
    const std::vector<std::string> args(argv, argv + argc);
    cli::Io io{std::cout, std::cerr, isatty(STDERR_FILENO) == 1, isatty(STDOUT_FILENO) == 1};
    const int code = cli::RunCli(args, io);
    // What the command printed goes out before the MIDI systems are taken down at exit.
    std::cout.flush();
    return code;
}
