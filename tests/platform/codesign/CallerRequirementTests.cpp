/*
 * Signs a small bundle as one of several callers and asks satisfiesRequirement whether it meets
 * the requirement set on application connections. A CallerCase chooses the identifier, the signer,
 * the entitlements and a possible edit after signing; makeBundle and signBundle turn that into
 * files on disk. The certificates are shared between the rows, while the bundle gets a temporary
 * folder per row, so one row's files do not reach another.
 */
#include <gtest/gtest.h>

#include "helper/service/ClientRequirement.h"
#include "platform/codesign/RequirementCheck.h"
#include "tests/platform/codesign/CodeFixtures.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

// The requirement the daemon sets on connections of the application.
constexpr std::string_view applicationRequirement = helper::clientCodeSigningRequirement;

// The first three load a leaf certificate; adHoc loads none and signs without an identity.
enum class Signer { team, otherTeam, untrustedTeam, adHoc };

struct CallerCase {
    const char* name;
    const char* identifier;
    Signer signer;
    std::map<std::string, std::string> entitlements;
    bool changeResourceAfterSigning;
    bool satisfied;
};

class ApplicationRequirementTest : public ::testing::TestWithParam<CallerCase> {};

TEST_P(ApplicationRequirementTest, OnlyTheTeamsSignedApplicationIsAccepted) {
    const auto& identities = signingIdentities();
    const CallerCase& caller = GetParam();
    TemporaryFolder folder;
    auto bundle = makeBundle(folder.path(), "Velmar.app", caller.identifier);

    // Declared outside the choices because the request points to it: it has to live until
    // signBundle returns. For adHoc it stays empty and the pointer is null.
    std::optional<codesign::SigningIdentity> identity;
    if (caller.signer == Signer::team) identity = identities.load(identities.teamLeaf);
    if (caller.signer == Signer::otherTeam) identity = identities.load(identities.otherTeamLeaf);
    if (caller.signer == Signer::untrustedTeam) identity = identities.load(identities.untrustedTeamLeaf);
    codesign::SigningRequest request;
    request.identity = identity ? &*identity : nullptr;
    request.replaceExisting = true;
    if (!caller.entitlements.empty()) request.entitlements = entitlementsOf(caller.entitlements);
    signBundle(bundle, request);
    // The edit comes after signing, so the seal still holds the hash of the old text; done
    // earlier, the new text would simply be sealed.
    if (caller.changeResourceAfterSigning) writeTextFile(bundle.resource(), "changed\n");

    auto verdict = codesign::satisfiesRequirement(bundle.path, applicationRequirement, identities.anchors());
    EXPECT_EQ(bool(verdict), caller.satisfied) << (verdict ? std::string("satisfied") : verdict.error().message);
}

const std::map<std::string, std::string> kitEntitlements = {
    {"com.apple.developer.team-identifier", "KQ3ZT7MWP5"},
    {"com.apple.application-identifier", "KQ3ZT7MWP5.com.ostry.velmakit"}};

// Each refused row differs from an accepted one in a single field.
// AnotherTeamWithTheTeamsEntitlements passes on its entitlements; the next row changes just the
// ending of one value, from velmakit to velma, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Callers, ApplicationRequirementTest,
    ::testing::Values(
        CallerCase{"KitSignedByTheTeam", "com.ostry.velmakit", Signer::team, {}, false, true},
        CallerCase{"AppSignedByTheTeam", "com.ostry.velma", Signer::team, {}, false, true},
        CallerCase{"AnotherIdentifier", "com.ostry.velmakit.other", Signer::team, {}, false, false},
        CallerCase{"AnotherTeamWithoutEntitlements", "com.ostry.velmakit", Signer::otherTeam, {}, false, false},
        CallerCase{"AnotherTeamWithTheTeamsEntitlements", "com.ostry.velmakit", Signer::otherTeam, kitEntitlements,
                   false, true},
        CallerCase{"EntitlementRouteWithWrongApplicationIdentifier",
                   "com.ostry.velmakit",
                   Signer::otherTeam,
                   {{"com.apple.developer.team-identifier", "KQ3ZT7MWP5"},
                    {"com.apple.application-identifier", "KQ3ZT7MWP5.com.ostry.velma"}},
                   false,
                   false},
        CallerCase{"TeamLeafUnderAnAnchorNotInstalled", "com.ostry.velmakit", Signer::untrustedTeam, {}, false, false},
        CallerCase{"AdHocWithTheTeamsEntitlements", "com.ostry.velmakit", Signer::adHoc, kitEntitlements, false, false},
        CallerCase{"ResourceChangedAfterSigning", "com.ostry.velmakit", Signer::team, {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
