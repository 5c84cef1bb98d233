// The command table: entries a reader of the help, the parser and the completion can rely on,
// and the table as the completion reads it.
#include "CliTestSupport.h"
#include "CommandTable.h"

#include <gmock/gmock.h>

#include <set>
#include <sstream>

using testing::HasSubstr;

namespace {

// Walks the whole table, so a new command or option is checked without a change here.
TEST(CommandTableTest, EntriesAreWholeAndNamesUnique)
{
    std::set<std::string_view> commands;
    for (const auto& entry : cli::CommandTable()) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_TRUE(commands.insert(entry.name).second) << "a second entry of the same name";
        // Compares addresses: FindCommand has to give the table's own entry, not a copy, and
        // CommandTable() has to return the same storage at each call.
        EXPECT_EQ(cli::FindCommand(entry.name), &entry);
        EXPECT_TRUE(entry.run);
        EXPECT_FALSE(entry.usage.empty());
        EXPECT_FALSE(entry.summary.empty());
        EXPECT_FALSE(entry.help.empty());
        EXPECT_NE(entry.operand, cli::Completion::Flag) << "an operand is no flag";
        // A fresh set for each command: --port may appear under both send and receive, but not
        // twice under one of them.
        std::set<std::string_view> options;
        for (const auto& option : entry.options) {
            SCOPED_TRACE(std::string(option.name));
            EXPECT_TRUE(options.insert(option.name).second) << "a second option of the same name";
            EXPECT_EQ(option.name.rfind("--", 0), 0u);
            EXPECT_NE(option.name, "--help") << "every command has --help of its own";
            EXPECT_FALSE(option.help.empty());
            // Both sides are booleans and must agree: a flag such as --input of ports names no
            // value, while --port of send has to name one.
            EXPECT_EQ(option.value.empty(), option.completion == cli::Completion::Flag)
                << "a value is named exactly when the option takes one";
            // Words are listed for the Words kind and for no other, as with "bcr bcf" for
            // --controller.
            EXPECT_EQ(option.words.empty(), option.completion != cli::Completion::Words);
        }
    }
    EXPECT_EQ(cli::FindCommand("frob"), nullptr);
}

TEST(CommandTableTest, PrintedForTheCompletionOneLineAWord)
{
    std::ostringstream out;
    cli::PrintCommandTable(out);
    std::istringstream lines(out.str());
    std::string line;
    std::set<std::string> seen;
    // Fields are separated by tabs: the command, "-" for its operand or an option's name, the kind
    // of completion, and the words if there are any. A reader that takes a run of tabs as one
    // separator would lose an empty field and shift those after it.
    while (std::getline(lines, line)) {
        seen.insert(line);
        EXPECT_EQ(line.find("\t\t"), std::string::npos) << "no empty field: " << line;
    }
    for (const std::string expected : {"ports\t-\tnone", "ports\t--input\tflag", "send\t-\tsyx-file",
                                       "send\t--port\toutput-port", "send\t--controller\twords\tbcr bcf",
                                       "receive\t-\tfile", "receive\t--port\tinput-port"})
        EXPECT_EQ(seen.count(expected), 1u) << expected;
}

// The table is what the program itself takes: a hidden word prints it, and an option the
// table lacks is refused.
TEST_F(CliTest, TableIsTheProgramsOwn)
{
    const CliRun table = Run({"--command-table"});
    EXPECT_EQ(table.code, cli::kExitOk);
    // The words share one field, with spaces between them.
    EXPECT_THAT(table.out, HasSubstr("backup\t--preset\twords\t1 2 3"));
    EXPECT_EQ(Run({"--help"}).out.find("--command-table"), std::string::npos) << "not in the help";
    EXPECT_EQ(Run({"--command-table", "x"}).code, cli::kExitUsage);
    // --port is known to send and receive, yet dump refuses it: options are looked up per command.
    EXPECT_THAT(Run({"dump", "--port", "1", "a.syx"}).err, HasSubstr("unknown option --port"));
}

}  // namespace
