// What patchloft-cli prints of names it did not choose: a port's name (any MIDI client picks
// its own), a lower layer's text with a name in it. No control character reaches the terminal.
#include "CliTestSupport.h"
#include "Commands.h"
#include "MessageText.h"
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
        {"keys \xF0\x9F\x8E\xB9", "keys \xF0\x9F\x8E\xB9", "keys \xF0\x9F\x8E\xB9"},
        // Bytes that are no UTF-8: a lone 9B (CSI to an 8-bit terminal), a cut character, an
        // overlong one, a surrogate, a stray continuation byte; what follows each is read anew.
        {"a\x9B" "2J", "a\\x9B2J", "a\\x9B2J"},
        {"\xE2\x82 \xC0\xAF \xED\xA0\x80 \xBFx", "\\xE2\\x82 \\xC0\\xAF \\xED\\xA0\\x80 \\xBFx",
         "\\xE2\\x82 \\xC0\\xAF \\xED\\xA0\\x80 \\xBFx"},
        {"\xE2\x82\xE2\x82\xAC", "\\xE2\\x82\xE2\x82\xAC", "\\xE2\\x82\xE2\x82\xAC"},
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

namespace {

// Texts a hostile file or unit may put where a BCL line's text goes, and a window's user in its
// arguments: each reaches the terminal escaped, or not as text at all.
struct HostileText {
    const char* what;
    std::string text;
    std::string shown;  // as ShownText shows it
    bool bclLine;       // a message with it is still a BCL line (a tab is a line character)
};

const std::vector<HostileText>& HostileTexts()
{
    static const std::vector<HostileText> texts = {
        {"ESC", "a\x1B[2Jb", "a\\x1B[2Jb", false},
        {"CR", "a\rb", "a\\rb", false},
        {"LF", "a\nb", "a\\nb", false},
        {"OSC", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07", false},
        {"C1 CSI", "a\x9B" "2Jb", "a\\x9B2Jb", false},
        {"C1 CSI in UTF-8", "a\xC2\x9B" "2Jb", "a\\xC2\\x9B2Jb", false},
        {"tab", "a\tb", "a\\tb", true},
    };
    return texts;
}

// The BCL line `text` with index 1, as a unit sends it.
Bytes BclMessage(const std::string& text)
{
    const std::string message = std::string("\xF0\x00\x20\x32\x7F\x7F\x20\x00\x01", 9) + text + "\xF7";
    return Bytes(message.begin(), message.end());
}

// No byte of the text's own controls in `printed` (its lines' own ends aside).
void ExpectNoControlOf(const HostileText& hostile, const std::string& printed)
{
    for (const char c : hostile.text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte >= 0x80) {
            EXPECT_EQ(printed.find(c), std::string::npos)
                << cli::ShownText(std::string(1, c)) << " in " << cli::ShownText(printed);
        }
    }
    EXPECT_EQ(printed.find(hostile.text), std::string::npos) << cli::ShownText(printed);
}

class HostileBclTextTest : public CliTest {};

// The message's line in dump's listing, receive's and the monitor's (each run as the program
// is), and the window's line for a wrong command line: escaped, with the tab that a BCL line
// may hold shown as "\t" as well; a file written keeps the bytes as they came.
TEST_F(HostileBclTextTest, ReachesTheTerminalEscapedInEveryListingAndTheWindowsError)
{
    for (const HostileText& hostile : HostileTexts()) {
        SCOPED_TRACE(hostile.what);
        const Bytes message = BclMessage(hostile.text);
        // The listings show the bytes and, for a BCL line, its text escaped.
        const std::string line =
            cli::HexOf(message.data(), static_cast<int64_t>(message.size())) +
            (hostile.bclLine ? "  BCL 1: " + hostile.shown : std::string()) + "\n";
        const std::string file = WriteFile("hostile.syx", message);

        const CliRun dump = Run({"dump", file});
        EXPECT_EQ(dump.code, cli::kExitOk) << dump.err;
        EXPECT_THAT(dump.out, HasSubstr(line));
        ExpectNoControlOf(hostile, dump.out);

        const auto got = dir / "got.syx";
        const CliRun receive = RunFed({"receive", "--timeout", "0.2", got.string()}, Feed({message}), true);
        EXPECT_EQ(receive.code, cli::kExitOk) << receive.err;
        EXPECT_THAT(receive.out, HasSubstr(line));
        ExpectNoControlOf(hostile, receive.out + receive.err);
        EXPECT_EQ(ReadFile(got), message) << "the file holds what came";
        std::filesystem::remove(got);

        const support::ProgramRun monitor = support::RunProgram(PATCHLOFT_CLI_PROGRAM, {"send", "--monitor", file}, dir);
        EXPECT_EQ(monitor.code, cli::kExitOk) << monitor.err;
        EXPECT_THAT(monitor.out, HasSubstr(" bytes  " + line));
        ExpectNoControlOf(hostile, monitor.out + monitor.err);

#ifdef PATCHLOFT_PROGRAM
        const support::ProgramRun window = support::RunProgram(PATCHLOFT_PROGRAM, {"one.syx", hostile.text}, dir);
        EXPECT_EQ(window.code, 2);
        EXPECT_EQ(window.err, "patchloft: unexpected argument '" + hostile.shown +
                                  "' (one FILE at most) (see 'patchloft --help')\n");
        const support::ProgramRun option = support::RunProgram(PATCHLOFT_PROGRAM, {"-" + hostile.text}, dir);
        EXPECT_EQ(option.err, "patchloft: unknown option -" + hostile.shown + " (see 'patchloft --help')\n");
#endif
    }
}

// A BCL text is data: written by dump --bcl (to a file or a pipe) its tab stays a tab, while
// the listing of the same file shows it as "\t".
TEST_F(HostileBclTextTest, ABclTextWrittenKeepsItsTabs)
{
    const std::string file = WriteFile("tab.syx", BclMessage("\t.name 'x'"));
    const CliRun text = Run({"dump", "--bcl", file});
    EXPECT_EQ(text.code, cli::kExitOk) << text.err;
    EXPECT_EQ(text.out, "\t.name 'x'\n");
    EXPECT_THAT(Run({"dump", file}).out, HasSubstr("BCL 1: \\t.name 'x'\n"));
}

}  // namespace
