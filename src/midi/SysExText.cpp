#include "MidiOutput.h"

#include "Exception.h"

// Placeholder until the hex text is built.
void TMidiOutput::SendSysEx(int, const std::string&) { throw Exception("not built yet"); }
