// What patchloft-cli prints of names it did not choose: a port's name (any MIDI client picks
// its own), a lower layer's text with a name in it. No control character reaches the terminal.
#include "CliTestSupport.h"
#include "Commands.h"
#include "ShownText.h"

#include <gmock/gmock.h>

#include <functional>

using testing::HasSubstr;

namespace {

TEST(ShownTextTest, ControlCharactersAreShownAsEscapes)
{
    struct Case {
        std::string text;
        std::string shown;      // by ShownText
        std::string portName;   // by ShownPortName
    };
    const std::vector<Case> cases = {
        {"Plain Out 1", "Plain Out 1", "Plain Out 1"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
        {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"del\x7F", "del\\x7F", "del\\x7F"},
        // C1 controls as UTF-8 writes them: CSI and OSC, which a UTF-8 terminal acts on.
        {"\xC2\x9B" "31m \xC2\x9D" "0;x", "\\xC2\\x9B31m \\xC2\\x9D0;x", "\\xC2\\x9B31m \\xC2\\x9D0;x"},
        // Characters whose bytes only look like C1: they stay.
        {"B\xC3\xBChne \xE2\x82\xAC \xC2\xA0", "B\xC3\xBChne \xE2\x82\xAC \xC2\xA0", "B\xC3\xBChne \xE2\x82\xAC \xC2\xA0"},
        // A port name shown stands for one name: its backslashes are doubled.
        {"a\\tb", "a\\tb", "a\\\\tb"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(cli::ShownText(c.text), c.shown);
        EXPECT_EQ(cli::ShownPortName(c.text), c.portName);
    }
}

// Ports whose names carry escape sequences, a carriage return and a newline.
class HostileNamesTest : public CliTest {
protected:
    void SetUp() override { UseBackend({kOutput}, {kInput}); }

    static constexpr const char* kOutput = "Evil\x1B]0;owned\x07 Out\r\n";
    static constexpr const char* kInput = "Evil\x1B[2J\xC2\x9D In";
};

TEST_F(HostileNamesTest, EveryNameTheCommandsPrintIsEscaped)
{
    const std::string file = WriteFile("one.syx", {0xF0, 0x7D, 0xF7});
    const std::string shownOutput = "Evil\\x1B]0;owned\\x07 Out\\r\\n";
    const std::string shownInput = "Evil\\x1B[2J\\xC2\\x9D In";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string expected;  // a part of what it printed
        std::function<void(mmsys::VirtualBackend&)> arrange = nullptr;
    };
    const std::vector<Case> cases = {
        {"send's summary", {"send", "--port", "0", file}, "to " + shownOutput + " in "},
        {"receive's summary", {"receive", "--port", "0", "--timeout", "0.05", (dir / "got.syx").string()},
         "from " + shownInput + " into "},
        {"an output without a paired input", {"send", "--verify", "--port", "0", file},
         "No input port pairs with output port " + shownOutput + ";"},
        {"identify without an answer", {"identify", "--port", "0", "--input", "0", "--timeout", "0.05"},
         "no controller answered on " + shownOutput + " within"},
        {"a port layer's text with a name in it", {"send", "--port", "0", file}, "the port Evil\\x1B[31m is gone",
         [](mmsys::VirtualBackend& b) { b.FailNext("open-out", mmsys::Status::Fail("the port Evil\x1B[31m is gone")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.arrange)
            c.arrange(*backend);
        const CliRun run = Run(c.args, true);
        const std::string all = run.out + run.err;
        EXPECT_THAT(all, HasSubstr(c.expected)) << all;
        // None of the names' own controls (the progress line on a terminal has its own).
        for (const char* raw : {"\x1B]", "\x07", "\r\n", "\x1B[2J", "\xC2\x9D", "\x1B[31m"})
            EXPECT_EQ(all.find(raw), std::string::npos) << cli::ShownText(raw) << " in " << cli::ShownText(all);
        std::filesystem::remove(dir / "got.syx");
    }
}

}  // namespace
