// The lock around JACK client opens: its file lives in /tmp, where anyone may put a file first.
#include "JackOpenLock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class JackOpenLockTest : public testing::Test {
protected:
    static std::string Contents(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    support::TempDir temp {"patchloft-lock"};
    const fs::path dir = temp.Path();
};

TEST_F(JackOpenLockTest, ItsOwnFileIsMadeAndLockedAgainAndAgain)
{
    const auto path = dir / "own.lock";
    for (int round = 0; round < 2; ++round) {
        const mmsys::JackOpenLock lock(path.string());
        EXPECT_TRUE(lock.Held()) << "round " << round;
        EXPECT_TRUE(fs::is_regular_file(path));
    }
}

// A link or another user's file put there first is not used: no file is written through a
// link, and a lock someone else could hold for good does not hold up our opens.
TEST_F(JackOpenLockTest, AFilePutThereFirstByLinkOrByAnotherUserIsNotUsed)
{
    const auto target = dir / "target";
    std::ofstream(target) << "keep";
    const auto link = dir / "link.lock";
    fs::create_symlink(target, link);
    {
        const mmsys::JackOpenLock lock(link.string());
        EXPECT_FALSE(lock.Held());
    }
    EXPECT_EQ(Contents(target), "keep");

    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file another user owns";
    const auto foreign = dir / "foreign.lock";
    std::ofstream(foreign).close();
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    const mmsys::JackOpenLock lock(foreign.string());
    EXPECT_FALSE(lock.Held());
}

}  // namespace
