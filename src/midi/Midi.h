// The MIDI port layer, whole: output and input port lists and the SysEx hex text.
#pragma once

#include "MidiDevices.h"
#include "MidiInput.h"
#include "MidiOutput.h"
#include "MidiPortWatch.h"
#include "SysExText.h"
