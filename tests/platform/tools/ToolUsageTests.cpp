/*
 * Runs the tools with command lines they must refuse and checks that each refusal looks the same
 * to a caller. Every row of the table at the end becomes a test of its own, which starts the tool
 * through `runTool` and looks at its exit status and its standard error. A new refusal to check
 * needs only another row.
 */
#include <gtest/gtest.h>

#include "tests/platform/tools/ToolTestSupport.h"

namespace velmar::testing {
namespace {

struct Misuse {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* tool;
    // Without the program's own name, which `runTool` puts in front.
    std::vector<std::string> arguments;
};

class ToolUsageTest : public ::testing::TestWithParam<Misuse> {};

TEST_P(ToolUsageTest, BadArgumentsPrintTheUsageAndExit64) {
    auto result = runTool(GetParam().tool, GetParam().arguments);
    // Status and text are both checked, since a tool that accepted the arguments and failed later,
    // say because "x" does not exist, could also end with an error.
    EXPECT_EQ(result.status, 64) << result.standardError;
    EXPECT_NE(result.standardError.find("usage: "), std::string::npos) << result.standardError;
}

// Some rows differ from a complete command in one point only, so that this point is what gets
// refused: the time limit of 0 comes with a command, and the limit of 5 comes without one. The
// lambda names each test after its row, as in
// `Tools/ToolUsageTest.BadArgumentsPrintTheUsageAndExit64/DittoOnePath`.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolUsageTest,
    ::testing::Values(Misuse{"CodesignWithoutArguments", "codesign", {}},
                      Misuse{"CodesignWithoutPath", "codesign", {"--verify", "--deep"}},
                      Misuse{"CodesignTwoModes", "codesign", {"--verify", "--display", "x"}},
                      Misuse{"CodesignUnknownOption", "codesign", {"--verify", "--frobnicate", "x"}},
                      Misuse{"CodesignUnknownSigningOption", "codesign", {"--sign", "-", "--options", "library", "x"}},
                      Misuse{"CodesignSignWithoutIdentity", "codesign", {"--force", "--sign"}},
                      Misuse{"CodesignVerifyWithContentHashes", "codesign",
                             {"--verify", "--deep", "--content-hashes", "record", "x"}},
                      Misuse{"DittoContentHashesWithoutRecord", "ditto", {"a", "b", "--content-hashes"}},
                      Misuse{"DittoOnePath", "ditto", {"--noqtn", "source"}},
                      Misuse{"DittoUnknownOption", "ditto", {"--sequesterRsrc", "a", "b"}},
                      Misuse{"ChmodAclRemovalWithoutPath", "chmod", {"-RN"}},
                      Misuse{"LaunchctlWithoutArguments", "launchctl", {}},
                      Misuse{"LaunchctlUserNotANumber", "launchctl", {"asuser", "velmartest", "/bin/true"}},
                      Misuse{"LaunchctlAsUserWithoutCommand", "launchctl", {"asuser", "0"}},
                      Misuse{"LaunchctlTimeLimitOfNoSeconds", "launchctl", {"asuser", "0", "--time-limit", "0", "/bin/true"}},
                      Misuse{"LaunchctlTimeLimitWithoutCommand", "launchctl", {"asuser", "0", "--time-limit", "5"}},
                      Misuse{"LaunchctlLabelWithPath", "launchctl", {"bootout", "system/../../etc/passwd"}},
                      Misuse{"LaunchctlOtherDomain", "launchctl", {"bootout", "gui/501/com.example"}},
                      Misuse{"OpenWithoutBundle", "open", {"-n"}}, Misuse{"OpenOptionWithoutValue", "open", {"-a"}},
                      Misuse{"OpenUnknownOption", "open", {"-g", "-a", "x.app"}},
                      Misuse{"LsregisterUnknownOption", "lsregister", {"-kill", "x.app"}},
                      Misuse{"LsregisterWithoutBundle", "lsregister", {"-f"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
