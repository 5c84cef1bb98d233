/*
 * Exercises a byte stream held in memory: first its position, size and content, then the loads
 * that fill it from files, devices, pipes and open descriptors. Content takes the whole buffer
 * whatever the position is, so the tests compare complete results. The early tests put their files
 * in one folder shared by the process, while the LoadTest fixture makes a fresh one for each test.
 * Pipes and FIFOs are fed by a writer thread while the test thread loads, and Raised turns an
 * error into its text for comparison.
 */
#include "Exception.h"
#include "MemoryStream.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folder of this program's files, removed when the program ends.
const support::TempDir& Folder()
{
    // Built on the first call and shared by the tests that follow, so two tests using the same
    // file name would overwrite each other's file.
    static const support::TempDir dir("patchloft-ms");
    return dir;
}

fs::path TempFile(const std::string& name, const std::string& bytes) { return Folder().Write(name, bytes); }

std::string Content(const TMemoryStream& s)
{
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

}  // namespace

TEST(MemoryStream, WriteReadAndPosition)
{
    TMemoryStream s;
    EXPECT_EQ(s.Size(), 0);
    // The cast wraps at 256, so the byte at offset n is n % 256: offset 998 holds 230 and offset
    // 999 holds 231.
    for (int i = 0; i < 1000; ++i) {
        const auto b = static_cast<uint8_t>(i);
        s.Write(&b, 1);
    }
    EXPECT_EQ(s.Size(), 1000);
    EXPECT_EQ(s.Position(), 1000);
    s.SetPosition(998);
    uint8_t out[4] = {};
    EXPECT_EQ(s.Read(out, 4), 2);  // only two bytes are left
    EXPECT_EQ(out[0], 998 % 256);
    EXPECT_EQ(out[1], 999 % 256);
    // At the end Read reports 0 bytes without an error, while ReadBuffer raises because it must
    // deliver the full count.
    EXPECT_EQ(s.Read(out, 1), 0);
    EXPECT_THROW(s.ReadBuffer(out, 1), Exception);
    try {
        s.ReadBuffer(out, 1);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
}

TEST(MemoryStream, SetSizeShrinksPositionAndClearEmpties)
{
    TMemoryStream s;
    s.Write("abcdef", 6);
    // The write left the position at 6, past the new end, so shrinking has to pull it back to 3.
    s.SetSize(3);
    EXPECT_EQ(Content(s), "abc");
    EXPECT_EQ(s.Position(), 3);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MemoryStream, LoadFromFileReplacesContent)
{
    TMemoryStream s;
    s.LoadFromFile(TempFile("long.syx", std::string(5000, '\x42')));
    EXPECT_EQ(s.Size(), 5000);
    // The shorter load must not leave any of the 5000 earlier bytes behind. The length is given so
    // that the bytes are taken by count.
    s.LoadFromFile(TempFile("short.syx", std::string("\xF0\x01\xF7", 3)));
    EXPECT_EQ(Content(s), std::string("\xF0\x01\xF7", 3));
    EXPECT_EQ(s.Position(), 0);
    s.LoadFromFile(TempFile("empty.syx", ""));
    EXPECT_EQ(s.Size(), 0);
}

TEST(MemoryStream, LoadFromMissingFileNamesThePathAndKeepsContent)
{
    TMemoryStream s;
    s.Write("keep", 4);
    const std::string path = "/nonexistent/dir/file.syx";
    try {
        s.LoadFromFile(path);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + path + ": No such file or directory");
    }
    EXPECT_EQ(Content(s), "keep");
}

TEST(MemoryStream, OutOfMemoryHasItsText)
{
    TMemoryStream s;
    try {
        // 2^62 bytes is more than any process can address, so the allocation fails on every
        // machine and the size must stay 0.
        s.SetSize(int64_t{1} << 62);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
    }
    EXPECT_EQ(s.Size(), 0);
}

namespace {

// A folder of the test's own, removed with what is in it.
class LoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time apart; the folder is
        // emptied first in case an earlier process with the same id left one.
        dir = fs::temp_directory_path() / ("patchloft-load-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Gives the message of the Exception that f raises. The fallback text makes a missing error
    // show up as a plain mismatch in the caller's comparison.
    static std::string Raised(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "(no error)";
    }

    fs::path dir;
};

// Writes `bytes` into the write end of a pipe from a thread of its own, then closes it.
class PipeWriter {
public:
    // Takes over fd: the thread closes it when done, even after a failed write, because the reader
    // sees the end of the input only once the write end is closed.
    PipeWriter(int fd, std::string bytes)
        : FThread([fd, bytes = std::move(bytes)] {
              size_t done = 0;
              while (done < bytes.size()) {
                  // A write may take only part of the bytes, so each round goes on from what is
                  // already done.
                  const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                  if (n <= 0)
                      break;
                  done += static_cast<size_t>(n);
              }
              ::close(fd);
          })
    {
    }
    // Waits for the last byte to be written, so the reader must have drained the pipe by then; a
    // write to a full pipe would otherwise block for good.
    ~PipeWriter() { FThread.join(); }

private:
    std::thread FThread;
};

// The i / 251 term shifts the sequence so that it does not repeat every 256 bytes: byte 0 is 0,
// but byte 256 is 1792 + 1, which wraps to 1. A lost or swapped block therefore changes the
// result.
std::string Pattern(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

}  // namespace

// Whatever says it is empty or says nothing of its size is read to its end all the same.
TEST_F(LoadTest, PipesFifosAndFilesWithoutASizeAreReadToTheirEnd)
{
    const std::string bytes = Pattern(300000);  // more than a pipe holds at once

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    TMemoryStream fromPipe;
    {
        // The writer must be running before the load starts, since the load waits for its bytes.
        // The block joins it before the read end is closed.
        PipeWriter writer(ends[1], bytes);
        fromPipe.LoadFromDescriptor(ends[0], "standard input");
    }
    ::close(ends[0]);
    EXPECT_EQ(Content(fromPipe), bytes);

    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TMemoryStream fromFifo;
    {
        // Opening a FIFO for writing blocks until someone opens it for reading, so the open
        // happens on this thread while the load below opens the other end.
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            PipeWriter w(fd, bytes);
        });
        fromFifo.LoadFromFile(fifo.string());
        writer.join();
    }
    EXPECT_EQ(Content(fromFifo), bytes);

    // A kernel file: a regular file of size 0 that has content.
    TMemoryStream proc;
    proc.LoadFromFile("/proc/self/status");
    EXPECT_NE(Content(proc).find("Pid:"), std::string::npos);

    // A descriptor read from before (a shell's standard input, say) gives the rest, which is
    // not a file that became shorter.
    const auto path = (dir / "partly-read").string();
    // The temporary stream closes at the end of the statement, so the ten bytes are in the file
    // before it is opened for reading.
    std::ofstream(path, std::ios::binary) << "0123456789";
    const int partly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(partly, 0);
    char skipped[4];
    ASSERT_EQ(::read(partly, skipped, sizeof skipped), 4);
    TMemoryStream rest;
    rest.LoadFromDescriptor(partly, "standard input");
    ::close(partly);
    EXPECT_EQ(Content(rest), "456789");

    TMemoryStream nothing;
    // Old content has to go even when the new source gives no bytes.
    nothing.Write("old", 3);
    nothing.LoadFromFile("/dev/null");
    EXPECT_EQ(nothing.Size(), 0);
}

TEST_F(LoadTest, ALimitEndsEndlessInputAndAFileJustAtItLoads)
{
    constexpr int64_t kLimit = 1024 * 1024;
    TMemoryStream s;
    s.Write("keep", 4);
    // This device never ends, so only the limit stops the load.
    EXPECT_EQ(Raised([&] { s.LoadFromFile("/dev/zero", kLimit); }),
              "/dev/zero holds more than 1048576 bytes (1 MiB): too large to load");
    EXPECT_EQ(Content(s), "keep") << "an error leaves the content as it was";

    const std::string atLimit = Pattern(static_cast<size_t>(kLimit));
    const auto path = (dir / "at-limit").string();
    std::ofstream(path, std::ios::binary) << atLimit;
    s.LoadFromFile(path, kLimit);
    EXPECT_EQ(Content(s), atLimit);
    // One more byte makes 1048577, the smallest size over the limit.
    std::ofstream(path, std::ios::app | std::ios::binary) << 'x';
    EXPECT_EQ(Raised([&] { s.LoadFromFile(path, kLimit); }),
              path + " holds more than 1048576 bytes (1 MiB): too large to load");
    // The MiB figure is absent here, where the limit of 1000 bytes is no whole number of MiB.
    EXPECT_EQ(Raised([&] { s.LoadFromFile(path, 1000); }), path + " holds more than 1000 bytes: too large to load");
}

TEST_F(LoadTest, ErrorsNameTheFileAndGiveTheSystemsReason)
{
    TMemoryStream s;
    const auto missing = (dir / "missing.syx").string();
    EXPECT_EQ(Raised([&] { s.LoadFromFile(missing); }), "Cannot open file " + missing + ": No such file or directory");
    // Linux lets a directory be opened read-only and fails only the read, yet the error must still
    // be worded as a failed open.
    EXPECT_EQ(Raised([&] { s.LoadFromFile(dir.string()); }), "Cannot open file " + dir.string() + ": Is a directory");
    // The path runs through a regular file, which gives a different system reason than a missing
    // name does.
    const auto inFile = (dir / "plain").string() + "/x.syx";
    std::ofstream(dir / "plain") << "x";
    EXPECT_EQ(Raised([&] { s.LoadFromFile(inFile); }), "Cannot open file " + inFile + ": Not a directory");

    // A descriptor that cannot be read: the system's reason, after the name.
    const int writeOnly = ::open((dir / "plain").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    EXPECT_EQ(Raised([&] { s.LoadFromDescriptor(writeOnly, "standard input"); }),
              "Stream read error in standard input: Bad file descriptor");
    ::close(writeOnly);
}

// A file that gives fewer bytes than its size said when it was opened. The kernel's files
// under /sys say 4096 and give a few: the same as a file cut shorter while it is read.
TEST_F(LoadTest, AFileShorterThanItsSizeSaysIsAnErrorThatNamesIt)
{
    const std::string path = "/sys/devices/system/cpu/online";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << path << " is not there, or gives its real size";
    TMemoryStream s;
    const std::string text = Raised([&] { s.LoadFromFile(path); });
    // The number of bytes read is left out of both checks, since it depends on the machine's
    // processors; rfind from position 0 tests for a prefix.
    EXPECT_TRUE(text.rfind("Stream read error in " + path + ": it ended after ", 0) == 0) << text;
    EXPECT_NE(text.find(" of its 4096 bytes (it became shorter while it was read)"), std::string::npos) << text;
}
