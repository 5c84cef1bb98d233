// An ALSA port is the whole machine's, so its lock is too: a process of another user, started
// from another environment, that holds a port's lock keeps our open off it.
#include "AlsaTest.h"
#include "PortLock.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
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

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("HOME", "/nonexistent", 1);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        std::unique_ptr<mmsys::PortLock> lock;
        mmsys::PortLock::TakeFor(true, *FBackend, port, name, lock);
        const char byte = lock != nullptr ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        pause();  // killed by the test
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'y');

    mmsys::HMIDIOUT out = nullptr;
    const mmsys::MMRESULT refused = mmsys::midiOutOpen(&out, *index, 0, 0, mmsys::CALLBACK_NULL);
    EXPECT_EQ(support::TextOf(refused), name + " is in use by " + program_invocation_short_name + " (pid " +
                                            std::to_string(child) + ")");
    EXPECT_EQ(out, nullptr);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(mmsys::midiOutOpen(&out, *index, 0, 0, mmsys::CALLBACK_NULL), mmsys::MMSYSERR_NOERROR)
        << "the kernel gave the lock back when its holder died";
    EXPECT_EQ(mmsys::midiOutClose(out), mmsys::MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace patchloft::test
