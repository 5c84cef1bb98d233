// The temporary file that becomes a command's FILE: unnamed where the file system can (nothing
// of it is seen until it is in place), else a hidden named one beside FILE; put into place new,
// over a FILE (replace), or kept under a hidden name when a FILE appeared meanwhile; and the
// hidden names of writers that have gone removed when the next one is made.
#include "TemporaryFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Drives cli::TemporaryFile on real folders and judges it by what is left in them. Create() gives
// a descriptor to write to, then the file is either put at its path by Place(), given a lasting
// hidden name by Keep(), or dropped by Remove(). Both the unnamed and the named kind go through
// these paths and must end alike. The last test fills a folder with hidden names of several
// writers and checks which of them the next Create() clears away.
std::vector<std::string> Entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteAll(int fd, const Bytes& bytes)
{
    // A short write fails as well. The ASSERT leaves only this helper, so the calling test goes on
    // after a failure.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A process id that is certainly gone: a child that ended and was waited for.
pid_t GonePid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    // Until it is waited for, an ended child still occupies its process id.
    waitpid(child, &status, 0);
    return child;
}

TEST(TemporaryFileTest, PutIntoPlaceNewOverAFileOrKeptBesideOne)
{
    const Bytes ours = {0xF0, 0x7D, 0x01, 0xF7};
    const Bytes theirs = {0x0A, 0x0B};
    // What is found at the path when Place() is called, and whether Place() may replace it.
    enum class There { Nothing, FileReplaced, FileKept };
    struct Case {
        const char* what;
        bool unnamed;
        There there;
    };
    const Case cases[] = {
        {"unnamed, new", true, There::Nothing},        {"unnamed, over a file", true, There::FileReplaced},
        {"unnamed, a file appeared", true, There::FileKept}, {"named, new", false, There::Nothing},
        {"named, over a file", false, There::FileReplaced},  {"named, a file appeared", false, There::FileKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, since the checks look at everything in it.
        support::TempDir dir("patchloft-temporary");
        const std::string path = dir / "got.syx";
        cli::TemporaryFile temporary;
        const int fd = temporary.Create(path, c.unnamed);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_TRUE(temporary.Made());
        // O_TMPFILE: the folder of a test is on a local file system that has it.
        EXPECT_EQ(temporary.Unnamed(), c.unnamed);
        WriteAll(fd, ours);
        if (c.unnamed)
            EXPECT_TRUE(fs::is_empty(dir.Path())) << "an unnamed temporary file is seen";
        else
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{fs::path(temporary.Name()).filename().string()});
        // Written after Create() and before Place(), as if another program had made FILE during
        // the transfer.
        if (c.there != There::Nothing)
            dir.Write("got.syx", theirs);

        // Place() returns 0 or an error number rather than setting errno. Without leave to
        // replace, an existing FILE gives EEXIST and both contents survive.
        const int placed = temporary.Place(c.there == There::FileReplaced);
        if (c.there == There::FileKept) {
            EXPECT_EQ(placed, EEXIST);
            // After the refusal the data has no final name yet; Keep() returns the one it now
            // stays under.
            const std::string kept = temporary.Keep();
            ASSERT_FALSE(kept.empty());
            EXPECT_EQ(support::TempDir::Read(kept), ours);
            EXPECT_EQ(support::TempDir::Read(path), theirs) << "the file that appeared stays";
            // The file that appeared and the kept one, with no third name left from the attempt.
            EXPECT_EQ(Entries(dir.Path()).size(), 2u);
            // Remove() after Keep() or a successful Place() has to do nothing, so that a general
            // cleanup cannot delete the finished data.
            temporary.Remove();
            EXPECT_TRUE(fs::exists(kept)) << "what was kept is not taken back";
        } else {
            EXPECT_EQ(placed, 0) << std::strerror(placed);
            EXPECT_EQ(support::TempDir::Read(path), ours);
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"got.syx"}) << "nothing else is left";
            temporary.Remove();
            EXPECT_TRUE(fs::exists(path)) << "the file in place is not taken back";
        }
        // Closed only now: an unnamed file lasts no longer than its last open descriptor, so it
        // needs a name before that.
        close(fd);
    }
}

TEST(TemporaryFileTest, TakenBackLeavesNothing)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        support::TempDir dir("patchloft-temporary");
        cli::TemporaryFile temporary;
        const int fd = temporary.Create(dir / "got.syx", unnamed);
        ASSERT_GE(fd, 0);
        WriteAll(fd, {0xF0, 0xF7});
        // Neither Place() nor Keep() has been called, so the file is still the object's to drop,
        // even with its descriptor open.
        temporary.Remove();
        close(fd);
        EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
}

// A hidden name is "<dot>FILE.PID-HOST-XXXXXXXX.part": the writer's process and machine.
TEST(TemporaryFileTest, TheHiddenNamesOfGoneWritersAreRemovedWhenTheNextIsMade)
{
    support::TempDir dir("patchloft-temporary");
    const std::string path = dir / "got.syx";
    const pid_t gone = GonePid();
    const std::string stale = cli::TemporaryFile::NameFor(path, gone, 0x0000beef);
    // A second ended process and another suffix, so that the cleanup has to take every stale name
    // and not just the first.
    const std::string stale2 = cli::TemporaryFile::NameFor(path, GonePid(), 0xffffffff);
    const std::string live = cli::TemporaryFile::NameFor(path, getpid(), 0x0000beef);
    // The parent process is still running, so this stands for another live writer of the same
    // FILE.
    const std::string running = cli::TemporaryFile::NameFor(path, getppid(), 0x0000beef);
    const std::string otherFile = cli::TemporaryFile::NameFor(dir / "other.syx", gone, 0x0000beef);
    EXPECT_EQ(fs::path(stale).parent_path(), dir.Path());
    EXPECT_EQ(fs::path(stale).filename().string().rfind(".got.syx." + std::to_string(gone) + "-", 0), 0u) << stale;
    std::string elsewhere = stale;  // its host mark turned over
    // The name ends in eight host digits and the 14 characters of "-0000beef.part", so the host
    // starts 22 characters before the end.
    const size_t host = elsewhere.size() - std::string("-0000beef.part").size() - 8;
    for (size_t i = host; i < host + 8; ++i)
        elsewhere[i] = "fedcba9876543210"[std::string("0123456789abcdef").find(elsewhere[i])];
    const std::string hostAndMore = elsewhere.substr(host - 1);  // "-HOST-0000beef.part", of another machine
    // Starts at the dash before the host, so it can follow any process id; the names below are
    // then wrong only in the part being tested.
    const std::string ourHostAndMore = stale.substr(host - 1);
    // Near misses of the hidden form. Each must survive, since a file that merely looks similar
    // may belong to the user.
    const std::vector<std::string> notOurs = {
        dir / ".got.syx.part", dir / (".got.syx." + std::to_string(gone) + ".part"),
        dir / (".got.syx.0" + ourHostAndMore),                               // no process 0
        dir / (".got.syx.x" + std::to_string(gone) + ourHostAndMore),         // not a number
        dir / (".got.syx." + std::to_string(gone) + ourHostAndMore + ".part"),  // more after it
        dir / (".got.syx." + std::to_string(gone) + hostAndMore + "~"),
        dir / ".got.syx.1a2b3c4d.part"};  // the earlier form: no writer in it
    for (const std::string& name : std::vector<std::string>{stale, stale2, live, running, otherFile, elsewhere})
        dir.Write(fs::path(name).filename().string(), Bytes{0x01});
    for (const std::string& name : notOurs)
        dir.Write(fs::path(name).filename().string(), Bytes{0x02});
    fs::create_directory(dir / (".got.syx." + std::to_string(gone) + "-dir.part"));
    // Correct in form and from an ended process, so being a folder is all that can save it.
    const std::string staleFolder = cli::TemporaryFile::NameFor(dir / "folder", gone, 1);
    fs::create_directory(staleFolder);

    cli::TemporaryFile temporary;
    // A named file is asked for, so the new hidden name lies among the old ones while they are
    // cleared.
    const int fd = temporary.Create(path, false);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale2));
    EXPECT_TRUE(fs::exists(temporary.Name())) << "its own";
    for (const std::string& name : std::vector<std::string>{live, running, otherFile, elsewhere})
        EXPECT_TRUE(fs::exists(name)) << name << ": another FILE's, a running writer's or another machine's";
    for (const std::string& name : notOurs)
        EXPECT_TRUE(fs::exists(name)) << name << ": not a name of this form";
    // Called directly for "folder", because the Create() above was for got.syx and passes over
    // names of other FILEs.
    cli::TemporaryFile::RemoveStale(dir / "folder");
    EXPECT_TRUE(fs::is_directory(staleFolder)) << "only regular files are removed";
    temporary.Remove();
}

}  // namespace
