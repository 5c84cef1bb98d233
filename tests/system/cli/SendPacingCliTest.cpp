// patchloft-cli send with several files, --pause and --rate, over a JACK server, at a receiving
// client of the test's own: what arrives, in what order, and gaps no shorter than their floor.
#include "CliProcess.h"
#include "JackFixtures.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::HasSubstr;

namespace patchloft::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A BCL line as one message to any BC unit.
Bytes Bcl(int index, const std::string& line)
{
    Bytes message = {0xF0, 0x00, 0x20, 0x32, 0x7F, 0x7F, 0x20, static_cast<uint8_t>((index >> 7) & 0x7F),
                     static_cast<uint8_t>(index & 0x7F)};
    for (const char c : line)
        message.push_back(static_cast<uint8_t>(c));
    message.push_back(0xF7);
    return message;
}

class JackSendPacingTest : public JackTest {
protected:
    support::TempDir dir{"patchloft-cli-pacing"};
};

// A SysEx file and a BCL text, then the store sequence: the messages of both files in order,
// the store once after the last. At 1,000 bytes a second every byte comes as an event of its
// own; after each file message, the next starts no
// sooner than the rate carried it and the pause passed (between the two files too); the store's
// three follow one another at the rate alone.
TEST_F(JackSendPacingTest, SeveralFilesGoInOrderAtTheRateWithThePauseBetweenThem)
{
    JackTestReceiver rx(UniqueClientName("pacerx"));
    Bytes longer = {0xF0, 0x7D};
    for (uint8_t i = 0; i < 16; ++i)
        longer.push_back(i);
    longer.push_back(0xF7);
    const Bytes shortOne = {0xF0, 0x7D, 0x01, 0xF7};
    Bytes syx = shortOne;
    syx.insert(syx.end(), longer.begin(), longer.end());
    const std::string first = dir.Write("first.syx", syx);
    const std::string second = dir.Write("second.bcl", std::string("$rev R1\n$end\n"));
    const CliResult run = RunCli({"send", "--port", rx.PortName(), "--pause", "40", "--rate", "1000", "--preset", "5",
                                  "--controller", "bcr", first, second});
    EXPECT_EQ(run.code, 0) << run.err;

    const std::vector<Bytes> expected = {shortOne,          longer,     Bcl(0, "$rev R1"), Bcl(1, "$end"),
                                         Bcl(0, "$rev R1"), Bcl(1, "$store $05"), Bcl(2, "$end")};
    ASSERT_TRUE(rx.WaitFor(expected.size(), std::chrono::seconds(5)));
    EXPECT_FALSE(rx.WaitFor(expected.size() + 1, std::chrono::milliseconds(200))) << "one store sequence only";
    const auto got = rx.Messages();
    ASSERT_EQ(BytesOf(got), expected);
    const int64_t slack = FServer.SlackUs();
    for (size_t i = 0; i < got.size(); ++i) {
        // (How far apart the bytes of one message land is the server's to keep: a cycle that
        // runs late on a busy machine writes what came due meanwhile at once. send_pacing
        // measures it; here the starts of the messages carry the lower bounds.)
        EXPECT_EQ(got[i].pieces, got[i].bytes.size()) << "message " << i + 1 << ": a byte an event";
        if (i == 0)
            continue;
        const int64_t before = static_cast<int64_t>(got[i - 1].bytes.size());
        const int64_t pause = i <= 4 ? 40000 : 0;  // after each file message; none inside the store
        EXPECT_GE(got[i].startUs - got[i - 1].startUs, before * 1000 + pause - slack) << "before message " << i + 1;
    }
    EXPECT_EQ(rx.Lost(), 0u);
}

// Every file is read and checked before anything goes out: a bad one last stops the send with
// its own error, and the receiver gets nothing of the good ones before it.
TEST_F(JackSendPacingTest, ABadFileLastSendsNothingAtAll)
{
    JackTestReceiver rx(UniqueClientName("pacerx"));
    const std::string good = dir.Write("good.syx", Bytes{0xF0, 0x7D, 0x01, 0xF7, 0xF0, 0x7D, 0x02, 0xF7});
    const std::string text = dir.Write("good.bcl", std::string("$rev R1\n$end\n"));
    const std::string missing = (dir.Path() / "missing.syx").string();
    struct Case {
        std::string file;
        std::string error;  // what the one error line says
    };
    const Case cases[] = {
        {missing, "Cannot open file " + missing + ": No such file or directory"},
        {dir.Write("neither.syx", Bytes{0x01, 0x02, 0x03}), "neither.syx is neither SysEx nor BCL text"},
        {dir.Write("empty.syx", Bytes{}), "empty.syx is empty: it has no message to send"},
        {dir.Write("bad.bcl", std::string("$rev R1\n\x01\n")), "bad.bcl, line 2"},
    };
    for (const auto& c : cases) {
        const CliResult run = RunCli({"send", "--port", rx.PortName(), "--preset", "3", "--controller", "bcr", good,
                                      text, c.file});
        EXPECT_EQ(run.code, 1) << c.file;
        EXPECT_THAT(run.err, HasSubstr(c.error)) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    EXPECT_FALSE(rx.WaitFor(1, std::chrono::milliseconds(300))) << "nothing reached the receiver";
}

}  // namespace
}  // namespace patchloft::test
