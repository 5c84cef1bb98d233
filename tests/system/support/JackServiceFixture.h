// A JACK server of the test's own with the MIDI service using only the JACK backend, and
// small helpers around the midiOut*/midiIn* calls (the port lookups and SendLong are in
// ServicePorts.h).
#pragma once

#include "Backend.h"
#include "JackBackend.h"
#include "JackFixtures.h"
#include "MmSystem.h"
#include "ServicePorts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace patchloft::test {

class JackService : public JackTest {
protected:
    void SetUp() override
    {
        JackTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FBackend = mmsys::CreateJackBackend();
        ASSERT_NE(FBackend, nullptr) << "the JACK backend did not find the server:\n" << FServer.Output();
        mmsys::SetBackends({FBackend});
    }
    void TearDown() override
    {
        mmsys::SetBackends({});
        FBackend.reset();
        JackTest::TearDown();
    }

    // Sends a note on `h` every 20 ms until one fails, 5 s at most; gives the last result. After
    // the server stops, the client learns of it on a thread of libjack's a moment later.
    static mmsys::MMRESULT ShortUntilItFails(mmsys::HMIDIOUT h)
    {
        mmsys::MMRESULT r = mmsys::MMSYSERR_NOERROR;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (r == mmsys::MMSYSERR_NOERROR && std::chrono::steady_clock::now() < until) {
            r = mmsys::midiOutShortMsg(h, 0x00403C90);
            if (r == mmsys::MMSYSERR_NOERROR)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return r;
    }

    static std::vector<std::string> OutputNames()
    {
        std::vector<std::string> names;
        const mmsys::UINT n = mmsys::midiOutGetNumDevs();
        for (mmsys::UINT i = 0; i < n; ++i) {
            mmsys::MIDIOUTCAPSA caps{};
            if (mmsys::midiOutGetDevCapsA(i, &caps, sizeof caps) == mmsys::MMSYSERR_NOERROR)
                names.emplace_back(caps.szPname);
        }
        return names;
    }

    std::shared_ptr<mmsys::Backend> FBackend;
};

}  // namespace patchloft::test
