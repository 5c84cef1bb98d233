// The programs' two process-wide port lists: made on first use, freed at the end of the
// program (the input list first: it closes the input ports still open; no output port is closed).
// Built apart from the rest of the port layer (patchloft_midi_lists): the tests link lists of
// their own in its place, which they free between tests.
#include "MidiInput.h"
#include "MidiOutput.h"

#include <memory>

namespace {

struct UnitObjects {
    std::unique_ptr<TMidiOutput> output;
    std::unique_ptr<TMidiInput> input;
    ~UnitObjects() { input.reset(); }
};

UnitObjects& Unit()
{
    static UnitObjects objects;
    return objects;
}

}  // namespace

TMidiOutput* MidiOutput()
{
    auto& unit = Unit();
    if (!unit.output)
        unit.output = std::make_unique<TMidiOutput>();
    return unit.output.get();
}

TMidiInput* MidiInput()
{
    auto& unit = Unit();
    if (!unit.input)
        unit.input = std::make_unique<TMidiInput>();
    return unit.input.get();
}
