// The MIDI port layer, whole: output and input port lists, the SysEx hex text, and what it
// passes on from the MIDI service (the cable rate, system port names, the monitor's annotator,
// the port watch).
#pragma once

#include "MidiDevices.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "MidiPortWatch.h"
#include "MidiSystem.h"
#include "SysExText.h"
