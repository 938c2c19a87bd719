/*
 * Checks which requirement texts compile, whether a compiled one holds for a given signature, and
 * which path an executable is checked under. Signatures are SigningInfo values filled in by hand:
 * two builders give a team signature and an ad hoc one, and two modifiers take such a value and
 * return a changed copy. Refused texts go through both Requirement::compile and
 * satisfiesRequirement, while accepted ones are compiled and then asked isSatisfiedBy. The path
 * tests stand apart and use plain strings.
 */
#include <gtest/gtest.h>

#include "platform/codesign/Requirement.h"
#include "platform/codesign/RequirementCheck.h"

namespace velmar::codesign {
namespace {

// What a verified identity signature of team KQ3ZT7MWP5 under a trusted anchor reports.
SigningInfo anchoredSignature(const std::string& identifier) {
    SigningInfo info;
    info.identifier = identifier;
    info.teamIdentifier = "KQ3ZT7MWP5";
    // The certificate leaf[subject.OU] clause is tested through this list; the team identifier
    // above is a field of its own.
    info.leafOrganizationalUnits = {"KQ3ZT7MWP5"};
    info.chainsToAnchor = true;
    return info;
}

// Sets no team, leaf units or anchor, so those fields keep their defaults; the anchor clause is
// expected to fail on such a signature.
SigningInfo adHocSignature(const std::string& identifier) {
    SigningInfo info;
    info.identifier = identifier;
    info.flags = codeflags::adHoc;
    return info;
}

class RequirementSyntaxTest : public ::testing::TestWithParam<const char*> {};

// The signature carries the very identifier many of the texts name, so a parser that stopped at
// the first bad token and kept the valid start would answer true here. satisfiesRequirement takes
// the raw text and must turn a compile failure into a plain false.
TEST_P(RequirementSyntaxTest, TextOutsideTheSubsetDoesNotCompileAndSatisfiesNothing) {
    EXPECT_FALSE(Requirement::compile(GetParam()));
    EXPECT_FALSE(satisfiesRequirement(anchoredSignature("com.example.app"), GetParam()));
}

// Several texts are a valid clause plus one flaw: with its stray closing parenthesis dropped,
// identifier "com.example.app") would hold for the signature. Negation is refused as a whole, not
// evaluated.
INSTANTIATE_TEST_SUITE_P(Refused, RequirementSyntaxTest,
                         ::testing::Values("", "   ", "anchor apple", "anchor apple generic and",
                                           "identifier com.example.app", "identifier \"com.example.app",
                                           "certificate leaf[subject.CN] = \"KQ3ZT7MWP5\"",
                                           "certificate root[subject.OU] = \"KQ3ZT7MWP5\"",
                                           "certificate leaf[subject.OU] \"KQ3ZT7MWP5\"",
                                           "entitlement[\"com.apple.developer.team-identifier\"] exists",
                                           "(identifier \"com.example.app\"", "identifier \"com.example.app\")",
                                           "identifier \"a\" identifier \"b\"", "!identifier \"com.example.app\"",
                                           "not identifier \"com.example.app\"", "info[CFBundleVersion] = \"1\"",
                                           "identifier \"a\" xor identifier \"b\"", "identifier \"a\"; rm -rf /"));

struct EvaluationCase {
    // Becomes the test's name suffix, so it must be unique in the suite and free of spaces and
    // punctuation.
    const char* name;
    const char* requirement;
    SigningInfo info;
    bool satisfied;
};

class RequirementEvaluationTest : public ::testing::TestWithParam<EvaluationCase> {};

// Compilation is asserted first, so a case expecting false can pass only through evaluation, not
// because its text was refused.
TEST_P(RequirementEvaluationTest, ClauseHoldsExactlyWhenTheSignatureSaysSo) {
    auto requirement = Requirement::compile(GetParam().requirement);
    ASSERT_TRUE(requirement) << requirement.error().message;
    EXPECT_EQ(requirement->isSatisfiedBy(GetParam().info), GetParam().satisfied);
}

// Works on its own copy of the signature. The entitlements must already hold a dictionary, since
// the pointer from as() is used directly; a key already present gets the new value.
SigningInfo withEntitlement(SigningInfo info, const std::string& key, plist::Value value) {
    info.entitlements.as<plist::Dictionary>()->insert_or_assign(key, std::move(value));
    info.hasEntitlements = true;
    return info;
}

// Leaves the team and leaf units in place, so the anchor flag alone decides the outcome.
SigningInfo unanchored(SigningInfo info) {
    info.chainsToAnchor = false;
    return info;
}

// Precedence shows with identifier a: a or (b and c) is true, while (a or b) and c is false. A
// boolean entitlement does not equal the string "1", so values are not converted between types. An
// entitlement clause alone asks for no anchor, which is why an ad hoc signature can satisfy it.
INSTANTIATE_TEST_SUITE_P(
    Clauses, RequirementEvaluationTest,
    ::testing::Values(
        EvaluationCase{"IdentifierMatches", "identifier \"com.example.app\"", anchoredSignature("com.example.app"),
                       true},
        EvaluationCase{"IdentifierWithEqualsSign", "identifier = \"com.example.app\"",
                       anchoredSignature("com.example.app"), true},
        EvaluationCase{"IdentifierIsExact", "identifier \"com.example.app\"", anchoredSignature("com.example.app2"),
                       false},
        EvaluationCase{"AnchorNeedsAnchoredChain", "anchor apple generic", unanchored(anchoredSignature("a")), false},
        EvaluationCase{"AnchorNeverForAdHoc", "anchor apple generic", adHocSignature("a"), false},
        EvaluationCase{"LeafUnit", "certificate leaf[subject.OU] = \"KQ3ZT7MWP5\"", anchoredSignature("a"), true},
        EvaluationCase{"LeafUnitOfAnotherTeam", "certificate leaf[subject.OU] = \"ZZ9OTHER00\"", anchoredSignature("a"),
                       false},
        EvaluationCase{"StringEntitlement", "entitlement[\"com.example.key\"] = \"value\"",
                       withEntitlement(adHocSignature("a"), "com.example.key", "value"), true},
        EvaluationCase{"EntitlementOfAnotherType", "entitlement[\"com.example.key\"] = \"1\"",
                       withEntitlement(adHocSignature("a"), "com.example.key", plist::Value(true)), false},
        EvaluationCase{"MissingEntitlement", "entitlement[\"com.example.key\"] = \"value\"", adHocSignature("a"),
                       false},
        EvaluationCase{"EscapedQuoteInString", "identifier \"a\\\"b\"", anchoredSignature("a\"b"), true},
        EvaluationCase{"AndBindsTighterThanOr", "identifier \"a\" or identifier \"b\" and identifier \"c\"",
                       anchoredSignature("a"), true},
        EvaluationCase{"ParenthesesGroup", "(identifier \"a\" or identifier \"b\") and identifier \"c\"",
                       anchoredSignature("a"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodeLocationTest, ExecutableInsideAnApplicationIsCheckedAsTheApplication) {
    EXPECT_EQ(codeLocationForExecutable("/Applications/Velmar.app/Contents/MacOS/Velmar"), "/Applications/Velmar.app");
    EXPECT_EQ(codeLocationForExecutable("/opt/Tool.bundle/Contents/MacOS/Tool"),
              "/opt/Tool.bundle/Contents/MacOS/Tool");
    EXPECT_EQ(codeLocationForExecutable("/Applications/Velmar.app/Contents/Helpers/Helper"),
              "/Applications/Velmar.app/Contents/Helpers/Helper");
    EXPECT_EQ(codeLocationForExecutable("/Library/PrivilegedHelperTools/VelmarHelper"),
              "/Library/PrivilegedHelperTools/VelmarHelper");
}

}  // namespace
}  // namespace velmar::codesign
