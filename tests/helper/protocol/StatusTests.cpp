/*
 * Checks the status reply for protocol versions 2, 3 and 4: its contents, the failure given when
 * the installation check reports a fault, the encoded replies that are kept, and what a reader
 * requires. The expected lists are built here as wire names, each version's operations from those
 * of the one before. The installation check is passed in as a callable, so a test decides its
 * outcome. assembleStatusResponse is tested first against the lists and then serves as the
 * reference for the kept replies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/StatusMessages.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

namespace velmar::protocol {
namespace {

using testing::decodeText;
using testing::wireText;

// A check that succeeds: an empty Expected<void> means no fault was found.
Expected<void, HelperInstallationIntegrityError> installed() { return {}; }

// Turns enum values into their wire names and keeps their order, so the vector comparisons also
// check order and a mismatch prints readable text.
std::vector<std::string> names(const auto& values) {
    std::vector<std::string> out;
    for (auto value : values) out.emplace_back(wireName(value));
    return out;
}

// Every capability but the named ones, in declaration order.
std::vector<std::string> capabilitiesExcept(const std::set<std::string>& withheld) {
    std::vector<std::string> out;
    // A new capability is expected in every version until it is withheld by name. A withheld name
    // that matches no capability changes nothing here, but the fixed counts further down would
    // then not add up.
    for (auto capability : allCases<HelperCapability>())
        if (!withheld.contains(std::string(wireName(capability)))) out.emplace_back(wireName(capability));
    return out;
}

// The order counts, since the reply's list is compared element by element.
const std::vector<std::string> version2Operations = {
    "status",           "preflightClone", "createClone",   "editClone",       "upgradeCloneContent",
    "upgradeCloneLaunchProtection",       "launchClone",   "terminateClone",  "inspectCloneDeletion",
    "executeCloneDeletion",               "deleteClone",   "inventory",       "cancelOperation",
    "uninstallHelper"};

// Added as a block after the version 2 operations, which takes the count from 14 to 18.
const std::vector<std::string> uninstallOperations = {
    "inspectApplicationUninstall", "inspectUserSelectedApplicationUninstall", "terminateApplicationForUninstall",
    "executeApplicationUninstall"};

// Version 2 withholds this whole set, while version 3 withholds just one of its names.
const std::set<std::string> uninstallCapabilities = {
    "applicationUninstallPlanning",
    "concurrentApplicationUninstallSizing",
    "applicationUninstallTimeBoundedSizing",
    "applicationUninstallPrivacyAccessGuidance",
    "applicationUninstallDeclaredNameDataDiscovery",
    "applicationUninstallExpandedUserDataDiscovery",
    "applicationUninstallReadableTrashDelivery",
    "userSelectedApplicationUninstallPlanning",
    "applicationUninstallGracefulTermination",
    "wrappedApplicationUninstallPlanning"};

struct VersionCase {
    std::int64_t version;
    std::vector<std::string> operations;
    std::vector<std::string> capabilities;
};

std::vector<VersionCase> versionCases() {
    std::vector<std::string> version3Operations = version2Operations;
    version3Operations.insert(version3Operations.end(), uninstallOperations.begin(), uninstallOperations.end());
    std::vector<std::string> version4Operations = version3Operations;
    // Index 3 is the place right after `createClone` and before `editClone`; adding the name at
    // the end would fail the ordered comparison.
    version4Operations.insert(version4Operations.begin() + 3, "restoreClone");

    // Ten uninstall capabilities and the two added below make twelve withheld in version 2.
    // Version 3 withholds three and version 4 one, and that one is withheld in all three versions.
    std::set<std::string> version2Withheld = uninstallCapabilities;
    version2Withheld.insert({"transactionalCloneRestoration", "executableBundleSigningClassification"});
    return {
        {2, version2Operations, capabilitiesExcept(version2Withheld)},
        {3, version3Operations,
         capabilitiesExcept({"transactionalCloneRestoration", "applicationUninstallReadableTrashDelivery",
                             "executableBundleSigningClassification"})},
        {4, version4Operations, capabilitiesExcept({"applicationUninstallReadableTrashDelivery"})},
    };
}

class StatusAssembly : public ::testing::TestWithParam<VersionCase> {};

TEST_P(StatusAssembly, ListsTheOperationsAndCapabilitiesOfTheVersion) {
    auto status = assembleStatusResponse(GetParam().version, installed, 1234);
    ASSERT_TRUE(status.hasValue());
    EXPECT_EQ(status->version, "1.0.0");
    EXPECT_EQ(status->buildNumber, 1234);
    EXPECT_EQ(status->protocolVersion, GetParam().version);
    EXPECT_EQ(status->state, HelperServiceState::ready);
    // Both lists are optional, so they must be known to be set before they are dereferenced.
    ASSERT_TRUE(status->supportedOperations && status->capabilities);
    EXPECT_EQ(names(*status->supportedOperations), GetParam().operations);
    EXPECT_EQ(names(*status->capabilities), GetParam().capabilities);
}

// Names the instances after their version, for example `Version3`.
INSTANTIATE_TEST_SUITE_P(Protocol, StatusAssembly, ::testing::ValuesIn(versionCases()),
                         [](const auto& info) { return "Version" + std::to_string(info.param.version); });

TEST(StatusAssembly, CountsAtEachVersionMatchTheAdvertisedFigures) {
    // Each row holds version, operations and capabilities. The capability figures agree with 55 in
    // all: less 12 withheld is 43, less 3 is 52 and less 1 is 54. Adding an operation or
    // capability means changing these numbers as well as the lists.
    const std::tuple<std::int64_t, std::size_t, std::size_t> expected[] = {{2, 14, 43}, {3, 18, 52}, {4, 19, 54}};
    for (const auto& [version, operations, capabilities] : expected) {
        auto status = assembleStatusResponse(version, installed, std::nullopt);
        EXPECT_EQ(status->supportedOperations->size(), operations);
        EXPECT_EQ(status->capabilities->size(), capabilities);
    }
}

TEST(StatusAssembly, LeavesOutAMissingBuildNumber) {
    auto status = assembleStatusResponse(4, installed, std::nullopt);
    ASSERT_TRUE(status.hasValue());
    // Looks for the bare name, so a member written as null would fail too.
    EXPECT_EQ(wireText(*status).find("buildNumber"), std::string::npos);
}

TEST(StatusAssembly, AnIncompleteInstallationFailsWithADiagnosticNamingTheCase) {
    const std::pair<HelperInstallationIntegrityError, std::string> cases[] = {
        {HelperInstallationIntegrityError::incompleteInstallation, "incomplete-installation"},
        {HelperInstallationIntegrityError::gatekeeperMissing, "gatekeeper-missing"},
        {HelperInstallationIntegrityError::resourceBundleMissing, "resource-bundle-missing"},
    };
    for (const auto& [error, code] : cases) {
        // The lambda keeps its own copy of the error and reports it as the check's result. The
        // build number does not show up in the outcome, because a failure carries no status.
        auto status = assembleStatusResponse(
            4, [error] { return Expected<void, HelperInstallationIntegrityError>(unexpected(error)); }, 7);
        ASSERT_FALSE(status.hasValue());
        // The whole failure is compared, so path, exit code and system code must stay unset; just
        // the diagnostic code changes from case to case.
        EXPECT_EQ(status.error(),
                  (HelperFailure{HelperErrorCode::helperVersionIncompatible, "本地组件安装不完整。", std::nullopt,
                                 FailureDiagnostic{.code = code, .stage = "status", .stageSource = "helper"}}));
    }
}

// The encoded replies are kept per version, but the installation is checked on every call:
// a damage after a cached reply is still reported.
TEST(EncodedStatusReplies, MatchTheAssembledReplyOfEachVersionAndCheckTheInstallationEveryTime) {
    EncodedStatusReplies replies(1234);
    bool intact = true;
    // Captures the flag by reference, so the same check changes its answer when the test flips
    // `intact`.
    auto check = [&intact]() -> Expected<void, HelperInstallationIntegrityError> {
        if (intact) return {};
        return unexpected(HelperInstallationIntegrityError::gatekeeperMissing);
    };
    // Versions 2 and 4 come up twice, so their second replies are asked for after one has already
    // been made and must still equal a newly assembled status.
    for (std::int64_t version : {2, 3, 4, 2, 4}) {
        auto reply = replies.reply(version, check);
        ASSERT_TRUE(reply.hasValue());
        auto decoded = decodeLimitedJSON<HelperStatusResponse>(*reply);
        ASSERT_TRUE(decoded.hasValue());
        EXPECT_EQ(*decoded, *assembleStatusResponse(version, installed, 1234));
    }
    // Version 4 has been answered twice by now; a reply handed out without running the check would
    // succeed here.
    intact = false;
    auto refused = replies.reply(4, check);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error(), assembleStatusResponse(4, check, 1234).error());
    // The failure is not kept: once the check passes again, so does the reply.
    intact = true;
    EXPECT_TRUE(replies.reply(4, check).hasValue());
}

// The kept envelope is what the writer gives for the success envelope of each version and
// identifier, not only for the identifier it was made with.
TEST(EncodedStatusReplies, SuccessEnvelopeIsTheWritersEnvelopeForEveryIdentifier) {
    EncodedStatusReplies replies(1234);
    // The identifiers range from the default value to one made almost wholly of F digits, with one
    // parsed from lower-case text and a random one, so digits left over from another identifier
    // would show.
    const Uuid identifiers[] = {Uuid{}, *Uuid::parse("FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"),
                                *Uuid::parse("6f9619ff-8b86-4d01-b42d-00cf4fc964ff"), Uuid::random()};
    for (std::int64_t version : {2, 3, 4}) {
        for (const Uuid& identifier : identifiers) {
            auto envelope = replies.successEnvelope(version, identifier, installed);
            ASSERT_TRUE(envelope.hasValue());
            // Builds the expected bytes the long way, by wrapping the plain reply in a success
            // envelope and encoding that. The operation identifier is random on each pass, yet the
            // bytes must match, so it has no part in the response.
            auto written = encodeLimitedJSON(
                HelperResponseEnvelope::success({version, identifier, Uuid::random(), HelperOperation::status, {}},
                                                *replies.reply(version, installed)));
            EXPECT_EQ(*envelope, *written) << version << " " << identifier.text();
        }
    }
    // Envelopes for version 4 were handed out in the loop above, so this shows that the check also
    // guards this path.
    auto refused = replies.successEnvelope(
        4, Uuid::random(),
        [] { return Expected<void, HelperInstallationIntegrityError>(unexpected(HelperInstallationIntegrityError::incompleteInstallation)); });
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().diagnostic->code, "incomplete-installation");
}

TEST(StatusReading, OnlyVersionProtocolVersionAndStateAreRequired) {
    auto status = decodeText<HelperStatusResponse>(R"({"version":"1.0.0","protocolVersion":3,"state":"incompatible"})");
    ASSERT_TRUE(status.hasValue());
    // The two lists are left out of the initializer and so stay unset, as does the build number:
    // missing members are read as unset, not as empty lists.
    EXPECT_EQ(*status, (HelperStatusResponse{"1.0.0", std::nullopt, 3, HelperServiceState::incompatible}));
    EXPECT_FALSE(decodeText<HelperStatusResponse>(R"({"version":"1.0.0","protocolVersion":3})").hasValue());
    // State names are matched with their letter case, unlike the source identifiers of the signing
    // profiles, so `Ready` is not read as `ready`.
    EXPECT_FALSE(
        decodeText<HelperStatusResponse>(R"({"version":"1.0.0","protocolVersion":3,"state":"Ready"})").hasValue());
}

}  // namespace
}  // namespace velmar::protocol
