/*
 * Runs the program twice on one unit, naming its port but no input, and compares the whole report
 * with text built from the lines of `setup`.
 */
#include "VerifyScenario.h"

#include "CliProcess.h"

#include <gtest/gtest.h>

namespace patchloft::test {

void VerifyCleanThenWithAnErrorAndALostLine(const std::string& port, bcsim::SimulatedController& unit,
                                            const std::string& file, const std::vector<std::string>& setup)
{
    ASSERT_EQ(setup.size(), 7U);
    const CliResult clean = RunCli({"send", "--port", port, "--verify", "--preset", "6", "--controller", "bcr", file});
    EXPECT_EQ(clean.code, 0) << clean.err;
    EXPECT_EQ(clean.out, "BCL lines sent: 10, answered: 10, with errors: 0\n");
    EXPECT_EQ(unit.Preset(6), setup);

    unit.SetFaults({.errorAt = 5, .errorCode = 12, .lostAt = {2}});
    const CliResult failed = RunCli({"send", "--port", port, "--verify", file});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "BCL lines sent: 7, answered: 6, with errors: 1\n"
                          "error at BCL line 5 \"" + setup[5] + "\": 12 invalid argument\n"
                          "no answer to BCL line 2 \"" + setup[2] + "\"\n");
}

}  // namespace patchloft::test
