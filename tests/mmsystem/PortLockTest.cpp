// The per-user, per-port lock: one holder at a time across processes, the holder named in
// the text, nothing left behind, and files or folders others put there first never used.
#include "PortLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>
#include <iterator>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using mmsys::PortLock;

// A backend with a name of our choosing: which systems get a lock goes by the name.
class NamedBackend final : public mmsys::Backend {
public:
    explicit NamedBackend(std::string name) : FName(std::move(name)) {}
    std::string Name() const override { return FName; }
    std::vector<mmsys::PortInfo> OutputPorts() override { return {}; }
    std::vector<mmsys::PortInfo> InputPorts() override { return {}; }
    mmsys::Status OpenOutput(const mmsys::PortInfo&, std::unique_ptr<mmsys::OutputConnection>&) override { return {}; }
    mmsys::Status OpenInput(const mmsys::PortInfo&, mmsys::InputSink&, std::unique_ptr<mmsys::InputConnection>&) override
    {
        return {};
    }

private:
    std::string FName;
};

class PortLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("patchloft-portlock-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            savedRuntime = old;
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        if (savedRuntime)
            setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(dir);
    }

    static std::string Contents(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool Empty() const { return fs::is_empty(dir); }

    static std::string Self() { return std::string(program_invocation_short_name) + " (pid " + std::to_string(getpid()) + ")"; }

    fs::path dir;
    std::optional<std::string> savedRuntime;
};

TEST_F(PortLockTest, OneHolderAtATimeNamedInTheTextAndNothingLeftBehind)
{
    std::unique_ptr<PortLock> first;
    ASSERT_TRUE(PortLock::Take(dir.string(), "out JACK default system:playback_1", "system:playback_1", first).ok());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fs::path(first->Path()).parent_path(), dir);
    EXPECT_EQ(Contents(first->Path()), Self());

    std::unique_ptr<PortLock> second;
    const auto held = PortLock::Take(dir.string(), "out JACK default system:playback_1", "system:playback_1", second);
    EXPECT_EQ(held.text, "system:playback_1 is in use by " + Self());
    EXPECT_EQ(second, nullptr);

    // Another port, and the same port the other way, are locks of their own.
    std::unique_ptr<PortLock> other;
    std::unique_ptr<PortLock> input;
    EXPECT_TRUE(PortLock::Take(dir.string(), "out JACK default system:playback_2", "x", other).ok());
    EXPECT_TRUE(PortLock::Take(dir.string(), "in JACK default system:playback_1", "x", input).ok());
    EXPECT_NE(other, nullptr);
    EXPECT_NE(input, nullptr);

    first.reset();
    other.reset();
    input.reset();
    EXPECT_TRUE(Empty()) << "every lock file is removed with its lock";
    ASSERT_TRUE(PortLock::Take(dir.string(), "out JACK default system:playback_1", "x", second).ok());
    EXPECT_NE(second, nullptr);
}

// Another process: it holds the lock while it runs, is named with its pid, and a holder that
// died (its file still there) is taken over.
TEST_F(PortLockTest, AnotherProcessHoldsItWhileItLives)
{
    const std::string key = "out ALSA 14:0";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<PortLock> lock;
        PortLock::Take(dir.string(), key, "Midi Through Port-0", lock);
        const char byte = lock != nullptr ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        pause();  // killed by the test, lock file and all left as they are
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'y');

    std::unique_ptr<PortLock> lock;
    const auto held = PortLock::Take(dir.string(), key, "Midi Through Port-0", lock);
    EXPECT_EQ(held.text, "Midi Through Port-0 is in use by " + std::string(program_invocation_short_name) +
                             " (pid " + std::to_string(child) + ")");

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(Empty()) << "a killed holder leaves its file";
    ASSERT_TRUE(PortLock::Take(dir.string(), key, "Midi Through Port-0", lock).ok());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(Contents(lock->Path()), Self());
}

TEST_F(PortLockTest, LongAndOddKeysGiveDistinctShortFileNames)
{
    const std::string longName(300, 'a');
    const std::vector<std::string> keys = {"out JACK default " + longName + "1", "out JACK default " + longName + "2",
                                           "out JACK default a/b", "out JACK default a%2Fb", "out JACK default ../x",
                                           "out JACK default \xC3\xA9\t\n"};
    std::vector<std::unique_ptr<PortLock>> locks(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(PortLock::Take(dir.string(), keys[i], "x", locks[i]).ok()) << i;
        ASSERT_NE(locks[i], nullptr) << i;
        EXPECT_EQ(fs::path(locks[i]->Path()).parent_path(), dir) << i;
        EXPECT_LE(fs::path(locks[i]->Path()).filename().string().size(), 255u) << i;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(keys.size()));
}

// A link or another user's file put there first is not used: the port opens without a lock,
// and nothing is written through the link.
TEST_F(PortLockTest, AFilePutThereFirstIsNotUsed)
{
    std::unique_ptr<PortLock> probe;
    ASSERT_TRUE(PortLock::Take(dir.string(), "out ALSA 20:0", "x", probe).ok());
    const fs::path path = probe->Path();
    probe.reset();

    const auto target = dir / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, path);
    std::unique_ptr<PortLock> lock;
    EXPECT_TRUE(PortLock::Take(dir.string(), "out ALSA 20:0", "x", lock).ok());
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(Contents(target), "keep");
    fs::remove(path);

    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file another user owns";
    std::ofstream(path).close();
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(PortLock::Take(dir.string(), "out ALSA 20:0", "x", lock).ok());
    EXPECT_EQ(lock, nullptr);
}

TEST_F(PortLockTest, TheRuntimeFolderOnlyWhenItIsOursAndPrivate)
{
    EXPECT_EQ(PortLock::Folder(), dir.string());

    const std::string fallback = "/tmp/patchloft-" + std::to_string(getuid());
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const auto open = dir / "open";
    const auto link = dir / "link";
    const std::vector<Case> cases = {
        {"not set", [] { unsetenv("XDG_RUNTIME_DIR"); }},
        {"others may enter it",
         [&] {
             fs::create_directory(open);
             fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
             setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
         }},
        {"a link to a private folder",
         [&] {
             fs::create_directory_symlink(dir, link);
             setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
         }},
        {"not absolute", [] { setenv("XDG_RUNTIME_DIR", "run", 1); }},
    };
    const bool hadFallback = fs::exists(fallback);
    for (const auto& c : cases) {
        c.make();
        EXPECT_EQ(PortLock::Folder(), fallback) << c.what;
        struct stat st {};
        ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    }
    if (!hadFallback)
        rmdir(fallback.c_str());  // stays where another test's lock is in it
}

// Which ports get a lock: those other processes can use, by direction, server and address.
TEST_F(PortLockTest, OnlyAlsaAndJackPortsAreLockedByDirectionServerAndAddress)
{
    const mmsys::PortInfo port{"Synth", "Synth:Synth", "128:0"};
    std::unique_ptr<PortLock> out;
    std::unique_ptr<PortLock> in;
    for (const char* own : {"monitor", "virtual"}) {
        EXPECT_TRUE(PortLock::TakeFor(true, NamedBackend(own), port, "Synth", out).ok());
        EXPECT_EQ(out, nullptr) << own;
    }
    const NamedBackend alsa("ALSA");
    ASSERT_TRUE(PortLock::TakeFor(true, alsa, port, "Synth", out).ok());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(PortLock::TakeFor(true, alsa, port, "Synth", in).text, "Synth is in use by " + Self());
    ASSERT_TRUE(PortLock::TakeFor(false, alsa, port, "Synth", in).ok()) << "the input is another lock";
    EXPECT_NE(in, nullptr);

    // One JACK port name on two servers: two ports.
    const NamedBackend jack("JACK");
    std::unique_ptr<PortLock> first;
    std::unique_ptr<PortLock> second;
    setenv("JACK_DEFAULT_SERVER", "one", 1);
    ASSERT_TRUE(PortLock::TakeFor(true, jack, port, "Synth", first).ok());
    EXPECT_FALSE(PortLock::TakeFor(true, jack, port, "Synth", second).ok());
    setenv("JACK_DEFAULT_SERVER", "two", 1);
    EXPECT_TRUE(PortLock::TakeFor(true, jack, port, "Synth", second).ok());
    EXPECT_NE(second, nullptr);
    unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
