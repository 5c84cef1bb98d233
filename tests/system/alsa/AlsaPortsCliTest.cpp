// patchloft-cli's port list where the sequencer is there: the program loads libasound when it
// runs, and where that library cannot be loaded it says so and lists what else answers.
#include "CliProcess.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace patchloft::test {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

TEST(AlsaPortsCliTest, ListsTheSequencersPortsAndSaysSoWhereLibasoundCannotBeLoaded)
{
    const CliResult listed = RunCli({"ports"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("Midi Through Port-0"));
    EXPECT_EQ(listed.err, "");

    // A file of the library's name that is no library, found before the real one.
    support::TempDir dir{"patchloft-asound"};
    dir.Write("libasound.so.2", std::string("not a library\n"));
    const CliResult broken = RunCli({"ports"}, {{"LD_LIBRARY_PATH", dir.Path().string()}});
    EXPECT_EQ(broken.code, 0) << broken.err;
    EXPECT_THAT(broken.err, ContainsRegex("^ALSA sequencer: libasound\\.so\\.2 cannot be loaded: .*libasound\\.so\\.2: "
                                          "[^\n]+: the ALSA ports are not listed\n$"));
    EXPECT_THAT(broken.out, Not(HasSubstr("Midi Through")));
    EXPECT_THAT(broken.out, HasSubstr("Patchloft Monitor"));
}

}  // namespace
}  // namespace patchloft::test
