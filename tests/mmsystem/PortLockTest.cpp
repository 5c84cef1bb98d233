// The port lock: one holder at a time across processes whatever their environment, the holder
// named in the text, keys as each backend gives them, and nothing left behind.
#include "PortLock.h"
#include "PortLockHolder.h"
#include "PortLocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using mmsys::PortLock;

// A backend whose ports' lock key is given: whether a port is locked goes by its backend's word.
class KeyedBackend final : public mmsys::Backend {
public:
    explicit KeyedBackend(std::function<std::optional<std::string>(const mmsys::PortInfo&)> key) : FKey(std::move(key)) {}
    std::string Name() const override { return "keyed"; }
    std::vector<mmsys::PortInfo> OutputPorts() override { return {}; }
    std::vector<mmsys::PortInfo> InputPorts() override { return {}; }
    mmsys::Status OpenOutput(const mmsys::PortInfo&, std::unique_ptr<mmsys::OutputConnection>&) override { return {}; }
    mmsys::Status OpenInput(const mmsys::PortInfo&, mmsys::InputSink&, std::unique_ptr<mmsys::InputConnection>&) override
    {
        return {};
    }
    std::optional<std::string> LockKey(const mmsys::PortInfo& port) const override { return FKey(port); }

private:
    std::function<std::optional<std::string>(const mmsys::PortInfo&)> FKey;
};

// A backend that says nothing of its locks cannot be made: LockKey has no default.
class SilentBackend : public mmsys::Backend {
public:
    std::string Name() const override { return "silent"; }
    std::vector<mmsys::PortInfo> OutputPorts() override { return {}; }
    std::vector<mmsys::PortInfo> InputPorts() override { return {}; }
    mmsys::Status OpenOutput(const mmsys::PortInfo&, std::unique_ptr<mmsys::OutputConnection>&) override { return {}; }
    mmsys::Status OpenInput(const mmsys::PortInfo&, mmsys::InputSink&, std::unique_ptr<mmsys::InputConnection>&) override
    {
        return {};
    }
};
static_assert(std::is_abstract_v<SilentBackend>, "every backend says how its ports are locked");

std::string Self() { return std::string(program_invocation_short_name) + " (pid " + std::to_string(getpid()) + ")"; }

// A key of this test process's own, so that parallel runs of the test never meet.
std::string Key(const std::string& what) { return "test " + std::to_string(getpid()) + " " + what; }

// A child process that takes the lock `key` after `prepare` (its environment, its user) and
// holds it until it is killed.
support::PortLockHolder Holder(const std::string& key, const std::function<void()>& prepare)
{
    return support::PortLockHolder([&] {
        prepare();
        std::unique_ptr<PortLock> lock;
        PortLock::Take(key, "x", lock);
        return lock;
    });
}

TEST(PortLock, OneHolderAtATimeNamedInTheTextAndNothingLeftOnceGivenBack)
{
    const std::string port = "system:playback_" + std::to_string(getpid());
    const std::string key = "out JACK 0 default " + port;
    std::unique_ptr<PortLock> first;
    ASSERT_TRUE(PortLock::Take(key, "system:playback_1", first).ok());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(support::PortLockHeld(port)) << "the kernel lists it";

    std::unique_ptr<PortLock> second;
    const auto held = PortLock::Take(key, "system:playback_1", second);
    EXPECT_EQ(held.text, "system:playback_1 is in use by " + Self());
    EXPECT_EQ(second, nullptr);

    // Another port, and the same port the other way, are locks of their own.
    std::unique_ptr<PortLock> other;
    std::unique_ptr<PortLock> input;
    EXPECT_TRUE(PortLock::Take(key + "-2", "x", other).ok());
    EXPECT_TRUE(PortLock::Take("in JACK 0 default " + port, "x", input).ok());
    EXPECT_NE(other, nullptr);
    EXPECT_NE(input, nullptr);

    first.reset();
    other.reset();
    input.reset();
    EXPECT_FALSE(support::PortLockHeld(port)) << "given back to the kernel, nothing left";
    ASSERT_TRUE(PortLock::Take(key, "x", second).ok());
    EXPECT_NE(second, nullptr);
}

// Another process holds the lock while it lives and is named by its program and pid; when it
// dies, however it dies, the kernel gives the lock back at once.
TEST(PortLock, AnotherProcessHoldsItWhileItLives)
{
    const std::string key = Key("out ALSA 14:0");
    support::PortLockHolder child = Holder(key, [] {});
    ASSERT_TRUE(child.Held());

    std::unique_ptr<PortLock> lock;
    const auto held = PortLock::Take(key, "Midi Through Port-0", lock);
    EXPECT_EQ(held.text, "Midi Through Port-0 is in use by " + std::string(program_invocation_short_name) + " (pid " +
                             std::to_string(child.Pid()) + ")");

    child.Kill();
    ASSERT_TRUE(PortLock::Take(key, "Midi Through Port-0", lock).ok());
    EXPECT_NE(lock, nullptr);
}

// The lock is the kernel's, not a file's: a second taker with another runtime folder, none at
// all, another temporary folder or home, or another user, is refused all the same.
TEST(PortLock, NoEnvironmentAndNoUserMovesTheLock)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;  // run in the holder before it takes the lock
    };
    const std::vector<Case> cases = {
        {"another runtime folder", [] { setenv("XDG_RUNTIME_DIR", "/nonexistent/run-elsewhere", 1); }},
        {"no runtime folder", [] { unsetenv("XDG_RUNTIME_DIR"); }},
        {"other temporary folder and home",
         [] {
             setenv("TMPDIR", "/nonexistent/tmp-elsewhere", 1);
             setenv("HOME", "/nonexistent/home-elsewhere", 1);
         }},
        {"another user",
         [] {
             if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                 _exit(3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user" && geteuid() != 0) {
            std::printf("skipped: only root can take a lock as another user\n");
            continue;
        }
        const std::string key = Key("out ALSA 20:0");
        support::PortLockHolder child = Holder(key, c.prepare);
        ASSERT_TRUE(child.Held());
        std::unique_ptr<PortLock> lock;
        const auto held = PortLock::Take(key, "Synth", lock);
        EXPECT_EQ(held.text, "Synth is in use by " + std::string(program_invocation_short_name) + " (pid " +
                                 std::to_string(child.Pid()) + ")");
        EXPECT_EQ(lock, nullptr);
    }
}

TEST(PortLock, LongAndOddKeysGiveDistinctNamesThatFit)
{
    const std::string longName(300, 'a');
    const std::vector<std::string> keys = {Key("out JACK 0 default " + longName + "1"),
                                           Key("out JACK 0 default " + longName + "2"),
                                           Key("out JACK 0 default a/b"),
                                           Key("out JACK 0 default a%2Fb"),
                                           Key("out JACK 0 default ../x"),
                                           Key("out JACK 0 default \xC3\xA9\t\n")};
    std::vector<std::unique_ptr<PortLock>> locks(keys.size());
    std::vector<std::string> names;
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(PortLock::Take(keys[i], "x", locks[i]).ok()) << i;
        ASSERT_NE(locks[i], nullptr) << i;
        names.push_back(PortLock::SocketName(keys[i]));
        EXPECT_LE(names.back().size(), 107u) << i;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "each key a name of its own";
}

// Which ports get a lock is the backend's word (LockKey), with the direction added.
TEST(PortLock, EachBackendNamesItsPortsLocks)
{
    const mmsys::PortInfo port{"Synth", "Synth:Synth", "128:0"};
    std::unique_ptr<PortLock> out;
    std::unique_ptr<PortLock> in;
    const KeyedBackend own([](const mmsys::PortInfo&) { return std::nullopt; });
    EXPECT_TRUE(PortLock::TakeFor(true, own, port, "Synth", out).ok());
    EXPECT_EQ(out, nullptr) << "a port only this process has";

    const KeyedBackend shared([](const mmsys::PortInfo& p) { return Key("shared " + p.address); });
    ASSERT_TRUE(PortLock::TakeFor(true, shared, port, "Synth", out).ok());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(PortLock::TakeFor(true, shared, port, "Synth", in).text, "Synth is in use by " + Self());
    ASSERT_TRUE(PortLock::TakeFor(false, shared, port, "Synth", in).ok()) << "the input is another lock";
    EXPECT_NE(in, nullptr);
    std::unique_ptr<PortLock> another;
    EXPECT_TRUE(PortLock::TakeFor(true, shared, {"Other", "Other", "129:0"}, "Other", another).ok());
    EXPECT_NE(another, nullptr);
}

}  // namespace
