// MidiOutput() and MidiInput() for the test programs, as the programs' own but with
// support::FreePortLists beside them.
#include "PortLists.h"

#include "MidiInput.h"
#include "MidiOutput.h"

#include <memory>

namespace {

struct Lists {
    std::unique_ptr<TMidiOutput> output;
    std::unique_ptr<TMidiInput> input;
    ~Lists() { Free(); }
    void Free()
    {
        input.reset();
        output.reset();
    }
};

Lists& TheLists()
{
    static Lists lists;
    return lists;
}

}  // namespace

TMidiOutput* MidiOutput()
{
    auto& lists = TheLists();
    if (!lists.output)
        lists.output = std::make_unique<TMidiOutput>();
    return lists.output.get();
}

TMidiInput* MidiInput()
{
    auto& lists = TheLists();
    if (!lists.input)
        lists.input = std::make_unique<TMidiInput>();
    return lists.input.get();
}

namespace support {
void FreePortLists()
{
    TheLists().Free();
}
}  // namespace support
