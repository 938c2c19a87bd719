// Creating a clone through the store over a scripted daemon client: the records and the
// state file through creating and ready, the failure classes, retries, cancellation, the
// analytics of a creation and the daemon's preflight of a source.
#include <gtest/gtest.h>

#include <QSettings>
#include <qcoro/qcorotimer.h>
#include <regex>

#include "tests/app/store/CreationHelperClient.h"
#include "tests/app/store/ListModelWatch.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperProgressStage;
using protocol::HelperProgressUpdate;

// Serves both as the build the store requires and as the build the daemon reports, so the daemon
// counts as ready.
constexpr std::int64_t build = 7;

// Reports itself as enabled and keeps events in the order tracked, so tests can count them as well
// as read them.
struct RecordingAnalytics final : AnalyticsClient {
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return true; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
    // Picks out the events of one type, in order, as copies. The copies stay valid if the store
    // tracks more events later.
    template <class Event>
    std::vector<Event> all() const {
        std::vector<Event> found;
        for (const auto& event : events)
            if (const auto* match = std::get_if<Event>(&event)) found.push_back(*match);
        return found;
    }
};

// Drives a task to its end from a plain test body. The scripted replies capture locals of the test
// by reference, which works because the test does not go on before the task is finished.
template <class T>
T finished(QCoro::Task<T> task) {
    return awaitWithin(std::move(task));
}

// The last two fields stay empty, so the failure carries no diagnostic from the daemon; the test
// of the last observed stage depends on that.
HelperFailure daemonFailure(HelperErrorCode code) { return {code, "refused", std::nullopt, std::nullopt}; }

// A coroutine, so the error is taken by value and lives in its frame; a reference could dangle by
// the time the body runs.
CreationHelperClient::Reply failWith(HelperClientError error) { co_return unexpected(std::move(error)); }

// A registered application with a workspace entry, a second workspace, a ready daemon.
class CloneCreationTest : public ::testing::Test, public StoreFixture {
public:
    PersistedApplicationRecord sample = applicationRecord("Sample", "com.example.sample");
    Uuid main = Uuid::random(), spare = Uuid::random();
    std::shared_ptr<CreationHelperClient> client = std::make_shared<CreationHelperClient>();
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    QTemporaryDir settingsFolder;
    // Declared last and so destroyed first, while the client, the analytics and the settings
    // folder it was given still exist.
    std::unique_ptr<VelmarStore> store;

    void SetUp() override {
        // Must be set before makeStore(), which builds the services. The settings go to a file in
        // a temporary folder, so an agreement accepted in one test is not found by another.
        moreServices = [this](StoreServices& services) {
            services.requiredHelperBuild = build;
            services.helperClient = client;
            services.analyticsClient = analytics;
            services.userDefaults =
                std::make_shared<QSettings>(settingsFolder.filePath("defaults.ini"), QSettings::IniFormat);
        };
        // Written before the store is made, so the store starts with the registered application
        // and both workspaces.
        writeState(initialState());
        // The store starts on the daemon's status alone; then the scripted daemon answers.
        client->answer<HelperOperation::status>(capableHelperStatus(build));
        store = makeStore();
        client->answerOperations();
        store->setAppLanguage(AppLanguage::english);
        // Every test here needs an installed daemon, so a setup without one stops at once instead
        // of failing later in a less clear way.
        ASSERT_TRUE(store->helper().helperStatus().isInstalled());
    }

    // "Main" holds the application's own entry and no clone. Tests that expect one entry in it
    // after a failed creation are counting this one.
    PersistedStateV5 initialState() const {
        PersistedStateV5 state;
        state.applications = {sample};
        state.workspaces = {{main, "Main", WorkspaceAccent::indigo, {applicationEntryRecord(sample.id)}},
                            {spare, "Spare", WorkspaceAccent::cyan, {}}};
        return state;
    }

    // The default name has blanks and a line break around it, so a creation that uses it also
    // passes through the trimming of the name.
    CloneDraft draft(std::string name = "  Sample Work \n") const {
        CloneDraft draft;
        draft.sourceApplicationID = sample.id;
        draft.displayName = std::move(name);
        draft.workspaceID = main;
        return draft;
    }

    // Accepts the agreement first, since createClone() refuses without it. Tests about the
    // agreement itself, or about the diagnostics, call the store directly instead.
    Expected<CloneProfile, CloneCreationError> create(CloneDraft draft) {
        EXPECT_TRUE(store->clones().cloneAgreementConsentStore().accept(AppLanguage::english, Timestamp::now()));
        return finished(store->clones().createClone(std::move(draft), AnalyticsSource::cloneLibrary));
    }

    // Reads the state file and not the store's lists, so a test can tell what was saved from what
    // is merely shown.
    std::vector<CloneInstallationState> savedStates() const {
        std::vector<CloneInstallationState> states;
        for (const auto& clone : savedState().clones) states.push_back(clone.installationState);
        return states;
    }

    // Counts only entries for clones, leaving out the application's. The workspace must exist, as
    // the lookup is dereferenced unchecked.
    std::size_t cloneEntries(const Uuid& workspaceID) const {
        auto workspace = store->workspaces().workspace(workspaceID);
        return std::ranges::count(workspace->entries, WorkspaceEntryKind::clone, &WorkspaceEntry::kind);
    }
};

TEST_F(CloneCreationTest, RecordsTheCloneAsCreatingThenReadyWithItsEntry) {
    std::vector<CloneInstallationState> duringRequest, savedDuringRequest;
    bool inFlight = false;
    std::optional<HelperProgressUpdate> publishedDuringRequest;
    // Runs in place of the daemon, so what it sees is the store's state in the middle of a
    // request. The creating record must be both listed and saved by then: if the program ended
    // here, the next start would still know of the clone.
    client->creation = [&](const protocol::CreateCloneRequest& request, const HelperProgressHandler& progress,
                           CancellationToken) -> CreationHelperClient::Reply {
        for (const auto& clone : store->clones().clones()) duringRequest.push_back(clone.installationState);
        savedDuringRequest = savedStates();
        inFlight = store->clones().isCloneCreationInFlight(request.cloneID);
        progress({Uuid::random(), HelperProgressStage::copying, 0.4});
        // Gives the event loop time to publish the progress before it is read back.
        co_await QCoro::sleepFor(5ms);
        publishedDuringRequest = store->clones().cloneProgress();
        co_return CreationHelperClient::madeAsAsked(request);
    };
    auto created = create(draft());
    ASSERT_TRUE(created);

    EXPECT_EQ(duringRequest, std::vector{CloneInstallationState::creating});
    EXPECT_EQ(savedDuringRequest, std::vector{CloneInstallationState::creating});
    EXPECT_TRUE(inFlight);
    ASSERT_TRUE(publishedDuringRequest);
    EXPECT_EQ(publishedDuringRequest->stage, HelperProgressStage::copying);

    // The request carries the trimmed name and an identity derived from the clone's id.
    ASSERT_EQ(client->creations.size(), 1u);
    const auto& request = client->creations.front();
    EXPECT_EQ(request.displayName, "Sample Work");
    EXPECT_TRUE(std::regex_match(request.shortID, std::regex("[0-9a-f]{16}")));
    // The short identifier follows from the clone's id and is not chosen separately, so either
    // side can compute it again and check it.
    EXPECT_EQ(request.shortID, protocol::shortIDFor(request.cloneID));
    EXPECT_EQ(request.sourcePath, "/Applications/com.example.sample.app");
    EXPECT_EQ(request.expectedBundleIdentifier, sample.bundleIdentifier);

    ASSERT_EQ(store->clones().clones().size(), 1u);
    const auto& clone = store->clones().clones().front();
    // The returned profile and the listed one must be equal, so a caller may go on with the result
    // without looking the clone up again.
    EXPECT_EQ(clone, *created);
    EXPECT_EQ(clone.id, request.cloneID);
    EXPECT_EQ(clone.bundleIdentifier, "com.ostry.velma.clone." + request.shortID);
    EXPECT_EQ(clone.installationState, CloneInstallationState::ready);
    EXPECT_EQ(clone.applicationPath, CreationHelperClient::applicationPathOf(request));
    EXPECT_EQ(clone.name, "Sample Work");
    EXPECT_EQ(clone.sourceApplicationID, sample.id);
    EXPECT_EQ(clone.iconMode, CloneIconMode::badge);
    EXPECT_TRUE(clone.badge);
    EXPECT_EQ(savedStates(), std::vector{CloneInstallationState::ready});
    EXPECT_EQ(savedState().clones.front().applicationPath, clone.applicationPath);
    EXPECT_EQ(cloneEntries(main), 1u);
    // The clone's entry is added behind the application's, and only once the clone is ready.
    EXPECT_EQ(store->workspaces().workspace(main)->entries.back().referenceID, clone.id);
    EXPECT_FALSE(store->clones().cloneProgress());
    EXPECT_EQ(store->highlightedCloneID(), clone.id);
    EXPECT_FALSE(store->clones().isCloneCreationInFlight(clone.id));

    // One start and one success, with the versions known at the start.
    auto started = analytics->all<AnalyticsCloneCreationStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().source, AnalyticsSource::cloneLibrary);
    EXPECT_EQ(started.front().sourceApplication->bundleIdentifier, sample.bundleIdentifier);
    // The start is tracked before the daemon has looked at the source, so it carries the
    // registered version, 1.0; the success event below carries the 2.0 found by the preflight.
    EXPECT_EQ(started.front().diagnostic->sourceVersion, "1.0");
    EXPECT_EQ(started.front().diagnostic->helperBuild, build);
    EXPECT_EQ(started.front().diagnostic->helperVersionSource, "last-status");
    EXPECT_EQ(started.front().diagnostic->requiredHelperBuild, build);
    auto succeeded = analytics->all<AnalyticsCloneCreationSucceeded>();
    ASSERT_EQ(succeeded.size(), 1u);
    // The shared attempt identifier is what ties the outcome to its start.
    EXPECT_EQ(succeeded.front().diagnostic->attemptID, started.front().diagnostic->attemptID);
    EXPECT_EQ(succeeded.front().diagnostic->sourceVersion, "2.0");  // the daemon's preflight
}

TEST_F(CloneCreationTest, ACreationInsertsItsRowThenChangesOnlyThatRow) {
    // Created before the creation starts, so it sees the row inserted as well as the later
    // changes.
    StoreListWatch watch(*store);
    std::optional<Announcements> duringRequest;
    int insertedBeforeRequest = 0;
    bool followedDuringRequest = false;
    client->creation = [&](const protocol::CreateCloneRequest& request, const HelperProgressHandler& progress,
                           CancellationToken) -> CreationHelperClient::Reply {
        // Read before clearing: the insertion is counted by itself, and what is counted afterwards
        // comes from progress alone.
        insertedBeforeRequest = watch.cloneRows.inserted;
        watch.cloneRows.clear();
        // The pause after each report lets it be published by itself. Two fractions must then give
        // two changes of row 0, which is the {0, 0} expected below.
        for (double fraction : {0.25, 0.5}) {
            progress({Uuid::random(), HelperProgressStage::copying, fraction});
            co_await QCoro::sleepFor(5ms);
        }
        // A copy, because the ready record will change the same counters once this reply returns.
        duringRequest = watch.cloneRows;
        followedDuringRequest = bool(watch.followsTheStore());
        co_return CreationHelperClient::madeAsAsked(request);
    };

    ASSERT_TRUE(create(draft()));

    // The creating record was one inserted row; each progress value changed that row.
    EXPECT_EQ(insertedBeforeRequest, 1);
    ASSERT_TRUE(duringRequest);
    EXPECT_EQ(duringRequest->changedRows, (std::vector<int>{0, 0}));
    EXPECT_EQ(duringRequest->inserted + duringRequest->removed + duringRequest->resets, 0);
    EXPECT_TRUE(followedDuringRequest);
    // The ready record and the progress taken down change the same row, and nothing resets.
    EXPECT_FALSE(watch.cloneRows.changedRows.empty());
    for (int row : watch.cloneRows.changedRows) EXPECT_EQ(row, 0);
    // Replacing the creating record by the ready one must not remove and insert a row or reset the
    // model, as a view would then lose its selection and position.
    EXPECT_EQ(watch.cloneRows.inserted + watch.cloneRows.removed + watch.cloneRows.resets, 0);
    EXPECT_EQ(watch.clones->row(0).clone.installationState, CloneInstallationState::ready);
    EXPECT_FALSE(watch.clones->row(0).progress);
    EXPECT_TRUE(watch.followsTheStore());
}

// The change gets both the draft and the saved state, because some refusals depend on what is
// registered and not on what was entered.
struct DraftCase {
    std::string name;
    std::function<void(CloneDraft&, PersistedStateV5&)> change;
    CloneCreationError expected;
};

// The fixture is already a test class, so only the parameter interface is added to it.
class RefusedDraft : public CloneCreationTest, public ::testing::WithParamInterface<DraftCase> {};

// Drafts refused before the daemon is asked: nothing recorded, nothing asked, no daemon
// error shown.
TEST_P(RefusedDraft, RecordsNothingAndAsksNothing) {
    auto state = initialState();
    auto changed = draft();
    GetParam().change(changed, state);
    // The store loaded the unchanged state in SetUp(), so the altered one has to be written and
    // then loaded again.
    writeState(state);
    store->loadPersistentState();
    auto diagnostics = CloneCreationDiagnostics::start(build);
    // Called below createClone(), so neither the agreement nor its events play a part and the
    // error comes from the check of the draft alone.
    auto created = finished(store->clones().performCloneCreation(changed, 3, diagnostics));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), GetParam().expected);
    EXPECT_TRUE(store->clones().clones().empty());
    EXPECT_EQ(client->inventoryCalls, 0);
    EXPECT_FALSE(store->helper().helperErrorMessage());
}

// A name of nothing but blanks is empty once trimmed, and counts as incomplete just as a missing
// source does. An identifier that is given but unknown gets its own error. The last case leaves
// the draft alone and changes the registered bundle identifier, so the source is found and then
// refused for what it is.
INSTANTIATE_TEST_SUITE_P(
    CloneCreation, RefusedDraft,
    ::testing::Values(
        DraftCase{"BlankName", [](CloneDraft& draft, auto&) { draft.displayName = " \n\t"; }, CloneDraftError::incomplete},
        DraftCase{"NoSource", [](CloneDraft& draft, auto&) { draft.sourceApplicationID.reset(); },
                  CloneDraftError::incomplete},
        DraftCase{"UnregisteredSource", [](CloneDraft& draft, auto&) { draft.sourceApplicationID = Uuid::random(); },
                  CloneDraftError::sourceApplicationNotFound},
        DraftCase{"MissingWorkspace", [](CloneDraft& draft, auto&) { draft.workspaceID = Uuid::random(); },
                  CloneDraftError::workspaceNotFound},
        DraftCase{"WebsiteOnlyApplication",
                  [](CloneDraft&, PersistedStateV5& state) { state.applications.front().bundleIdentifier = "net.WhatsApp.WhatsApp"; },
                  ApplicationCloneCompatibilityError{{"WhatsApp", "https://web.whatsapp.com/"}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(CloneCreationTest, AFailingFirstInventoryChangesNothing) {
    // The inventory is the first thing a creation asks for. If it cannot be had, the creation ends
    // before a record is made, so there is nothing to undo.
    client->inventoryReply = [] {
        return HelperResult<protocol::InventoryResponse>(unexpected(HelperClientError(HelperConnectionError::connectionInterrupted)));
    };
    auto created = create(draft());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), CloneCreationError(HelperClientError(HelperConnectionError::connectionInterrupted)));
    EXPECT_TRUE(store->clones().clones().empty());
    // The error goes to the caller only; the daemon's general error message stays unset.
    EXPECT_FALSE(store->helper().helperErrorMessage());
    EXPECT_TRUE(client->creations.empty());
}

TEST_F(CloneCreationTest, AFailedFirstSaveAsksTheDaemonNothing) {
    // Set before the creation, so the very first save, that of the creating record, is the one
    // that fails.
    failWrites(true);
    auto created = create(draft());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), CloneCreationError(StorePersistenceError::saveFailed));
    // The record that could not be saved must leave the list too, or the store would show a clone
    // that neither the file nor the daemon knows.
    EXPECT_TRUE(store->clones().clones().empty());
    EXPECT_TRUE(store->persistenceErrorMessage());
    // The order matters: record first, daemon second. A clone made without a saved record would
    // have nothing pointing to it after a restart.
    EXPECT_TRUE(client->creations.empty());
    auto failed = analytics->all<AnalyticsCloneCreationFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().reason, AnalyticsFailureReason::persistenceFailed);
    EXPECT_EQ(failed.front().diagnostic->failure->code, "persistence-failed");
    EXPECT_EQ(failed.front().diagnostic->failure->stage, "saving");
}

// One failure, at the preflight or at the creation request, and whether the daemon might still
// hold a clone after it.
struct FailureCase {
    std::string name;
    bool preflightFails;
    HelperClientError error;      // of the preflight or of the creation request
    bool stillCreating;           // the record stays for the inventory to settle
};

class FailedCreation : public CloneCreationTest, public ::testing::WithParamInterface<FailureCase> {};

// A failure that leaves no clone takes the record out; one after which the daemon may hold
// the clone asks for its inventory and keeps the record creating until that settles it.
TEST_P(FailedCreation, SettlesTheRecordByWhatTheDaemonMayHold) {
    // The replies below capture this reference, which stays valid because the parameter outlives
    // the test body.
    const auto& failure = GetParam();
    if (failure.preflightFails)
        client->preflightReply = [&](const auto&) { return HelperResult<protocol::PreflightCloneResponse>(unexpected(failure.error)); };
    else
        client->creation = [&](const auto&, const auto&, CancellationToken) { return failWith(failure.error); };
    auto created = create(draft());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), CloneCreationError(failure.error));
    EXPECT_FALSE(store->clones().cloneProgress());
    // Only the application's entry is left; a failed creation adds none for the clone.
    EXPECT_EQ(store->workspaces().workspace(main)->entries.size(), 1u);
    // Every creation asks for the inventory once at its start. A second request shows that the
    // failure left open whether a clone exists, and the empty answer to it then removes the
    // record.
    if (failure.stillCreating) {
        // The daemon's inventory does not list the clone: the record goes.
        EXPECT_EQ(client->inventoryCalls, 2);
        EXPECT_TRUE(store->clones().clones().empty());
        EXPECT_TRUE(savedStates().empty());
    } else {
        // Only the request at the start: these failures say that no clone is left, so the record
        // goes without asking again.
        EXPECT_EQ(client->inventoryCalls, 1);
        EXPECT_TRUE(store->clones().clones().empty());
        EXPECT_TRUE(savedStates().empty());
    }
    // Checked only for failures the daemon itself reported; a lost connection is a different type
    // of error.
    if (std::holds_alternative<HelperFailure>(failure.error)) {
        EXPECT_TRUE(store->helper().helperErrorMessage());
    }
    // Every attempt of the creation shares one failure event.
    ASSERT_EQ(analytics->all<AnalyticsCloneCreationFailed>().size(), 1u);
}

// A refused preflight, an unavailable source and a cancellation leave no clone behind. After a
// failed rollback, an internal failure or a lost connection the daemon may still have one, so
// those need the inventory.
INSTANTIATE_TEST_SUITE_P(
    CloneCreation, FailedCreation,
    ::testing::Values(
        FailureCase{"PreflightRefused", true, daemonFailure(HelperErrorCode::unsupportedStructure), false},
        FailureCase{"SourceUnavailable", false, daemonFailure(HelperErrorCode::sourceUnavailable), false},
        FailureCase{"Cancelled", false, daemonFailure(HelperErrorCode::cancelled), false},
        FailureCase{"RollbackFailed", false, daemonFailure(HelperErrorCode::rollbackFailed), true},
        FailureCase{"InternalFailure", false, daemonFailure(HelperErrorCode::internalFailure), true},
        FailureCase{"ConnectionLost", false, HelperConnectionError::connectionInterrupted, true}),
    [](const auto& info) { return info.param.name; });

// Builds the inventory's entry for exactly the clone a request asked for. The bundle identifier is
// the fixed prefix followed by the short identifier, and the path is the one madeAsAsked() goes
// with, so the store can match the entry to its record.
protocol::HelperCloneManifest manifestOf(const protocol::CreateCloneRequest& request) {
    protocol::HelperCloneManifest manifest;
    manifest.cloneID = request.cloneID;
    manifest.shortID = request.shortID;
    manifest.sourceBundleIdentifier = request.expectedBundleIdentifier;
    manifest.cloneBundleIdentifier = "com.ostry.velma.clone." + request.shortID;
    manifest.displayName = request.displayName;
    manifest.applicationPath = CreationHelperClient::applicationPathOf(request);
    manifest.createdAt = Timestamp::now();
    return manifest;
}

// The daemon made the clone although its answer was lost: its inventory makes the record
// ready; without an inventory the record stays creating for the next reconciliation.
TEST_F(CloneCreationTest, ALostAnswerIsSettledByTheDaemonsInventory) {
    client->creation = [](const auto&, const auto&, CancellationToken) {
        return failWith(HelperConnectionError::connectionInterrupted);
    };
    // Asked twice in one creation: before the request nothing has been made and the list is empty,
    // afterwards it holds the clone.
    client->inventoryReply = [&]() -> HelperResult<protocol::InventoryResponse> {
        if (client->creations.empty()) return protocol::InventoryResponse{};
        return protocol::InventoryResponse{{manifestOf(client->creations.back())}, {}};
    };
    // The creation still reports a failure, although the record ends up ready. Callers must not
    // conclude from the error that no clone exists.
    ASSERT_FALSE(create(draft()));
    ASSERT_EQ(store->clones().clones().size(), 1u);
    EXPECT_EQ(store->clones().clones().front().installationState, CloneInstallationState::ready);
    EXPECT_EQ(store->clones().clones().front().applicationPath, CreationHelperClient::applicationPathOf(client->creations.back()));
    EXPECT_EQ(savedStates(), std::vector{CloneInstallationState::ready});

    // The first request of the second creation gets an empty list and succeeds, and the one after
    // the failure is refused. That empty list does not cost the first clone its record: it is
    // still listed as ready below.
    client->inventoryReply = [&]() -> HelperResult<protocol::InventoryResponse> {
        if (client->creations.size() < 2) return protocol::InventoryResponse{};
        return unexpected(HelperClientError(HelperConnectionError::connectionInterrupted));
    };
    ASSERT_FALSE(create(draft("Second")));
    ASSERT_EQ(store->clones().clones().size(), 2u);
    EXPECT_EQ(store->clones().clones().back().installationState, CloneInstallationState::creating);
    EXPECT_EQ(savedStates(), (std::vector{CloneInstallationState::ready, CloneInstallationState::creating}));
    // The record stays creating, yet the creation itself is over. The mark has to go, because a
    // later reconciliation leaves records in flight alone and could never settle this one.
    EXPECT_FALSE(store->clones().isCloneCreationInFlight(store->clones().clones().back().id));
}

// A reconciliation while the daemon still creates the clone leaves its record alone.
TEST_F(CloneCreationTest, AReconciliationKeepsTheRecordOfACreationInFlight) {
    client->creation = [&](const protocol::CreateCloneRequest& request, const auto&,
                           CancellationToken) -> CreationHelperClient::Reply {
        // An empty inventory normally removes a creating record. Here the daemon is still at work
        // and cannot list the clone yet, so the record must survive in the list and in the file.
        EXPECT_TRUE(store->clones().reconcileInventory(protocol::InventoryResponse{}));
        EXPECT_EQ(store->clones().clones().size(), 1u);
        EXPECT_EQ(savedStates(), std::vector{CloneInstallationState::creating});
        co_return CreationHelperClient::madeAsAsked(request);
    };
    ASSERT_TRUE(create(draft()));
    EXPECT_EQ(savedStates(), std::vector{CloneInstallationState::ready});
}

TEST_F(CloneCreationTest, AnAnswerForAnotherIdentityIsAVerificationFailure) {
    client->creation = [](const protocol::CreateCloneRequest& request, const auto&, CancellationToken) -> CreationHelperClient::Reply {
        auto answer = CreationHelperClient::madeAsAsked(request);
        // Only the letter case differs, for instance "ab12" against "AB12". The identity is
        // compared exactly, and an answer that is almost right is treated as one for another
        // clone.
        answer.shortID = QString::fromStdString(answer.shortID).toUpper().toStdString();
        co_return answer;
    };
    auto created = create(draft());
    ASSERT_FALSE(created);
    const auto* failure = helperFailureOf(created.error());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, HelperErrorCode::verificationFailed);
    EXPECT_EQ(failure->message, shippedLocalization().text("helper.error.application_unsupported"_key, AppLanguage::english));
    // A wrong answer does not show what the daemon made, so the inventory is asked again, as after
    // a lost connection.
    EXPECT_EQ(client->inventoryCalls, 2);
    EXPECT_TRUE(store->clones().clones().empty());  // not listed by the daemon
}

TEST_F(CloneCreationTest, AShortIDConflictStartsAgainAtMostThreeTimes) {
    // Counts down in the reply: with 1 the first request is refused and the second one goes
    // through.
    int conflicts = 1;
    client->creation = [&](const protocol::CreateCloneRequest& request, const auto&,
                           CancellationToken) -> CreationHelperClient::Reply {
        if (conflicts-- > 0) co_return unexpected(HelperClientError(daemonFailure(HelperErrorCode::shortIDConflict)));
        co_return CreationHelperClient::madeAsAsked(request);
    };
    auto created = create(draft());
    ASSERT_TRUE(created);
    // One inventory for each attempt, so a new attempt picks its identity against a fresh list.
    EXPECT_EQ(client->inventoryCalls, 2);
    ASSERT_EQ(client->creations.size(), 2u);
    // A new attempt needs a new clone id, because the short identifier is derived from it and the
    // same id would meet the same conflict.
    EXPECT_NE(client->creations[0].cloneID, client->creations[1].cloneID);
    ASSERT_EQ(store->clones().clones().size(), 1u);
    EXPECT_EQ(store->clones().clones().front().id, client->creations[1].cloneID);
    // The events belong to the creation as a whole, so a repeated attempt adds neither a second
    // start nor a second success.
    EXPECT_EQ(analytics->all<AnalyticsCloneCreationStarted>().size(), 1u);
    EXPECT_EQ(analytics->all<AnalyticsCloneCreationSucceeded>().size(), 1u);

    // One more conflict than there are new attempts: the first request and three repeats are
    // refused, which makes four, and the conflict is then returned to the caller.
    conflicts = 4;
    client->creations.clear();
    auto refused = create(draft());
    ASSERT_FALSE(refused);
    EXPECT_EQ(helperFailureOf(refused.error())->code, HelperErrorCode::shortIDConflict);
    EXPECT_EQ(client->creations.size(), 4u);
    // Each refused attempt takes its own creating record out again, or four would be left beside
    // the first clone.
    EXPECT_EQ(store->clones().clones().size(), 1u);  // only the first creation's clone
    EXPECT_EQ(savedState().clones.size(), 1u);
}

TEST_F(CloneCreationTest, TheNewShortIDAvoidsTheDaemonsAndTheStoresClones) {
    protocol::HelperCloneManifest manifest;
    manifest.shortID = "0123456789abcdef";
    client->inventoryReply = [&] { return HelperResult<protocol::InventoryResponse>(protocol::InventoryResponse{{manifest}, {}}); };
    // The argument lists short identifiers already taken. As the result must still be the one
    // derived from its id, a taken one can be avoided only by another clone id, not by altering
    // the text.
    auto identity = store->clones().makeCloneIdentity({manifest.shortID});
    EXPECT_NE(identity.shortID, manifest.shortID);
    EXPECT_EQ(identity.shortID, protocol::shortIDFor(identity.id));
}

// The final save fails: the daemon is asked to remove what it made, the failure says so,
// and the record is left to the inventory.
TEST_F(CloneCreationTest, AFailedFinalSaveRollsTheDaemonBack) {
    client->creation = [&](const protocol::CreateCloneRequest& request, const auto&,
                           CancellationToken) -> CreationHelperClient::Reply {
        // Set inside the request: the creating record has been saved by then, and the save of the
        // ready record is the first to fail.
        failWrites(true);
        co_return CreationHelperClient::madeAsAsked(request);
    };
    // Made here and passed in directly, so the diagnostics can be read after the creation;
    // createClone() would keep them to itself.
    auto diagnostics = CloneCreationDiagnostics::start(build);
    auto created = finished(store->clones().performCloneCreation(draft(), 3, diagnostics));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), CloneCreationError(StorePersistenceError::saveFailed));
    EXPECT_EQ(store->persistenceErrorMessage(),
              shippedLocalization().text("store.persistence.save_failed"_key, AppLanguage::english));
    ASSERT_EQ(client->deletions.size(), 1u);
    // The removal names the clone just made and also cleans its known data, since a clone that
    // never became ready has nothing to keep.
    EXPECT_EQ(client->deletions.front().cloneID, client->creations.front().cloneID);
    EXPECT_EQ(client->deletions.front().mode, protocol::CloneDeletionMode::cleanKnownData);
    // The reconciliation could not save either: the record stays creating.
    ASSERT_EQ(store->clones().clones().size(), 1u);
    EXPECT_EQ(store->clones().clones().front().installationState, CloneInstallationState::creating);
    // The workspace gets its entry only together with a ready clone, so none is left pointing to
    // the one rolled back.
    EXPECT_EQ(cloneEntries(main), 0u);
    EXPECT_EQ(diagnostics->context.failure->code, "persistence-failed");
    // The outcome of the removal is noted beside the failed save and does not replace it: the save
    // stays the reason for the failure.
    EXPECT_EQ(diagnostics->context.failure->rollback, "succeeded");
    // Building the context from the error must keep the failure already recorded.
    EXPECT_EQ(diagnostics->failureContext(created.error()).failure->code, "persistence-failed");
}

// Other work while the daemon creates: a record dropped meanwhile is added back once the
// daemon made the clone, and a workspace removed meanwhile gets no entry.
TEST_F(CloneCreationTest, TheResultIsAppliedByIdentifierToWhatChangedMeanwhile) {
    client->creation = [&](const protocol::CreateCloneRequest& request, const auto&,
                           CancellationToken) -> CreationHelperClient::Reply {
        // Writes a state without clones and loads it, which drops the creating record while the
        // daemon is still busy. The result can then be applied only by the clone's identifier, not
        // by a position or reference held from before.
        writeState(initialState());
        store->loadPersistentState();  // the creating record is gone from the lists
        co_await QCoro::sleepFor(1ms);
        co_return CreationHelperClient::madeAsAsked(request);
    };
    auto created = create(draft());
    ASSERT_TRUE(created);
    ASSERT_EQ(store->clones().clones().size(), 1u);
    // The clone exists by now, so its record is added back as ready; leaving it out would lose
    // track of an installed application.
    EXPECT_EQ(store->clones().clones().front().installationState, CloneInstallationState::ready);
    EXPECT_EQ(savedStates(), std::vector{CloneInstallationState::ready});

    client->creation = [&](const protocol::CreateCloneRequest& request, const auto&,
                           CancellationToken) -> CreationHelperClient::Reply {
        // The draft's workspace was there when the draft was checked and is gone when the answer
        // comes.
        EXPECT_TRUE(store->workspaces().removeWorkspace(spare));
        co_return CreationHelperClient::madeAsAsked(request);
    };
    auto intoSpare = draft("Second");
    intoSpare.workspaceID = spare;
    auto second = create(intoSpare);
    // A missing workspace costs the clone its entry but does not make the creation fail.
    ASSERT_TRUE(second);
    EXPECT_EQ(store->clones().clones().size(), 2u);
    EXPECT_FALSE(store->workspaces().workspace(spare));
    // The one entry is the first clone's: the second clone is not put into another workspace
    // instead.
    EXPECT_EQ(cloneEntries(main), 1u);
}

// The wizard's cancel stops the creation's own request, whatever other operation shows
// progress; a late progress report of an ended creation is not shown.
TEST_F(CloneCreationTest, CancelStopsTheCreationsOwnRequest) {
    const Uuid otherOperation = Uuid::random();
    client->creation = [&](const protocol::CreateCloneRequest&, const HelperProgressHandler& progress,
                           CancellationToken cancellation) -> CreationHelperClient::Reply {
        // Puts a foreign operation on display, so a cancel that went by the shown progress would
        // stop the wrong one.
        store->clones().handleCloneProgress({otherOperation, HelperProgressStage::signing, 0.5});
        // Lets the foreign progress be published before the cancel is asked for.
        co_await QCoro::sleepFor(1ms);
        store->clones().cancelCloneCreation();
        // Waits for the token to be cancelled, for at most 100 rounds, so a cancel that never
        // arrives makes the test fail and not hang.
        for (int wait = 0; wait < 100 && !cancellation.isCancelled(); ++wait) co_await QCoro::sleepFor(1ms);
        // A report sent after the cancel, such as one already on its way; it must not bring the
        // progress display back.
        progress({Uuid::random(), HelperProgressStage::copying, 0.9});
        co_return unexpected(HelperClientError(daemonFailure(HelperErrorCode::cancelled)));
    };
    auto created = create(draft());
    ASSERT_FALSE(created);
    EXPECT_EQ(helperFailureOf(created.error())->code, HelperErrorCode::cancelled);
    ASSERT_EQ(client->creationCancellations.size(), 1u);
    EXPECT_TRUE(client->creationCancellations.front().isCancelled());
    // Not by the identifier of whatever progress was shown.
    EXPECT_TRUE(client->cancelledOperations.empty());
    EXPECT_TRUE(store->clones().clones().empty());
    // Delivers what is still queued. Without it the late report might simply not have arrived yet,
    // and the check below would show nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(store->clones().cloneProgress());

    // Nothing in flight: nothing to cancel.
    store->clones().handleCloneProgress({otherOperation, HelperProgressStage::signing, 0.5});
    // Publishes the foreign progress, so the cancel that follows meets a display in use but no
    // creation in flight.
    QCoreApplication::processEvents();
    store->clones().cancelCloneCreation();
    EXPECT_TRUE(client->cancelledOperations.empty());
}

TEST_F(CloneCreationTest, WithoutTheAgreementNothingStarts) {
    analytics->events.clear();  // the start-up validation's outcome
    // Calls the store directly, because create() would accept the agreement first.
    auto created = finished(store->clones().createClone(draft(), AnalyticsSource::workspace));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), CloneCreationError(CloneAgreementError{AppLanguage::english}));
    // Refused before the start is tracked, so a creation that never began does not appear in the
    // analytics.
    EXPECT_TRUE(analytics->events.empty());
    EXPECT_EQ(client->inventoryCalls, 0);

    // The store's own way of accepting, checked against the same consent record that create()
    // writes to.
    ASSERT_TRUE(store->clones().acceptCloneAgreement());
    EXPECT_TRUE(store->clones().cloneAgreementConsentStore().hasAcceptedCurrentAgreement());
}

TEST_F(CloneCreationTest, AFailureAfterTheDaemonReportedProgressNamesItsLastStage) {
    client->creation = [](const auto&, const HelperProgressHandler& progress, CancellationToken) -> CreationHelperClient::Reply {
        // The only report before the failure, so "signing" can reach the event from nowhere else.
        progress({Uuid::random(), HelperProgressStage::signing, 0.7});
        co_return unexpected(HelperClientError(daemonFailure(HelperErrorCode::signingFailed)));
    };
    auto created = create(draft());
    ASSERT_FALSE(created);
    auto failed = analytics->all<AnalyticsCloneCreationFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().reason, AnalyticsFailureReason::processingFailed);
    // What the store saw last is kept apart from what the daemon says about its failure. A reader
    // of the event can thus tell an observed stage from a reported one.
    EXPECT_EQ(failed.front().diagnostic->lastObservedStage, "signing");
    // The daemon's failure carried no diagnostic: no stage is claimed for it.
    EXPECT_FALSE(failed.front().diagnostic->failure->stage);
    EXPECT_FALSE(failed.front().diagnostic->failure->stageSource);
}

// The wizard's preflight: drafts are checked as for a creation (a missing source is "not
// found" here), a daemon failure is shown and counted once while it repeats.
TEST_F(CloneCreationTest, PreflightReportsTheDaemonsFindingsAndRepeatedFailuresOnce) {
    // The name plays no part in looking at a source, so a blank one passes here although a
    // creation refuses it as incomplete.
    auto blankName = draft("   ");
    auto found = finished(store->clones().preflightClone(blankName));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "2.0");
    EXPECT_EQ(client->preflights.front().sourcePath, "/Applications/com.example.sample.app");
    EXPECT_EQ(analytics->all<AnalyticsHelperValidationSucceeded>().size(), 1u);

    auto noSource = draft();
    // The same gap in the draft is CloneDraftError::incomplete for a creation; here the source is
    // all that is needed, so its absence is reported as such.
    noSource.sourceApplicationID.reset();
    auto refused = finished(store->clones().preflightClone(noSource));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CloneCreationError(CloneDraftError::sourceApplicationNotFound));

    client->preflightReply = [](const auto&) {
        return HelperResult<protocol::PreflightCloneResponse>(unexpected(HelperClientError(daemonFailure(HelperErrorCode::restrictedEntitlement))));
    };
    // The same failure twice over: each call returns it to its caller, but only the first adds an
    // event.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = finished(store->clones().preflightClone(draft()));
        ASSERT_FALSE(failed);
        EXPECT_EQ(helperFailureOf(failed.error())->code, HelperErrorCode::restrictedEntitlement);
    }
    EXPECT_TRUE(store->helper().helperErrorMessage());
    auto failures = analytics->all<AnalyticsHelperValidationFailed>();
    // Counts the daemon's failure once, and the draft refused above not at all, as the daemon was
    // never asked about it.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().reason, AnalyticsFailureReason::preflightFailed);
    EXPECT_EQ(failures.front().diagnostic->failure->stage, "preflight");
    EXPECT_EQ(failures.front().diagnostic->requiredHelperBuild, build);
    // A preflight asked for by itself belongs to no creation, so there is no attempt to name.
    EXPECT_FALSE(failures.front().diagnostic->attemptID);
}

}  // namespace
}  // namespace velmar::app::testing
