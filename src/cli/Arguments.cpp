/*
 * Turns the words after a command's name into that command's options struct. Each parser hands
 * Split a table of the options it knows, checks the number of operands, then picks values out with
 * Take and converts them. Split knows only whether an option takes a value; ranges and
 * combinations are checked afterwards by the parser or its helpers. Whatever is wrong leaves as a
 * UsageError that carries the command's name.
 */
#include "Arguments.h"

#include "StoreSequence.h"

#include <charconv>
#include <cmath>
#include <map>

namespace cli {

namespace {

struct OptionSpec {
    const char* name;   // "--port"
    bool takesValue;
};

struct ParsedLine {
    std::map<std::string, std::string> options;  // by long name; a flag has an empty value
    std::vector<std::string> operands;
};

// Splits `args` into options and operands: "--name value", "--name=value", flags, "--" ending
// the options. An unknown option or a value missing is a usage error of `command`.
ParsedLine Split(const std::string& command, const std::vector<std::string>& args,
                 const std::vector<OptionSpec>& specs)
{
    ParsedLine parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" and an empty word are operands too, as they are shorter than two characters.
        // Options and operands may be mixed in any order until "--".
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            parsed.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> value;
        // Only a word with two dashes is split at "=", and at the first one: "--port=a=b" gives
        // the value "a=b". A word such as "-x=1" is looked up whole.
        if (const auto eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        const OptionSpec* known = nullptr;
        for (const auto& s : specs)
            if (name == s.name)
                known = &s;
        if (known == nullptr)
            throw UsageError(command, "unknown option " + name);
        if (known->takesValue) {
            // An empty value after "=" still counts as given, so "--port=" does not take the next
            // word.
            if (!value) {
                if (i + 1 >= args.size())
                    throw UsageError(command, name + " needs a value");
                // The next word is taken as it stands, even when it begins with a dash, and the
                // loop then skips it.
                value = args[++i];
            }
            // An option given twice keeps its last value.
            parsed.options[name] = *value;
        } else {
            if (value)
                throw UsageError(command, name + " takes no value");
            parsed.options[name] = "";
        }
    }
    return parsed;
}

// Nothing means the option was not given; a flag that was given yields an empty string, so callers
// test flags with has_value().
std::optional<std::string> Take(const ParsedLine& parsed, const char* name)
{
    const auto it = parsed.options.find(name);
    if (it == parsed.options.end())
        return std::nullopt;
    return it->second;
}

int ParsePreset(const std::string& command, const std::string& text)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "5x" is caught by ptr not reaching
    // the end. It takes no leading blank or plus sign; "05" gives 5.
    if (text.empty() || ec != std::errc() || ptr != end || value < bcl::kFirstPreset || value > bcl::kLastPreset)
        throw UsageError(command, "--preset must be a number from 1 to 32, not '" + text + "'");
    return value;
}

bcl::Controller ParseController(const std::string& command, const std::string& text)
{
    if (text == "bcr")
        return bcl::Controller::BCR2000;
    if (text == "bcf")
        return bcl::Controller::BCF2000;
    throw UsageError(command, "--controller must be bcr or bcf, not '" + text + "'");
}

std::chrono::milliseconds ParseSeconds(const std::string& command, const std::string& text)
{
    double seconds = -1;
    const auto* end = text.data() + text.size();
    // The fixed format leaves out exponents: for "1e3" the parse stops at the "e" and the text is
    // refused. "inf" and "nan" can be parsed, hence the isfinite check below.
    const auto [ptr, ec] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 24 * 3600.0)
        throw UsageError(command, "--timeout must be a number of seconds (0 to 86400), not '" + text + "'");
    // A time above 0 never rounds down to 0, which means "no end".
    const auto ms = static_cast<int64_t>(std::llround(seconds * 1000));
    // 1.5 gives 1500 ms; 0.0004 rounds to 0 ms and is raised to 1.
    return std::chrono::milliseconds(seconds > 0 && ms == 0 ? 1 : ms);
}

// `what` names the missing operand and matters only when `least` is above 0, so commands without a
// required operand pass "".
void ExpectOperands(const std::string& command, const ParsedLine& parsed, size_t least, size_t most,
                    const char* what)
{
    if (parsed.operands.size() < least)
        throw UsageError(command, std::string("missing ") + what);
    // operands[most] is the first one too many, and the check ensures that it exists.
    if (parsed.operands.size() > most)
        throw UsageError(command, "unexpected argument '" + parsed.operands[most] + "'");
}

}  // namespace

// Looks at the bare words without Split, so an unknown option or a missing value beside --help
// raises nothing here.
bool WantsHelp(const std::vector<std::string>& args)
{
    for (const auto& word : args) {
        if (word == "--")
            return false;
        if (word == "--help" || word == "-h")
            return true;
    }
    return false;
}

PortsOptions ParsePortsOptions(const std::vector<std::string>& args)
{
    const auto parsed = Split("ports", args, {{"--input", false}});
    ExpectOperands("ports", parsed, 0, 0, "");
    PortsOptions options;
    options.input = Take(parsed, "--input").has_value();
    return options;
}

SendOptions ParseSendOptions(const std::vector<std::string>& args)
{
    const std::string command = "send";
    const auto parsed = Split(command, args, {{"--port", true}, {"--preset", true}, {"--controller", true},
                                              {"--verify", false}, {"--handshake", false}, {"--input", true}});
    ExpectOperands(command, parsed, 0, 1, "");
    SendOptions options;
    options.handshake = Take(parsed, "--handshake").has_value();
    // Settled before --input is checked, so that --input with --handshake alone is accepted.
    options.verify = options.handshake || Take(parsed, "--verify").has_value();
    options.input = Take(parsed, "--input");
    if (options.input && !options.verify)
        throw UsageError(command, "--input goes with --verify or --handshake");
    options.port = Take(parsed, "--port");
    const auto preset = Take(parsed, "--preset");
    const auto controller = Take(parsed, "--controller");
    if (preset)
        options.preset = ParsePreset(command, *preset);
    if (controller)
        options.controller = ParseController(command, *controller);
    // options.controller has a default and cannot show whether --controller was given; the two
    // optionals can. Either option without the other is refused.
    if (preset && !controller)
        throw UsageError(command, "--preset needs --controller bcr or bcf");
    if (controller && !preset)
        throw UsageError(command, "--controller goes with --preset");
    if (!parsed.operands.empty())
        options.file = parsed.operands[0];
    // A file and a preset may be given together; only having neither is an error.
    if (!options.file && !options.preset)
        throw UsageError(command, "nothing to send: give a FILE, or --preset and --controller");
    return options;
}

DumpOptions ParseDumpOptions(const std::vector<std::string>& args)
{
    // With no options known, a FILE whose name begins with a dash has to follow "--".
    const auto parsed = Split("dump", args, {});
    ExpectOperands("dump", parsed, 1, 1, "FILE");
    return {parsed.operands[0]};
}

ReceiveOptions ParseReceiveOptions(const std::vector<std::string>& args)
{
    const std::string command = "receive";
    const auto parsed = Split(command, args, {{"--port", true}, {"--timeout", true}, {"--force", false}});
    ExpectOperands(command, parsed, 1, 1, "FILE");
    ReceiveOptions options;
    options.port = Take(parsed, "--port");
    // Without --timeout the default of the struct stays.
    if (const auto timeout = Take(parsed, "--timeout"))
        options.timeout = ParseSeconds(command, *timeout);
    options.force = Take(parsed, "--force").has_value();
    options.file = parsed.operands[0];
    return options;
}

IdentifyOptions ParseIdentifyOptions(const std::vector<std::string>& args)
{
    const std::string command = "identify";
    const auto parsed = Split(command, args, {{"--port", true}, {"--input", true}, {"--timeout", true}});
    ExpectOperands(command, parsed, 0, 0, "");
    IdentifyOptions options;
    options.port = Take(parsed, "--port");
    options.input = Take(parsed, "--input");
    if (const auto timeout = Take(parsed, "--timeout")) {
        options.timeout = ParseSeconds(command, *timeout);
        // ParseSeconds raises a tiny time to 1 ms, so only a time of zero is refused here.
        if (options.timeout.count() == 0)
            throw UsageError(command, "--timeout must be more than 0 seconds");
    }
    return options;
}

BackupOptions ParseBackupOptions(const std::vector<std::string>& args)
{
    const std::string command = "backup";
    const auto parsed =
        Split(command, args, {{"--port", true}, {"--input", true}, {"--preset", true}, {"--force", false}});
    ExpectOperands(command, parsed, 1, 1, "FILE");
    BackupOptions options;
    options.port = Take(parsed, "--port");
    options.input = Take(parsed, "--input");
    const auto preset = Take(parsed, "--preset");
    if (!preset)
        throw UsageError(command, "--preset N (1 to 32) or --preset current is needed");
    // For "current" options.preset stays empty, which is how the rest of the program sees that
    // choice.
    if (*preset != "current") {
        try {
            options.preset = ParsePreset(command, *preset);
        } catch (const UsageError&) {
            // ParsePreset's own text does not mention "current", so its error is replaced by one
            // that does.
            throw UsageError(command, "--preset must be a number from 1 to 32 or current, not '" + *preset + "'");
        }
    }
    options.force = Take(parsed, "--force").has_value();
    options.file = parsed.operands[0];
    return options;
}

}  // namespace cli
