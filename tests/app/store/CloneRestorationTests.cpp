// Restoring an unavailable clone through the store with a scripted daemon: the checks
// before anything is saved, the answer's checks, the recovery, and the failure texts.
#include <gtest/gtest.h>

#include "app/model/ErrorTexts.h"
#include "tests/app/store/CloneOperationTestSupport.h"

namespace velmar::app::testing {
namespace {

// Drives the store's restoreClone against a scripted daemon and compares what the store returns,
// publishes and writes to its state file. startUnavailable saves an unavailable clone and starts
// the store on it; a test then queues inventory listings, sets onRestore where a request is
// expected, and awaits the call with finished. The client notes each request by name, so the list
// of calls shows how far a restoration got. Answers are built from the fixture's `clone`, which
// starting the store also changes in place, so the two agree.
class CloneRestoration : public CloneOperationFixture {
protected:
    // `more` runs after the state is set, so a case can replace `unavailable` with another state.
    // Both change the fixture's own `clone`, and later comparisons see the result.
    void startUnavailable(const std::function<void(PersistedCloneRecord&)>& more = {}) {
        start([&](PersistedCloneRecord& record) {
            record.installationState = CloneInstallationState::unavailable;
            if (more) more(record);
        });
    }
    // Echoes the operation identifier and the clone's recorded identity and path, with the
    // source's version 1.2.10 and launcher version 9. Tests change one field of it to see how the
    // store reacts. The clone must have a path, because the optional is dereferenced.
    protocol::RestoreCloneResponse matchingAnswer(const Uuid& operationID) const {
        return {operationID, clone.id, clone.shortID, clone.bundleIdentifier, *clone.applicationPath, "1.2.10", 9};
    }
    void answerWith(std::function<void(protocol::RestoreCloneResponse&)> change) {
        client->onRestore = [this, change](const protocol::RestoreCloneRequest&, Uuid operationID) {
            auto answer = matchingAnswer(operationID);
            if (change) change(answer);
            return HelperResult<protocol::RestoreCloneResponse>(answer);
        };
    }
};

TEST_F(CloneRestoration, AnUnavailableCloneIsRebuiltUnderItsIdentityAndSavedReady) {
    startUnavailable();
    // Serves the single inventory request expected before the rebuild. A second one would find the
    // queue empty, fail and show up in `calls`.
    client->inventoryReplies = {listing({})};
    std::optional<protocol::RestoreCloneRequest> sent;
    std::optional<PersistedCloneRecord> savedMeanwhile;
    bool awaitedMeanwhile = false;
    // Runs inside the scripted request, after its progress updates and before its answer. Reading
    // the state file here shows that the pending restoration is on disk before the daemon replies.
    client->whileRunning = [&](const Uuid& operationID) {
        savedMeanwhile = saved();
        awaitedMeanwhile = store->clones().isCloneOperationAwaited(operationID);
    };
    client->onRestore = [&](const protocol::RestoreCloneRequest& request, Uuid operationID) {
        sent = request;
        auto answer = matchingAnswer(operationID);
        answer.applicationPath += "/";  // the same place written another way
        return HelperResult<protocol::RestoreCloneResponse>(answer);
    };

    auto restored = finished(store->clones().restoreClone(clone.id));

    ASSERT_TRUE(restored);
    const auto operationID = client->operationIDs.at(0);
    // The recording handlers are scripted only after the store is made, so its start-up status
    // check leaves no entry here.
    EXPECT_EQ(client->calls, (std::vector<std::string>{"status", "inventory", "restoreClone"}));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->sourcePath, "/Applications/com.example.sample.app");
    EXPECT_EQ(sent->expectedSourceBundleIdentifier, sample.bundleIdentifier);
    EXPECT_EQ(sent->displayName, "Work");
    EXPECT_TRUE(sent->iconPNGData && !sent->iconPNGData->empty());
    ASSERT_TRUE(savedMeanwhile && savedMeanwhile->pendingRestoration);
    EXPECT_EQ(savedMeanwhile->pendingRestoration->operationID, operationID);
    EXPECT_EQ(savedMeanwhile->installationState, CloneInstallationState::updating);
    EXPECT_TRUE(awaitedMeanwhile);
    EXPECT_FALSE(store->clones().isCloneOperationAwaited(operationID));

    EXPECT_EQ(restored->installationState, CloneInstallationState::ready);
    EXPECT_EQ(restored->version, "1.2.10");
    // The answer's path ended in a slash, yet the recorded spelling is kept: the two are compared
    // as places, not as strings.
    EXPECT_EQ(restored->applicationPath, clone.applicationPath);
    EXPECT_FALSE(restored->pendingRestoration);
    EXPECT_EQ(saved().installationState, CloneInstallationState::ready);
    EXPECT_EQ(store->toastMessage(), text("clone.restore.success"_key));
    EXPECT_FALSE(store->clones().cloneProgress());
}

TEST_F(CloneRestoration, RefusalsBeforeTheRequestChangeNothing) {
    struct Case {
        const char* name;
        // An empty function leaves its part as the fixture made it. `status` changes the daemon's
        // reply, `shape` the clone record and `source` the application record; `calls` tells at
        // which check the restoration has to stop.
        std::function<void(protocol::HelperStatusResponse&)> status;
        std::function<void(PersistedCloneRecord&)> shape;
        std::function<void(PersistedApplicationRecord&)> source;
        std::function<bool(const CloneOperationError&)> expected;
        std::vector<std::string> calls;
    };
    auto isFailure = [](HelperErrorCode code) {
        return [code](const CloneOperationError& error) { return failureCode(error) == code; };
    };
    const std::vector<std::string> checked{"status", "inventory"};
    const auto running = Uuid::random();  // an operation the daemon lists as unfinished
    // The letter-case row changes only the application, so its identifier no longer equals the one
    // in the clone record. The WhatsApp row changes both records, so they still agree and the
    // website recommendation is what refuses the clone.
    const std::vector<Case> cases{
        {"protocol 3", [](auto& s) { s.protocolVersion = 3; }, {}, {},
         isFailure(HelperErrorCode::helperVersionIncompatible), {"status"}},
        {"no capability list", [](auto& s) { s.capabilities.reset(); }, {}, {},
         isFailure(HelperErrorCode::helperVersionIncompatible), {"status"}},
        {"restoration still running", {},
         [running](auto& c) {
             // Replaces the `unavailable` set just before. The listing names the same identifier
             // among its incomplete operations, so the earlier restoration counts as running and a
             // second one is refused.
             c.installationState = CloneInstallationState::updating;
             c.pendingRestoration = PendingCloneRestoration{running};
         },
         {},
         isFailure(HelperErrorCode::invalidRequest), checked},
        {"source identifier in other letter case", {}, {}, [](auto& a) { a.bundleIdentifier = "com.example.SAMPLE"; },
         isFailure(HelperErrorCode::sourceUnavailable), checked},
        {"no clone path", {}, [](auto& c) { c.applicationPath.reset(); }, {}, isFailure(HelperErrorCode::sourceUnavailable),
         checked},
        {"WhatsApp source", {},
         [](auto& c) { c.sourceApplicationBundleIdentifier = "net.WhatsApp.WhatsApp"; },
         [](auto& a) { a.bundleIdentifier = "net.WhatsApp.WhatsApp"; },
         [](const CloneOperationError& error) {
             // get_if gives null for another kind of error, so a wrong refusal fails the
             // expectation instead of throwing.
             const auto* recommended = std::get_if<ApplicationCloneCompatibilityError>(&error);
             return recommended && recommended->websiteCloneRecommended.displayName == "WhatsApp" &&
                    recommended->websiteCloneRecommended.startURLString.starts_with("https://web.whatsapp.com");
         },
         checked},
    };
    // Starting a store changes `clone` in place and a case may change `sample`, so each round
    // begins from these copies.
    const auto originalClone = clone;
    const auto originalSample = sample;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        clone = originalClone;
        sample = originalSample;
        if (item.source) item.source(sample);
        client->calls.clear();
        // Seen only by the restoration's own status check. The store's first check gets a capable
        // status from start, so even the protocol 3 case begins with an installed daemon.
        client->statusReply = capableHelperStatus(build);
        if (item.status) item.status(*client->statusReply);
        // Assigned, not appended: a case refused at the status leaves its listing unused, and the
        // next case must not find two.
        client->inventoryReplies = {listing({}, {running})};
        startUnavailable(item.shape);
        auto before = store->clones().clones();
        auto restored = finished(store->clones().restoreClone(clone.id));
        ASSERT_FALSE(restored);
        EXPECT_TRUE(item.expected(restored.error()));
        EXPECT_EQ(client->calls, item.calls);
        EXPECT_EQ(store->clones().clones(), before);
    }
    // The outdated daemon asks for its installation.
    clone = originalClone;
    sample = originalSample;
    client->statusReply->protocolVersion = 3;
    startUnavailable();
    ASSERT_FALSE(finished(store->clones().restoreClone(clone.id)));
    EXPECT_TRUE(store->helper().isShowingInstallationPrompt());
}

// The record is ready and the inventory lists the clone, so the store returns it after the two
// checks, without a restoreClone request or a toast.
TEST_F(CloneRestoration, AReadyCloneIsAnsweredAsItIs) {
    start();
    client->inventoryReplies = {listing({manifest()})};
    auto restored = finished(store->clones().restoreClone(clone.id));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->installationState, CloneInstallationState::ready);
    EXPECT_EQ(client->calls, (std::vector<std::string>{"status", "inventory"}));
    EXPECT_FALSE(store->toastMessage());
}

TEST_F(CloneRestoration, AFailedSaveBeforeTheRequestSendsNothing) {
    startUnavailable();
    client->inventoryReplies = {listing({})};
    // Set once the store is running, so that the save of the pending restoration is what fails.
    failWrites(true);
    auto restored = finished(store->clones().restoreClone(clone.id));
    ASSERT_FALSE(restored);
    EXPECT_EQ(std::get<StorePersistenceError>(restored.error()), StorePersistenceError::saveFailed);
    // The published clone agrees with the file: a pending state that could not be saved is not
    // left in memory.
    EXPECT_EQ(published().installationState, CloneInstallationState::unavailable);
    EXPECT_FALSE(published().pendingRestoration);
    EXPECT_TRUE(store->persistenceErrorMessage());
    EXPECT_EQ(client->calls, (std::vector<std::string>{"status", "inventory"}));
}

// After a failed or unverified answer: the recovery's inventory leaves a restoration the
// daemon still runs pending; otherwise the clone is unavailable again.
struct RecoveryCase {
    const char* name;
    std::optional<HelperErrorCode> refusal;  // none: an answer with an old launcher
    // Whether a listing is queued for the recovery; without one its inventory request fails.
    // `stillRunning` matters only when this is true.
    bool inventoryAnswers;
    bool stillRunning;
    CloneInstallationState state;
};

class CloneRestorationRecovery : public CloneRestoration, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(CloneRestorationRecovery, TheRecordIsSettledOrLeftPending) {
    const auto& item = GetParam();
    startUnavailable();
    client->inventoryReplies = {listing({})};
    // The recovery's listing is queued from here because the operation identifier is known only
    // once the request arrives. The first listing has been taken by then, so this one goes to the
    // recovery.
    client->onRestore = [&](const protocol::RestoreCloneRequest&,
                            Uuid operationID) -> HelperResult<protocol::RestoreCloneResponse> {
        if (item.inventoryAnswers)
            client->inventoryReplies.push_back(listing({}, item.stillRunning ? std::vector{operationID}
                                                                             : std::vector<Uuid>{}));
        if (item.refusal) return unexpected(daemonFailure(*item.refusal));
        auto answer = matchingAnswer(operationID);
        // Only the launcher version differs from a matching answer, 8 instead of 9, and that is
        // enough to fail the verification.
        answer.launchGatekeeperVersion = 8;
        return answer;
    };
    auto restored = finished(store->clones().restoreClone(clone.id));
    ASSERT_FALSE(restored);
    // The first error is the one reported, even if the recovery fails too: RefusedNoInventory ends
    // in internalFailure, not in a connection error.
    EXPECT_EQ(failureCode(restored.error()), item.refusal.value_or(HelperErrorCode::verificationFailed));
    EXPECT_EQ(published().installationState, item.state);
    EXPECT_EQ(saved().installationState, item.state);
    EXPECT_EQ(bool(published().pendingRestoration), item.state == CloneInstallationState::updating);
    // The rejected answer named 1.2.10, but its version does not reach the record.
    EXPECT_EQ(published().version, "1.2.9");
    EXPECT_FALSE(store->clones().cloneProgress());
    EXPECT_TRUE(store->helper().helperErrorMessage());
}

// The case name ends the test's name, as in
// Cases/CloneRestorationRecovery.TheRecordIsSettledOrLeftPending/OldLauncher, so it must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloneRestorationRecovery,
    ::testing::Values(
        RecoveryCase{"OldLauncher", std::nullopt, true, false, CloneInstallationState::unavailable},
        RecoveryCase{"RefusedNoInventory", HelperErrorCode::internalFailure, false, false,
                     CloneInstallationState::unavailable},
        RecoveryCase{"StillRunning", HelperErrorCode::internalFailure, true, true, CloneInstallationState::updating}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneRestoration, FailureTexts) {
    start();
    struct Case {
        const char* name;
        CloneOperationError error;
        // No value means that the store gives no message for this error.
        std::optional<std::string> text;
    };
    HelperFailure withDetail{HelperErrorCode::signingFailed, "x", "  the signing tool stopped \n", {}};
    const std::vector<Case> cases{
        {"invalid owner", HelperClientError(HelperConnectionError::invalidOwner), std::nullopt},
        {"outdated daemon", HelperClientError(daemonFailure(HelperErrorCode::helperVersionIncompatible)), std::nullopt},
        {"source missing", HelperClientError(daemonFailure(HelperErrorCode::sourceUnavailable)),
         text("clone.upgrade.source_missing"_key)},
        {"other daemon failure", HelperClientError(withDetail),
         localizedMessageWithDetail(withDetail, AppLanguage::english, shippedLocalization())},
        {"interrupted", HelperClientError(HelperConnectionError::connectionInterrupted),
         text("clone.restore.failed"_key)},
        {"save failed", StorePersistenceError::saveFailed, text("clone.restore.failed"_key)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(store->clones().restoreFailureMessage(item.error), item.text);
    }
}

}  // namespace
}  // namespace velmar::app::testing
