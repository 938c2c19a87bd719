/*
 * Runs parseLaunchToken over a table of command lines and compares the result with the expected
 * token. A token comes back only if the option, spelled exactly, occurs once as an option and is
 * followed by a non-empty value.
 */
#include <gtest/gtest.h>

#include "gatekeeper/LaunchToken.h"

namespace velmar::gatekeeper {
namespace {

struct TokenCase {
    std::vector<std::string> arguments;
    std::optional<std::string> token;
};

class LaunchTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(LaunchTokenTest, ExactlyOneNonEmptyValueIsTheToken) {
    EXPECT_EQ(parseLaunchToken(GetParam().arguments), GetParam().token);
}

const std::string program = "/c/Clone.app/Contents/MacOS/VelmarGatekeeper";
const std::string option = "--velmar-launch-token";

// In the case with the option twice in a row, the second one is taken as the value of the first,
// so it is the token and does not count as a repetition. A real repetition is refused even when
// both values are equal. The last case shows that the first element is searched like the others
// and not skipped as the program's name.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchTokenTest,
    ::testing::Values(TokenCase{{program}, std::nullopt}, TokenCase{{}, std::nullopt},
                      TokenCase{{program, option, "abc+/="}, "abc+/="},
                      TokenCase{{program, "-psn_0_1", option, "abc", "--other", "x"}, "abc"},
                      TokenCase{{program, option, "abc", option}, std::nullopt},
                      TokenCase{{program, option, "abc", option, "def"}, std::nullopt},
                      TokenCase{{program, option, "abc", option, "abc"}, std::nullopt},
                      TokenCase{{program, option, ""}, std::nullopt},
                      TokenCase{{program, option, option, "value"}, option},
                      TokenCase{{program, "--VELMAR-LAUNCH-TOKEN", "abc"}, std::nullopt},
                      TokenCase{{program, "--velmar-launch-token=abc"}, std::nullopt},
                      TokenCase{{option, "first-argument"}, "first-argument"}));

}  // namespace
}  // namespace velmar::gatekeeper
