// The texts a user reads, from the built programs and the manual pages as they are installed:
// no test hook (an environment variable of ours, PATCHLOFT_...) in a help text or a manual page.
// (The version they name is checked on the package, tests/package.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>

using testing::HasSubstr;

namespace {

struct Output {
    int code = -1;
    std::string out;
};

// Runs a program with its standard output read; standard error goes to the test's.
Output RunProgram(const std::string& program, const std::string& args)
{
    Output run;
    const std::string command = "'" + program + "' " + args + " </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return run;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Program {
    const char* name;  // as it names itself
    std::string path;
};

std::vector<Program> Programs()
{
    std::vector<Program> programs{{"patchloft-cli", PATCHLOFT_CLI}};
#ifdef PATCHLOFT_PROGRAM
    programs.push_back({"patchloft", PATCHLOFT_PROGRAM});
#endif
    return programs;
}

std::vector<std::string> ManPages()
{
    std::vector<std::string> pages{std::string(PATCHLOFT_MAN_DIR) + "/patchloft-cli.1"};
#ifdef PATCHLOFT_PROGRAM
    pages.push_back(std::string(PATCHLOFT_MAN_DIR) + "/patchloft.1");
#endif
    return pages;
}

// patchloft-cli's commands, from its table (the first field of each line of --command-table).
std::vector<std::string> CliCommands()
{
    std::vector<std::string> commands;
    std::istringstream lines(RunProgram(PATCHLOFT_CLI, "--command-table").out);
    for (std::string line; std::getline(lines, line);) {
        const std::string command = line.substr(0, line.find('\t'));
        if (commands.empty() || commands.back() != command)
            commands.push_back(command);
    }
    return commands;
}

TEST(UserTextsTest, HelpTextsAndManualPagesNameNoTestHook)
{
    std::vector<std::pair<std::string, std::string>> texts;  // where, text
    for (const Program& program : Programs()) {
        const Output run = RunProgram(program.path, "--help");
        EXPECT_EQ(run.code, 0) << program.name;
        texts.emplace_back(std::string(program.name) + " --help", run.out);
    }
    const std::vector<std::string> commands = CliCommands();
    EXPECT_GE(commands.size(), 6u);
    for (const std::string& command : commands) {
        const Output run = RunProgram(PATCHLOFT_CLI, command + " --help");
        EXPECT_EQ(run.code, 0) << command;
        EXPECT_THAT(run.out, HasSubstr("Usage: patchloft-cli " + command)) << command;
        texts.emplace_back("patchloft-cli " + command + " --help", run.out);
    }
    for (const std::string& page : ManPages())
        texts.emplace_back(page, ReadText(page));

    for (const auto& [where, text] : texts) {
        SCOPED_TRACE(where);
        EXPECT_FALSE(text.empty());
        std::vector<std::string> hooks;  // the lines that name one
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.find("PATCHLOFT_") != std::string::npos)
                hooks.push_back(line);
        EXPECT_THAT(hooks, testing::IsEmpty());
    }
}

}  // namespace
