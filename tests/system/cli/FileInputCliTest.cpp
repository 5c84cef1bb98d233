// Files of every kind, as a shell gives them to the real program, sent over a JACK server of
// the test's own: pipes, FIFOs, "<(...)", /dev/stdin and "-" are read to their end; endless
// and empty devices give their texts.
#include "JackFixtures.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using testing::HasSubstr;

namespace patchloft::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct ShellResult {
    int code = -1;
    std::string out;
    std::string err;  // without the lines libjack's own store prints (see CliProcess.cpp)
};

class FileInputCliTest : public JackTest {
protected:
    void SetUp() override
    {
        JackTest::SetUp();
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }

    // Runs `script` with bash, $CLI being the program; output and errors through files.
    ShellResult Shell(const std::string& script) const
    {
        const auto scriptPath = dir.Path() / "script.sh";
        std::ofstream(scriptPath) << "export XDG_RUNTIME_DIR='" << runtime.string() << "'\n"
                                  << "CLI='" << PATCHLOFT_CLI << "'\n"
                                  << script << "\n";
        const auto out = dir.Path() / "out.txt";
        const auto err = dir.Path() / "err.txt";
        const std::string command = "/bin/bash '" + scriptPath.string() + "' >'" + out.string() + "' 2>'" +
                                    err.string() + "' </dev/null";
        const int status = std::system(command.c_str());
        ShellResult result;
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const auto text = [](const fs::path& p) {
            const auto bytes = support::TempDir::Read(p);
            return std::string(bytes.begin(), bytes.end());
        };
        result.out = text(out);
        for (const auto& line : Lines(text(err)))
            if (line.rfind("/dev/shm/jack_db-", 0) != 0 && line.rfind("BDB", 0) != 0)
                result.err += line + "\n";
        return result;
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    support::TempDir dir{"patchloft-cli-input"};
    const fs::path runtime = dir.Path() / "run";
};

// Each of these was taken as an empty file (its size from stat), sent nothing and exited 0.
TEST_F(FileInputCliTest, PipesFifosAndStandardInputAreReadToTheirEnd)
{
    const std::string client = UniqueClientName("inrx");
    JackTestReceiver rx(client);
    Bytes bytes;
    for (size_t i = 0; i < 12; ++i) {
        const Bytes m = support::SysEx(i == 5 ? 1500 : 30, static_cast<uint8_t>(i));
        bytes.insert(bytes.end(), m.begin(), m.end());
    }
    const std::string file = dir.Write("file.syx", bytes);
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string port = "--port '" + client + "' ";

    const std::vector<std::string> scripts = {
        "cat '" + file + "' | \"$CLI\" send " + port + "-",
        "cat '" + file + "' | \"$CLI\" send " + port + "/dev/stdin",
        "\"$CLI\" send " + port + "<(cat '" + file + "')",
        "cat '" + file + "' > '" + fifo + "' & \"$CLI\" send " + port + "'" + fifo + "'; code=$?; wait; exit $code",
        "\"$CLI\" send " + port + "- < '" + file + "'",
    };
    const auto expected = support::CutAtF7(bytes);
    for (const auto& script : scripts) {
        rx.Clear();
        const ShellResult run = Shell(script);
        EXPECT_EQ(run.code, 0) << script << "\n" << run.err;
        EXPECT_EQ(run.err, "") << script;
        ASSERT_TRUE(rx.WaitFor(expected.size(), std::chrono::seconds(10))) << script;
        EXPECT_EQ(BytesOf(rx.Messages()), expected) << script;
    }

    // dump reads standard input the same way, and shows what it shows for the file.
    const ShellResult fromFile = Shell("\"$CLI\" dump '" + file + "'");
    const ShellResult fromPipe = Shell("cat '" + file + "' | \"$CLI\" dump -");
    EXPECT_EQ(fromPipe.code, 0) << fromPipe.err;
    EXPECT_THAT(fromFile.out, HasSubstr("12 messages, "));
    EXPECT_EQ(fromPipe.out, fromFile.out);
}

TEST_F(FileInputCliTest, EndlessInputStopsAtTheLimitAndEmptyInputWarns)
{
    const std::string client = UniqueClientName("inrx");
    JackTestReceiver rx(client);
    const std::string port = "--port '" + client + "' ";
    struct Case {
        std::string script;
        int code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"\"$CLI\" send " + port + "/dev/zero", 1,
         "patchloft-cli: /dev/zero holds more than 268435456 bytes (256 MiB): too large to load\n"},
        {"cat /dev/zero | \"$CLI\" send " + port + "-", 1,
         "patchloft-cli: standard input holds more than 268435456 bytes (256 MiB): too large to load\n"},
        {"\"$CLI\" dump /dev/zero", 1,
         "patchloft-cli: /dev/zero holds more than 268435456 bytes (256 MiB): too large to load\n"},
        {"\"$CLI\" send " + port + "/dev/null", 1, "patchloft-cli: /dev/null is empty: it has no message to send\n"},
        {"\"$CLI\" send " + port + "- < /dev/null", 1,
         "patchloft-cli: standard input is empty: it has no message to send\n"},
    };
    for (const auto& c : cases) {
        const ShellResult run = Shell(c.script);
        EXPECT_EQ(run.code, c.code) << c.script;
        EXPECT_EQ(run.err, c.err) << c.script;
    }
    EXPECT_FALSE(rx.WaitFor(1, std::chrono::milliseconds(300))) << "nothing was sent";
}

// A file that gives fewer bytes than its size: the kernel's files under /sys say 4096 and give
// a few, as a file cut shorter while it is read does.
TEST_F(FileInputCliTest, AFileShorterThanItsSizeIsAnErrorThatNamesIt)
{
    const std::string path = "/sys/devices/system/cpu/online";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << path << " is not there, or gives its real size";
    const std::string client = UniqueClientName("inrx");
    JackTestReceiver rx(client);
    const ShellResult run = Shell("\"$CLI\" send --port '" + client + "' " + path);
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, testing::StartsWith("patchloft-cli: Stream read error in " + path + ": it ended after "));
    EXPECT_THAT(run.err, HasSubstr(" of its 4096 bytes (it became shorter while it was read)\n"));
}

}  // namespace
}  // namespace patchloft::test
