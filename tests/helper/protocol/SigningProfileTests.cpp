/*
 * Checks how a source bundle identifier selects a signing profile, how that profile is recorded in
 * a manifest, and when a manifest counts as launch-protected. The parts depend on each other:
 * protection compares the recorded identifier and version with those required for the manifest's
 * source, and recordSigningProfile writes that same pair. The protection rule is tried through a
 * table of named cases, each with a manifest of its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helper/protocol/SigningProfiles.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

namespace velmar::protocol {
namespace {

using enum CloneSigningProfile;

TEST(SigningProfileChoice, MatchesTheListedSourcesInAnyLetterCaseAndNothingElse) {
    // Only letter case is forgiven. An added suffix, a missing last letter or a leading space
    // breaks the match, and whatever does not match, the empty identifier included, falls back to
    // `selectiveCompatibility`.
    const std::pair<std::string, CloneSigningProfile> cases[] = {
        {"com.tencent.xinWeChat", completePlainAdHocTree},
        {"COM.TENCENT.XINWECHAT", completePlainAdHocTree},
        {"com.tencent.weworkmac", completePlainAdHocTree},
        {"com.tencent.xinWeChat.helper", selectiveCompatibility},
        {"com.tencent.xinWeCha", selectiveCompatibility},
        {" com.tencent.xinWeChat", selectiveCompatibility},
        {"com.example.Notes", selectiveCompatibility},
        {"", selectiveCompatibility},
    };
    for (const auto& [source, profile] : cases) EXPECT_EQ(cloneSigningProfileForSource(source), profile) << source;
    // Version numbers belong to their own profile: 2 is current for one and 1 for the other, so a
    // number means nothing without the identifier.
    EXPECT_EQ(signingProfileVersion(completePlainAdHocTree), 2);
    EXPECT_EQ(signingProfileVersion(selectiveCompatibility), 1);
}

struct ProtectionCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    std::string name;
    std::string source;
    // In this and the next three fields an empty optional means that the manifest does not record
    // the value.
    std::optional<std::int64_t> launcherVersion;
    std::optional<std::string> payload;
    std::optional<std::string> profileIdentifier;
    std::optional<std::int64_t> profileVersion;
    bool isProtected;
};

class LaunchProtection : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(LaunchProtection, NeedsTheCurrentLauncherAPayloadAndTheRequiredProfile) {
    const auto& p = GetParam();
    // Fields not named here keep their defaults, so the verdict can come only from these five.
    HelperCloneManifest manifest{.sourceBundleIdentifier = p.source,
                                 .payloadExecutableName = p.payload,
                                 .launchGatekeeperVersion = p.launcherVersion,
                                 .signingProfileIdentifier = p.profileIdentifier,
                                 .signingProfileVersion = p.profileVersion};
    EXPECT_EQ(isCloneLaunchProtected(manifest), p.isProtected);
}

// An unrecorded pair is read as selective version 1, which suits an ordinary source but not a
// listed one. Half a pair is refused, even where the half given is right. A complete-tree record
// fails for an ordinary source, because the profile must be the one its source requires.
INSTANTIATE_TEST_SUITE_P(
    Protocol, LaunchProtection,
    ::testing::Values(
        ProtectionCase{"UnrecordedProfileCountsAsSelective", "com.example.Notes", 9, "Notes", {}, {}, true},
        ProtectionCase{"UnrecordedProfileForAListedSource", "com.tencent.XINWECHAT", 9, "W", {}, {}, false},
        ProtectionCase{"RecordedSelective", "com.example.Notes", 9, "Notes", "selectiveCompatibility", 1, true},
        ProtectionCase{"RecordedCompleteTree", "com.tencent.xinWeChat", 9, "W", "completePlainAdHocTree", 2, true},
        ProtectionCase{"SelectiveWithVersion2", "com.example.Notes", 9, "Notes", "selectiveCompatibility", 2, false},
        ProtectionCase{"CompleteTreeWithVersion1", "com.tencent.xinWeChat", 9, "W", "completePlainAdHocTree", 1,
                       false},
        ProtectionCase{"CompleteTreeForAnOrdinarySource", "com.example.Notes", 9, "N", "completePlainAdHocTree", 2,
                       false},
        ProtectionCase{"IdentifierWithoutVersion", "com.example.Notes", 9, "Notes", "selectiveCompatibility", {}, false},
        ProtectionCase{"VersionWithoutIdentifier", "com.example.Notes", 9, "Notes", {}, 1, false},
        ProtectionCase{"OlderLauncher", "com.example.Notes", 1, "Notes", {}, {}, false},
        ProtectionCase{"NoLauncher", "com.example.Notes", {}, "Notes", {}, {}, false},
        ProtectionCase{"NoPayload", "com.example.Notes", 9, {}, {}, {}, false}),
    [](const auto& info) { return info.param.name; });

TEST(SigningProfileRecord, WritersRecordTheProfileOfTheSource) {
    HelperCloneManifest manifest{.sourceBundleIdentifier = "com.tencent.WeWorkMac"};
    recordSigningProfile(manifest);
    EXPECT_EQ(manifest.signingProfileIdentifier, "completePlainAdHocTree");
    EXPECT_EQ(manifest.signingProfileVersion, 2);

    // The manifest still holds the pair from the first call, so this also shows that recording
    // overwrites it. The added `2` takes the identifier off the list.
    manifest.sourceBundleIdentifier = "com.tencent.WeWorkMac2";
    recordSigningProfile(manifest);
    EXPECT_EQ(manifest.signingProfileIdentifier, "selectiveCompatibility");
    EXPECT_EQ(manifest.signingProfileVersion, 1);
}

}  // namespace
}  // namespace velmar::protocol
