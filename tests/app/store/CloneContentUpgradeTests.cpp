// Upgrading a clone's content through the store with a scripted daemon: the offer, the
// request and its checks, the recovery from the inventory, and choosing the source again.
#include <gtest/gtest.h>

#include "tests/app/store/CloneOperationTestSupport.h"

namespace velmar::app::testing {
namespace {

class CloneContentUpgrading : public CloneOperationFixture {
protected:
    // Repeats the clone's own identity with the target version, so a test can spoil one field and
    // leave the rest matching. The clone must have an application path, which is dereferenced
    // here.
    protocol::UpgradeCloneContentResponse matchingAnswer(const Uuid& operationID) const {
        return {operationID, clone.id, clone.shortID, clone.bundleIdentifier, *clone.applicationPath, "1.2.10", 9};
    }
    // Takes the fixture's manifest and sets the two fields that recovery is tested on. Without an
    // operation identifier the listed clone names no upgrade.
    protocol::InventoryResponse listingWithUpgrade(std::optional<Uuid> operationID, std::string version) const {
        auto listed = manifest();
        listed.lastContentUpgradeOperationID = operationID;
        listed.sourceVersion = std::move(version);
        return listing({listed});
    }
};

TEST_F(CloneContentUpgrading, AnUpgradeIsOfferedOnlyForANewerRegisteredVersion) {
    struct Case {
        std::string cloneVersion;
        std::string applicationVersion;
        bool recordsSourceIdentifier;
        std::optional<std::string> target;
    };
    // Versions compare by number, part by part: "1.9" to "1.10" is an upgrade since 10 > 9, though
    // as text "1.10" sorts first. A trailing blank makes no newer version, a clone without a
    // recorded source identifier still gets its offer, and one without a version gets none.
    const std::vector<Case> cases{
        {"2.0", "2.0 ", true, std::nullopt},  {"2.0", "2.0.1", true, "2.0.1"}, {"1.9", "1.10", true, "1.10"},
        {"1.10", "1.9", true, std::nullopt},  {"1.9", "1.10", false, "1.10"}, {"", "1.10", true, std::nullopt},
    };
    // Put back at the start of each round, so a version or a cleared identifier from one case
    // cannot reach the next.
    const auto original = clone;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.cloneVersion + " -> " + item.applicationVersion);
        clone = original;
        sample.version = item.applicationVersion;
        start([&](PersistedCloneRecord& record) {
            record.version = item.cloneVersion;
            if (!item.recordsSourceIdentifier) record.sourceApplicationBundleIdentifier.reset();
        });
        auto upgrade = store->clones().availableContentUpgrade(clone.id);
        // Folds "no offer" and the offered version into one optional, so a missing offer and a
        // wrong target fail the same comparison.
        EXPECT_EQ(upgrade ? std::optional(upgrade->targetVersion) : std::nullopt, item.target);
    }
}

TEST_F(CloneContentUpgrading, AVerifiedUpgradeSavesTheNewVersionAndSaysSo) {
    start();
    std::optional<protocol::UpgradeCloneContentRequest> sent;
    std::optional<PersistedCloneRecord> savedMeanwhile;
    bool awaitedMeanwhile = false;
    // Looks at the state file while the request is still running. The pending upgrade must already
    // be on disk by then, with the operation's identifier, or a later inventory could not be
    // matched to it.
    client->whileRunning = [&](const Uuid& operationID) {
        savedMeanwhile = saved();
        awaitedMeanwhile = store->clones().isCloneOperationAwaited(operationID);
    };
    client->onUpgrade = [&](const protocol::UpgradeCloneContentRequest& request, Uuid operationID) {
        sent = request;
        return HelperResult<protocol::UpgradeCloneContentResponse>(matchingAnswer(operationID));
    };

    auto upgraded = finished(store->clones().upgradeCloneContent(clone.id));

    ASSERT_TRUE(upgraded);
    const auto operationID = client->operationIDs.at(0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->expectedSourceVersion, "1.2.10");
    EXPECT_EQ(sent->expectedSourceBundleIdentifier, sample.bundleIdentifier);
    EXPECT_EQ(sent->sourcePath, "/Applications/com.example.sample.app");
    EXPECT_FALSE(sent->iconPNGData.empty());
    ASSERT_TRUE(savedMeanwhile && savedMeanwhile->pendingContentUpgrade);
    // Operation, version before and version aimed at: the clone goes from 1.2.9 to 1.2.10. The
    // record keeps both until the answer is verified.
    EXPECT_EQ(*savedMeanwhile->pendingContentUpgrade, (PendingCloneContentUpgrade{operationID, "1.2.9", "1.2.10"}));
    EXPECT_TRUE(awaitedMeanwhile);
    EXPECT_EQ(upgraded->version, "1.2.10");
    EXPECT_EQ(upgraded->installationState, CloneInstallationState::ready);
    EXPECT_EQ(saved().version, "1.2.10");
    EXPECT_FALSE(saved().pendingContentUpgrade);
    EXPECT_EQ(store->toastMessage(), text("clone.upgrade.success"_key, {"Work", "1.2.10"}));
    EXPECT_FALSE(store->clones().isCloneOperationAwaited(operationID));
}

TEST_F(CloneContentUpgrading, ACloneWithoutItsPathIsRefusedBeforeAnythingIsSaved) {
    // Without a path there is nothing to upgrade. The refusal must come before the pending upgrade
    // is written, so the whole saved state is compared, not just the clone.
    start([](PersistedCloneRecord& record) { record.applicationPath.reset(); });
    auto before = savedState();
    auto upgraded = finished(store->clones().upgradeCloneContent(clone.id));
    ASSERT_FALSE(upgraded);
    EXPECT_EQ(failureCode(upgraded.error()), HelperErrorCode::sourceUnavailable);
    EXPECT_EQ(helperFailureOf(upgraded.error())->message, text("helper.error.source_unavailable"_key));
    EXPECT_EQ(savedState(), before);
    EXPECT_TRUE(client->calls.empty());
}

// One way for the upgrade's answer to go wrong, with what the inventory then says and where the
// record must end.
struct RecoveryCase {
    const char* name;
    std::optional<HelperErrorCode> refusal;  // none: an answer with another source version
    std::optional<std::string> listedVersion;  // the inventory's record names the upgrade with it
    bool listedWithoutUpgrade;
    bool stillRunning;
    bool succeeds;
    CloneInstallationState state;
    const char* version;
};

// The fixture already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class CloneUpgradeRecovery : public CloneContentUpgrading, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(CloneUpgradeRecovery, TheRecordFollowsTheInventory) {
    const auto& item = GetParam();
    start();
    // The inventory replies are queued in here because the operation's identifier is not known
    // before the request arrives.
    client->onUpgrade = [&](const protocol::UpgradeCloneContentRequest&,
                            Uuid operationID) -> HelperResult<protocol::UpgradeCloneContentResponse> {
        if (item.listedVersion) client->inventoryReplies.push_back(listingWithUpgrade(operationID, *item.listedVersion));
        if (item.listedWithoutUpgrade) client->inventoryReplies.push_back(listingWithUpgrade(std::nullopt, "1.2.9"));
        // The second list names the operations still running, so this inventory settles nothing
        // and the record must stay updating.
        if (item.stillRunning) client->inventoryReplies.push_back(listing({manifest()}, {operationID}));
        if (item.refusal) return unexpected(daemonFailure(*item.refusal));
        auto answer = matchingAnswer(operationID);
        // The request asked for 1.2.10. An answer that matches in everything but the version is
        // refused as verificationFailed, which is the default when the case names no refusal.
        answer.sourceVersion = "1.2.11";
        return answer;
    };
    auto upgraded = finished(store->clones().upgradeCloneContent(clone.id));
    EXPECT_EQ(bool(upgraded), item.succeeds);
    if (!item.succeeds) {
        EXPECT_EQ(failureCode(upgraded.error()), item.refusal.value_or(HelperErrorCode::verificationFailed));
    }
    EXPECT_EQ(published().installationState, item.state);
    EXPECT_EQ(saved().installationState, item.state);
    EXPECT_EQ(published().version, item.version);
    // The pending upgrade is kept exactly as long as the state is updating; a settled record,
    // upgraded or not, drops it.
    EXPECT_EQ(bool(published().pendingContentUpgrade), item.state == CloneInstallationState::updating);
    // Only the verified answer announces the upgrade.
    EXPECT_FALSE(store->toastMessage());
    EXPECT_FALSE(store->clones().cloneProgress());
}

// The inventory counts as proof only if it names both the operation and the target: 1.2.10 turns a
// lost answer into success, while 1.2.11 leaves the clone ready at 1.2.9. With no inventory reply
// queued the error decides: cloneRunning means nothing was changed, so the clone is ready again,
// but internalFailure leaves the outcome open and the clone updating.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloneUpgradeRecovery,
    ::testing::Values(
        RecoveryCase{"DoneDespiteLostAnswer", HelperErrorCode::internalFailure, "1.2.10", false, false, true,
                     CloneInstallationState::ready, "1.2.10"},
        RecoveryCase{"OtherVersionAnsweredAndListed", std::nullopt, "1.2.11", false, false, false,
                     CloneInstallationState::ready, "1.2.9"},
        RecoveryCase{"ListedWithoutTheUpgrade", HelperErrorCode::internalFailure, std::nullopt, true, false, false,
                     CloneInstallationState::ready, "1.2.9"},
        RecoveryCase{"RunningCloneNoInventory", HelperErrorCode::cloneRunning, std::nullopt, false, false, false,
                     CloneInstallationState::ready, "1.2.9"},
        RecoveryCase{"OtherErrorNoInventory", HelperErrorCode::internalFailure, std::nullopt, false, false, false,
                     CloneInstallationState::updating, "1.2.9"},
        RecoveryCase{"StillRunning", HelperErrorCode::internalFailure, std::nullopt, false, true, false,
                     CloneInstallationState::updating, "1.2.9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneContentUpgrading, ChoosingTheSourceAgainKeepsTheRegisteredIdentifier) {
    start();
    // The identifier differs only in letter case, so it is the same application. The version is
    // taken over, while the registered id and spelling stay, as clones refer to that id.
    auto chosen = applicationRecord("Sample Renamed", "COM.EXAMPLE.SAMPLE");
    chosen.version = "1.3";
    access->answer = std::optional(chosen);
    auto relocated = store->clones().relocateCloneSourceApplication(clone.id);
    ASSERT_TRUE(relocated);
    EXPECT_TRUE(*relocated);
    const auto& registered = store->applications().availableApplications().front();
    EXPECT_EQ(registered.id, sample.id);
    EXPECT_EQ(registered.bundleIdentifier, "com.example.sample");
    EXPECT_EQ(registered.version, "1.3");
    EXPECT_EQ(savedState().applications.front().version, "1.3");
    EXPECT_EQ(store->clones().availableContentUpgrade(clone.id)->targetVersion, "1.3");

    // An empty choice is an ordinary result, false, and not an error.
    access->answer = std::optional<PersistedApplicationRecord>{};
    EXPECT_FALSE(*store->clones().relocateCloneSourceApplication(clone.id));

    // A different application is refused with both identifiers in the error, and the registration
    // keeps the 1.3 from the first choice.
    access->answer = std::optional(applicationRecord("Other", "com.example.other"));
    auto mismatch = store->clones().relocateCloneSourceApplication(clone.id);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(std::get<ApplicationBundleIdentifierMismatch>(mismatch.error()),
              (ApplicationBundleIdentifierMismatch{"com.example.sample", "com.example.other"}));
    EXPECT_EQ(store->applications().availableApplications().front().version, "1.3");
}

}  // namespace
}  // namespace velmar::app::testing
