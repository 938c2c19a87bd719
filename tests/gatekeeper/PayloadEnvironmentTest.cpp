/*
 * Checks the two steps that settle a payload's environment: whether the variables of an
 * instruction are permitted for a payload path, and how they are merged into the inherited
 * entries. Permitted are no variables at all, or just the user data variable naming the UserData
 * folder beside the payload's own Clone.app.
 */
#include <gtest/gtest.h>

#include "gatekeeper/PayloadEnvironment.h"

namespace velmar::gatekeeper {
namespace {

const std::string clone = "/home/u/Library/Application Support/Velmar/Clones/c0123456789abcdef";
const std::string payload = clone + "/Clone.app/Contents/MacOS/Payload";

struct EnvironmentCase {
    std::string name;
    PayloadEnvironment environment;
    std::string payloadPath;
    bool permitted;
};

class PayloadEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(PayloadEnvironmentTest, OnlyTheUserDataFolderBesideTheCloneIsPermitted) {
    EXPECT_EQ(isPermittedPayloadEnvironment(GetParam().environment, GetParam().payloadPath), GetParam().permitted);
}

// A std::string, so that variable + "=inherited" below joins text.
const std::string variable = userDataDirectoryVariable;

// Paths are compared whole after their steps are resolved: "/Clone.app/../UserData" is the clone's
// own folder, while "/../UserData" ends up one level above it. "OtherClone" appends a 0 to the
// clone's name, which a plain prefix comparison would let through. The payload must lie in
// Clone.app/Contents/MacOS, with the bundle's name in exactly that case; an empty environment
// passes for any payload.
INSTANTIATE_TEST_SUITE_P(
    Environments, PayloadEnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"Empty", {}, payload, true},
        EnvironmentCase{"EmptyForAnyPayload", {}, "/usr/bin/true", true},
        EnvironmentCase{"UserData", {{variable, clone + "/UserData"}}, payload, true},
        EnvironmentCase{"TrailingSlash", {{variable, clone + "/UserData/"}}, payload, true},
        EnvironmentCase{"DotDotStep", {{variable, clone + "/Clone.app/../UserData"}}, payload, true},
        EnvironmentCase{"DotAndDoubleSlash", {{variable, clone + "/.//UserData"}}, payload, true},
        EnvironmentCase{"PayloadPathWithSteps", {{variable, clone + "/UserData"}},
                        clone + "/Clone.app/Contents/./MacOS/../MacOS/Payload", true},
        EnvironmentCase{"OtherClone", {{variable, clone + "0/UserData"}}, payload, false},
        EnvironmentCase{"BelowUserData", {{variable, clone + "/UserData/x"}}, payload, false},
        EnvironmentCase{"DotDotLeavesClone", {{variable, clone + "/../UserData"}}, payload, false},
        EnvironmentCase{"OtherVariable", {{"HOME", clone + "/UserData"}}, payload, false},
        EnvironmentCase{"TwoVariables", {{variable, clone + "/UserData"}, {"A", "b"}}, payload, false},
        EnvironmentCase{"OtherBundleName", {{variable, clone + "/UserData"}},
                        clone + "/Other.app/Contents/MacOS/Payload", false},
        EnvironmentCase{"BundleNameCase", {{variable, clone + "/UserData"}},
                        clone + "/clone.app/Contents/MacOS/Payload", false},
        EnvironmentCase{"NotInMacOS", {{variable, clone + "/UserData"}},
                        clone + "/Clone.app/Contents/Resources/Payload", false}),
    [](const auto& info) { return info.param.name; });

TEST(PayloadEnvironmentEntriesTest, InstructionValuesReplaceInheritedOnes) {
    // The inherited entry is dropped, not kept beside the new one, which goes to the end; the
    // others keep their order. The name ends at the first equals sign, so "B=x=y" passes through
    // unchanged.
    EXPECT_EQ(payloadEnvironmentEntries({"A=1", variable + "=inherited", "B=x=y"}, {{variable, "/c/UserData"}}),
              (std::vector<std::string>{"A=1", "B=x=y", variable + "=/c/UserData"}));
    EXPECT_EQ(payloadEnvironmentEntries({"A=1", "B=2"}, {}), (std::vector<std::string>{"A=1", "B=2"}));
}

}  // namespace
}  // namespace velmar::gatekeeper
