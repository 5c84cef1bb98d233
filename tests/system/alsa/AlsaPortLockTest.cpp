// An ALSA port is the whole machine's, so its lock is too: a process of another user, started
// from another environment, that holds a port's lock keeps our open off it.
#include "AlsaTest.h"
#include "PortLock.h"
#include "PortLockHolder.h"

#include <cstdlib>
#include <unistd.h>

namespace patchloft::test {
namespace {

TEST_F(AlsaTest, APortAnotherUserHoldsIsRefusedWithTheHoldersName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can take a lock as another user";
    const std::string name = "VirMIDI 0-0";
    const mmsys::PortInfo port = Port(name, true);
    const auto index = OutputIndex(name);
    ASSERT_TRUE(index.has_value());

    support::PortLockHolder child([&] {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("HOME", "/nonexistent", 1);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        std::unique_ptr<mmsys::PortLock> lock;
        mmsys::PortLock::TakeFor(true, *FBackend, port, name, lock);
        return lock;
    });
    ASSERT_TRUE(child.Held());

    mmsys::HMIDIOUT out = nullptr;
    const mmsys::MMRESULT refused = mmsys::midiOutOpen(&out, *index, 0, 0, mmsys::CALLBACK_NULL);
    EXPECT_EQ(support::TextOf(refused), name + " is in use by " + program_invocation_short_name + " (pid " +
                                            std::to_string(child.Pid()) + ")");
    EXPECT_EQ(out, nullptr);

    child.Kill();
    ASSERT_EQ(mmsys::midiOutOpen(&out, *index, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR)
        << "the kernel gave the lock back when its holder died";
    EXPECT_EQ(mmsys::midiOutClose(out), mmsys::MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace patchloft::test
