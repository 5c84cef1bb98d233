#include "Help.h"

#ifndef PATCHLOFT_VERSION
#define PATCHLOFT_VERSION "unknown"
#endif

namespace cli {

std::string ProgramHelp()
{
    return "Usage: patchloft-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
           "Sends System Exclusive (.syx) files to MIDI ports one message at a time, 15 ms apart,\n"
           "and makes a Behringer BCR-2000 or BCF-2000 store what it got into a preset.\n"
           "\n"
           "Commands:\n"
           "  ports [--input]              list the MIDI output (or input) ports\n"
           "  send [--port PORT] [--preset N --controller bcr|bcf] [FILE]\n"
           "                               send FILE, then store it in preset N\n"
           "  dump FILE                    show the messages of FILE without sending\n"
           "  receive [--port PORT] [--timeout SECONDS] [--force] FILE\n"
           "                               write the SysEx an input port receives to FILE\n"
           "\n"
           "Options:\n"
           "  -h, --help                   show this help (or a command's: patchloft-cli send --help)\n"
           "  --version                    show the version\n"
           "\n"
           "Where no MIDI system runs, the only output port is \"Patchloft Monitor\", which prints\n"
           "each message it is sent.\n"
           "\n"
           "Exit status: 0 done, 1 an error (or a file cut short), 2 a wrong command line,\n"
           "130 stopped by Ctrl-C.\n";
}

std::string CommandHelp(const std::string& command)
{
    if (command == "ports")
        return "Usage: patchloft-cli ports [--input]\n"
               "Lists the MIDI output ports, one a line: the index, a tab, the name (a backslash and\n"
               "control characters in it escaped: \\\\, \\t, \\n, \\xNN).\n"
               "\n"
               "  --input      list the input ports instead\n";
    if (command == "send")
        return "Usage: patchloft-cli send [--port PORT] [--preset N --controller bcr|bcf] [FILE]\n"
               "Sends FILE one message at a time (each up to its F7), with 15 ms after each, then,\n"
               "with --preset, makes the controller store its setup into preset N. Without FILE it\n"
               "sends only those store messages, which copies the controller's current setup into N.\n"
               "Bytes after the last F7 are not sent; that is reported and the exit status is 1.\n"
               "Ctrl-C stops after the message being sent (exit status 130).\n"
               "FILE is read to its end (a pipe or a device too; \"-\" is standard input), up to 256 MiB.\n"
               "A port is used by one Patchloft at a time: another one holding it is an error.\n"
               "\n"
               "  --port PORT          the output port: its index, its name (also in full, as its MIDI\n"
               "                       system gives it), or a part of its name (ignoring case);\n"
               "                       needed when more than one port is listed\n"
               "  --preset N           store into preset N, 1 to 32\n"
               "  --controller bcr|bcf the controller: BCR-2000 or BCF-2000 (with --preset)\n";
    if (command == "dump")
        return "Usage: patchloft-cli dump FILE\n"
               "Shows the messages of FILE as send would cut them, sending nothing: number, offset,\n"
               "length and bytes in hex (long ones shortened), and the text of each BCL message;\n"
               "then the number of messages, bytes and BCL lines, the controller a leading \"$rev\"\n"
               "line names, and any bytes after the last F7. \"-\" as FILE is standard input.\n";
    if (command == "receive")
        return "Usage: patchloft-cli receive [--port PORT] [--timeout SECONDS] [--force] FILE\n"
               "Writes every SysEx message the input port receives to FILE as it arrives, and shows\n"
               "each on a line. Ends after SECONDS without SysEx, on Ctrl-C, or with an error when the\n"
               "port fails (its source went away, input was lost); what arrived is in FILE.\n"
               "Only whole messages reach FILE: one the port drops as broken is counted at the end,\n"
               "one still without its F7 at the end is left out and said so.\n"
               "FILE - is standard output (the SysEx bytes only; all else goes to standard error).\n"
               "A symbolic link is refused. A reader that falls more than 1 MiB behind fails it.\n"
               "Ctrl-C while it waits on anything but the port, or a second Ctrl-C, ends it at once.\n"
               "\n"
               "  --port PORT          the input port: its index, its name, or a part of its name\n"
               "  --timeout SECONDS    end after this long without SysEx (default 5; 0: no end)\n"
               "  --force              overwrite FILE when it exists (a device or FIFO is written\n"
               "                       as it is)\n";
    return {};
}

std::string VersionText() { return std::string("patchloft-cli ") + PATCHLOFT_VERSION + "\n"; }

}  // namespace cli
