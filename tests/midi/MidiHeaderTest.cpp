// Midi.h gives the port layer without the MIDI service's types: this file compiles only while
// the names below are free after including it.
#include "Midi.h"

#include <gtest/gtest.h>

#include <type_traits>

struct UINT {};
struct DWORD {};
struct DWORD_PTR {};
struct BYTE {};
struct MIDIHDR {};
struct HMIDIIN {};
struct HMIDIOUT {};

TEST(MidiHeader, BringsNoneOfTheServicesTypes)
{
    // The port layer's own types are all there is.
    static_assert(std::is_class_v<UINT> && std::is_class_v<MIDIHDR> && std::is_class_v<BYTE>);
    TMidiInput* in = nullptr;
    TMidiOutput* out = nullptr;
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
}
