// The ALSA system tests need a kernel with the sequencer and the virtual MIDI drivers; where
// there is none, they count as skipped (exit code 77).
#include "AlsaFixtures.h"
#include "backends/alsa/AlsaBackend.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!patchloft::test::SequencerPresent() || mmsys::CreateAlsaBackend() == nullptr) {
        std::printf("SKIPPED: no ALSA sequencer here (/dev/snd/seq); these tests run inside the test kernel\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
