// What the program prints of a text it did not write itself (a port's name, which any MIDI
// client may choose; a unit's identity; a lower layer's error text; a file's name): never a
// control character that a terminal would act on. The one escaping of every layer that
// prints: patchloft-cli's output, and the port layer's own lines on standard error.
#pragma once

#include <string>

namespace framework {

// The text on one line, safe for a terminal: a tab, a newline and a carriage return as "\t",
// "\n" and "\r"; other control characters (C0, DEL, and C1 as UTF-8 writes them: ESC, CSI, OSC
// in either form) as "\xNN" for each of their bytes, and so each byte that is no part of a
// well-formed UTF-8 character (a lone 9B, CSI to a terminal of an 8-bit character set).
// Everything else stays as it is.
std::string ShownText(const std::string& text);

// A port name as patchloft-cli shows it: ShownText, with a backslash as "\\" as well, so that
// the name shown stands for one name only (--port takes it back).
std::string ShownPortName(const std::string& name);

}  // namespace framework
