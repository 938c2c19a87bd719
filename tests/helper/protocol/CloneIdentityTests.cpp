/*
 * Checks how a clone's technical identifiers and folder paths follow from its UUID. The first test
 * fixes the derivation, and a table of triples then checks that validation accepts only the
 * derived values. The layout tests combine an identity with a home folder and compare the
 * resulting paths, without creating any folder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helper/protocol/ClonePathLayout.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

namespace velmar::protocol {
namespace {

using testing::uuid;

const Uuid cloneID = uuid("0123ABCD-89AB-4DEF-8123-456789ABCDEF");

// The short ID is the first 16 of the 32 hex digits, without dashes and in lower case:
// 0123ABCD-89AB-4DEF becomes 0123abcd89ab4def. The bundle identifier and folder name put a prefix
// before it.
TEST(CloneIdentity, DerivesShortAndBundleIdentifiersFromTheCloneIdentifier) {
    auto identity = CloneIdentity::derivedFrom(cloneID);
    EXPECT_EQ(identity.shortID, "0123abcd89ab4def");
    EXPECT_EQ(identity.bundleIdentifier(), "com.ostry.velma.clone.0123abcd89ab4def");
    EXPECT_EQ(identity.folderName(), "c0123abcd89ab4def");
    EXPECT_EQ(shortIDFor(uuid("0123abcd-89ab-4def-8123-456789abcdef")), "0123abcd89ab4def");
}

struct TripleCase {
    std::string name;
    std::string shortID;
    // None stands for a request that gives no bundle identifier, which is accepted; one that is
    // given has to match.
    std::optional<std::string> bundleIdentifier;
    bool valid;
};

class CloneIdentityValidation : public ::testing::TestWithParam<TripleCase> {};

TEST_P(CloneIdentityValidation, AcceptsOnlyTheDerivedTriple) {
    // The view points into the test parameter, which outlives the call.
    std::optional<std::string_view> bundle;
    if (GetParam().bundleIdentifier) bundle = *GetParam().bundleIdentifier;
    auto identity = CloneIdentity::validated(cloneID, GetParam().shortID, bundle);
    if (GetParam().valid) {
        ASSERT_TRUE(identity.hasValue());
        EXPECT_EQ(*identity, CloneIdentity::derivedFrom(cloneID));
    } else {
        ASSERT_FALSE(identity.hasValue());
        // The failure is the same whichever part of the triple is wrong.
        EXPECT_EQ(identity.error(), (HelperFailure{HelperErrorCode::invalidRequest, "分身技术标识无效。"}));
    }
}

// The wrong values are close to the right ones: one character more or less, a last digit of e
// instead of f, or upper case, so a check of length or prefix alone would not do.
INSTANTIATE_TEST_SUITE_P(
    Protocol, CloneIdentityValidation,
    ::testing::Values(
        TripleCase{"Derived", "0123abcd89ab4def", "com.ostry.velma.clone.0123abcd89ab4def", true},
        TripleCase{"DerivedWithoutBundleIdentifier", "0123abcd89ab4def", std::nullopt, true},
        TripleCase{"UpperCaseShortID", "0123ABCD89AB4DEF", std::nullopt, false},
        TripleCase{"FifteenCharacters", "0123abcd89ab4de", std::nullopt, false},
        TripleCase{"SeventeenCharacters", "0123abcd89ab4def8", std::nullopt, false},
        TripleCase{"AnotherClonesShortID", "0123abcd89ab4dee", std::nullopt, false},
        TripleCase{"BundleOfAnotherClone", "0123abcd89ab4def", "com.ostry.velma.clone.0123abcd89ab4dee", false},
        TripleCase{"BundleInUpperCase", "0123abcd89ab4def", "com.ostry.velma.clone.0123ABCD89AB4DEF", false},
        TripleCase{"BareShortIDAsBundle", "0123abcd89ab4def", "0123abcd89ab4def", false}),
    [](const auto& info) { return info.param.name; });

TEST(ClonePathLayout, PlacesTheCloneAndItsStagingUnderTheHomeFolder) {
    ClonePathLayout layout{"/Users/a", CloneIdentity::derivedFrom(cloneID)};
    const std::string clones = "/Users/a/Library/Application Support/Velmar/Clones";
    EXPECT_EQ(layout.clonesRoot(), clones);
    EXPECT_EQ(layout.cloneDirectory(), clones + "/c0123abcd89ab4def");
    EXPECT_EQ(layout.cloneApplication(), clones + "/c0123abcd89ab4def/Clone.app");
    // By default staging lies inside the clones folder, under .staging, and uses the clone's own
    // folder name.
    EXPECT_EQ(layout.stagingDirectory(), clones + "/.staging/c0123abcd89ab4def");
}

// The override moves only the staging folder; the clone's final place still follows from the home
// folder.
TEST(ClonePathLayout, StagesUnderTheOverrideWhenGiven) {
    ClonePathLayout layout{"/Users/a", CloneIdentity::derivedFrom(cloneID), "/var/tmp/stage"};
    EXPECT_EQ(layout.stagingDirectory(), "/var/tmp/stage/c0123abcd89ab4def");
    EXPECT_EQ(layout.cloneDirectory(), "/Users/a/Library/Application Support/Velmar/Clones/c0123abcd89ab4def");
}

// Passing the default staging root as the override gives equal paths but unequal layouts, so
// comparing layouts is not the same as comparing the paths they produce.
TEST(ClonePathLayout, EqualityCountsTheOverrideEvenWhenItNamesTheDefault) {
    const CloneIdentity identity = CloneIdentity::derivedFrom(cloneID);
    ClonePathLayout plain{"/Users/a", identity};
    ClonePathLayout overridden{"/Users/a", identity, plain.stagingRoot()};
    EXPECT_EQ(plain.stagingDirectory(), overridden.stagingDirectory());
    EXPECT_NE(plain, overridden);
    EXPECT_NE(plain, (ClonePathLayout{"/Users/b", identity}));
    // Built directly and not through validated, which is how a short ID that does not belong to
    // the UUID can get in.
    EXPECT_NE(plain, (ClonePathLayout{"/Users/a", CloneIdentity{cloneID, "0123abcd89ab4dee"}}));
    EXPECT_EQ(plain, (ClonePathLayout{"/Users/a", identity}));
}

}  // namespace
}  // namespace velmar::protocol
