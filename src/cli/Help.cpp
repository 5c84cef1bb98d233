#include "Help.h"

#include "Version.h"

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
           "  identify [--port PORT] [--input PORT] [--timeout SECONDS]\n"
           "                               list the BCR-2000/BCF-2000 units that answer on PORT\n"
           "  backup --preset N|current [--port PORT] [--input PORT] [--force] FILE\n"
           "                               fetch a preset from a controller into FILE\n"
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
               "       patchloft-cli send --verify | --handshake [--input PORT] [OPTIONS] [FILE]\n"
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
               "  --controller bcr|bcf the controller: BCR-2000 or BCF-2000 (with --preset)\n"
               "  --verify             listen to the controller's answer to every BCL line (of FILE\n"
               "                       and of the store sequence), then show how many were sent,\n"
               "                       answered and with errors, and each error: the line's index,\n"
               "                       its text, the code and its meaning. Exit status 1 on any\n"
               "                       error or a line left without an answer (0.5 s after the last)\n"
               "  --handshake          --verify, and send each BCL line only once the answer to the\n"
               "                       one before has come (no 15 ms pause after BCL lines); a line\n"
               "                       without an answer for 1 s stops the send with an error\n"
               "  --input PORT         the input port the answers come on (with --verify); without\n"
               "                       it, the input of the output's name, else the one input of\n"
               "                       the same client (the part before ':')\n";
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
    if (command == "identify")
        return "Usage: patchloft-cli identify [--port PORT] [--input PORT] [--timeout SECONDS]\n"
               "Sends the identity request to every BCR-2000 and BCF-2000 on the output port and\n"
               "prints one line for each unit that answers within SECONDS: its model, its device ID\n"
               "as the unit shows it (1 to 16) and its identity text (its firmware version).\n"
               "Exit status 1 when no controller answered.\n"
               "\n"
               "  --port PORT          the output port: its index, its name, or a part of its name\n"
               "  --input PORT         the input port the answers come on; without it, the input of\n"
               "                       the output's name, else the one input of the same client\n"
               "  --timeout SECONDS    how long to gather answers (default 1)\n";
    if (command == "backup")
        return "Usage: patchloft-cli backup --preset N|current [--port PORT] [--input PORT] [--force] FILE\n"
               "Asks the controller for preset N (1 to 32) or its current setup, and writes the BCL\n"
               "lines it sends, up to \"$end\", to FILE as a .syx file that send sends back.\n"
               "FILE is written only when the whole preset came: a controller that stops short, an\n"
               "error or Ctrl-C leave no file (and an existing one as it was).\n"
               "\n"
               "  --preset N|current   the preset to fetch, or the current setup (the edit buffer)\n"
               "  --port PORT          the output port: its index, its name, or a part of its name\n"
               "  --input PORT         the input port the answers come on; without it, the input of\n"
               "                       the output's name, else the one input of the same client\n"
               "  --force              overwrite FILE when it exists\n";
    return {};
}

std::string VersionText() { return std::string("patchloft-cli ") + kPatchloftVersion + "\n"; }

}  // namespace cli
