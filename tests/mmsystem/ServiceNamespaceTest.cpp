// The service's names live in namespace mmsys: a file that also sees the system's own MIDI
// functions and types in the global namespace (as on a machine with its own MIDI API) compiles,
// and each name means what its side declares.
#include "MmSystem.h"
#include "Backend.h"
#include "backends/virtual/VirtualBackend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// The system's own declarations, spelled as a system would (not defined here: never called).
typedef unsigned int UINT;
typedef UINT MMRESULT;
struct SystemMidiOut;
extern "C" MMRESULT midiOutOpen(SystemMidiOut** phmo, UINT uDeviceID, uintptr_t dwCallback, uintptr_t dwInstance,
                                unsigned long fdwOpen);

namespace {

TEST(ServiceNamespace, SystemsGlobalNamesStandBesideTheServices)
{
    // Two different functions under one name, each found by its own qualifier.
    static_assert(!std::is_same_v<decltype(&::midiOutOpen), decltype(&mmsys::midiOutOpen)>);
    static_assert(std::is_same_v<decltype(&mmsys::midiOutOpen),
                                 mmsys::MMRESULT (*)(mmsys::LPHMIDIOUT, mmsys::UINT, mmsys::DWORD_PTR,
                                                     mmsys::DWORD_PTR, mmsys::DWORD)>);
    static_assert(std::is_same_v<::UINT, mmsys::UINT>, "both name the same built-in type");

    // The service's function is the one called by its qualified name.
    mmsys::SetBackends({std::make_shared<mmsys::VirtualBackend>(std::vector<std::string>{"A out"})});
    mmsys::HMIDIOUT handle = nullptr;
    EXPECT_EQ(mmsys::midiOutOpen(&handle, 0, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(mmsys::midiOutClose(handle), mmsys::MMSYSERR_NOERROR);
    EXPECT_EQ(mmsys::midiOutOpen(&handle, 1, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_BADDEVICEID);
    mmsys::SetBackends({});
}

}  // namespace
