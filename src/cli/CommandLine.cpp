/*
 * Splits a command's words into options and operands, and turns option values into checked
 * numbers, times and controllers. The constructor splits by the command's table entry and keeps
 * the result, which the parsers then query by option name; it checks that a value is there, not
 * what it says. The Parse functions check the meaning and raise their errors through the same
 * CommandLine, so that each error carries the command's name.
 */
#include "CommandLine.h"

#include "CommandTable.h"

#include <charconv>
#include <cmath>

namespace cli {

CommandLine::CommandLine(const std::string& command, const std::vector<std::string>& args) : FCommand(command)
{
    const CommandEntry* entry = FindCommand(command);
    if (entry == nullptr)
        throw std::logic_error("no command '" + command + "' in the command table");
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" and an empty word are operands; "-5" is looked up as an option unless "--"
        // came before it.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            FOperands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> value;
        // Cut at the first '=': "--port=a=b" gives "a=b", and "--port=" an empty value, which
        // counts as given.
        if (const auto eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        const OptionEntry* known = nullptr;
        for (const auto& option : entry->options)
            if (name == option.name)
                known = &option;
        if (known == nullptr)
            throw Error("unknown option " + name);
        // The second of two would win unseen: a script that says both means one of them.
        if (FOptions.count(name) != 0)
            throw Error(name + " is given twice");
        if (known->completion != Completion::Flag) {
            if (!value) {
                if (i + 1 >= args.size())
                    throw Error(name + " needs a value");
                // The next word is the value whatever it looks like: "--port --force" asks for a
                // port named "--force". The ++i keeps the loop from reading that word again.
                value = args[++i];
            }
            FOptions[name] = *value;
        } else {
            if (value)
                throw Error(name + " takes no value");
            FOptions[name] = "";
        }
    }
}

std::optional<std::string> CommandLine::Value(const char* option) const
{
    const auto it = FOptions.find(option);
    if (it == FOptions.end())
        return std::nullopt;
    return it->second;
}

void CommandLine::ExpectOperands(size_t least, size_t most, const char* what) const
{
    if (FOperands.size() < least)
        throw Error(std::string("missing ") + what);
    // With most = 1 and the operands a b c, index 1 names b, the first one too many.
    if (FOperands.size() > most)
        throw Error("unexpected argument '" + FOperands[most] + "'");
}

bool WantsHelp(const std::vector<std::string>& args)
{
    // RunCli asks this before the command's parser runs, so help comes even when other words are
    // wrong.
    for (const auto& word : args) {
        if (word == "--")
            return false;
        if (word == "--help" || word == "-h")
            return true;
    }
    return false;
}

int ParseWholeNumber(const CommandLine& line, const char* option, const std::string& text, int least, int most,
                     const char* what)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars skips no spaces, takes no plus sign and stops at the first non-digit, so "7x"
    // leaves ptr short of end; a number too large for int sets ec.
    if (text.empty() || ec != std::errc() || ptr != end || value < least || value > most)
        throw line.Error(std::string(option) + " must be a number" + (*what != '\0' ? std::string(" of ") + what : "") +
                         " from " + std::to_string(least) + " to " + std::to_string(most) + ", not '" + text + "'");
    return value;
}

int ParsePreset(const CommandLine& line, const std::string& text)
{
    return ParseWholeNumber(line, "--preset", text, bcl::kFirstPreset, bcl::kLastPreset);
}

bcl::Controller ParseController(const CommandLine& line, const std::string& text)
{
    if (text == "bcr")
        return bcl::Controller::BCR2000;
    if (text == "bcf")
        return bcl::Controller::BCF2000;
    throw line.Error("--controller must be bcr or bcf, not '" + text + "'");
}

std::chrono::milliseconds ParseSeconds(const CommandLine& line, const char* option, const std::string& text,
                                       bool zero)
{
    double seconds = -1;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    // The fixed format stops at the e of "1e3", which is refused; "inf" and "nan" do parse, hence
    // the isfinite test.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 24 * 3600.0 || (!zero && seconds == 0))
        throw line.Error(std::string(option) + " must be a number of seconds (" + (zero ? "0" : "more than 0") +
                         " to 86400), not '" + text + "'");
    // A time above 0 never rounds down to 0, which means "no end".
    const auto ms = static_cast<int64_t>(std::llround(seconds * 1000));
    // 1.5 gives 1500 ms; 0.0004 rounds to 0 and becomes 1 ms.
    return std::chrono::milliseconds(seconds > 0 && ms == 0 ? 1 : ms);
}

}  // namespace cli
