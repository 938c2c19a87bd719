// Deleting clones through the store with a scripted daemon: what the inspection lists, what
// an execution leaves on success and on each kind of failure, one execution per plan, the
// termination before it, and the deletions taken up after a restart.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/model/ErrorTexts.h"
#include "helper/protocol/CloneIdentity.h"
#include "tests/app/store/CloneSessionFoldersDouble.h"
#include "tests/app/store/FakeCloneDeletionClient.h"
#include "tests/app/store/ListModelWatch.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;
using protocol::CloneDeletionItemKind;
using protocol::CloneDeletionItemResult;
using protocol::CloneDeletionMode;
using protocol::CloneDeletionPlanItem;
using protocol::ExecuteCloneDeletionResponse;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::InspectCloneDeletionResponse;
using DeletionOutcome = Expected<void, CloneStore::CloneDeletionError>;

// Runs a coroutine to its end and hands back its result. It takes the task by value, so a test can
// start several tasks first and move them in here later, in whatever order it wants to await them.
template <class T>
T finished(QCoro::Task<T> task) {
    return awaitWithin(std::move(task));
}

// Expected messages are looked up by key in the shipped texts, so a reworded text does not break a
// test as long as the key and its arguments stay the same.
std::string english(TextKey key, const TextArguments& arguments = {}) {
    return shippedLocalization().text(key, AppLanguage::english, arguments);
}

// The steps depend on their order: the short ID is derived from the record's own ID, and the
// bundle identifier and the path are then built from the short ID. An ID changed later would leave
// all three out of step with it.
PersistedCloneRecord namedClone(const PersistedApplicationRecord& source, std::string name) {
    auto record = cloneRecord(source, std::move(name));
    record.shortID = protocol::shortIDFor(record.id);
    record.bundleIdentifier = "com.ostry.velma.clone." + record.shortID;
    record.sourceApplicationName = source.name;
    record.applicationPath = "/home/someone/Clones/c" + record.shortID + "/Clone.app";
    return record;
}

// The entry gets a random ID of its own on each call, so two entries may refer to one clone and
// still be distinct. The fixture needs this for "Work", which stands in both workspaces.
PersistedWorkspaceEntryRecord cloneEntryRecord(const Uuid& cloneID) {
    return {Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{cloneID}}, {}, {}, {}};
}

// Fills in a message and no detail, for tests where only the error code matters. Comparisons of
// whole failures must pass the expected message and detail, since equality covers those too.
HelperFailure failureOf(HelperErrorCode code, std::string message = "refused",
                        std::optional<std::string> detail = std::nullopt) {
    return {code, std::move(message), std::move(detail), {}};
}

// Gives null both for a success and for an error of another kind, such as a failed save. The
// pointer reaches into the outcome, so the outcome must be a variable that outlives its use.
const HelperClientError* helperErrorOf(const DeletionOutcome& outcome) {
    return outcome ? nullptr : std::get_if<HelperClientError>(&outcome.error());
}

// Returns a copy rather than a pointer, which is why it can be called straight on the temporary
// that deleteClone returns. A connection error gives nullopt just like a success, because neither
// carries a failure from the daemon.
std::optional<HelperFailure> failureIn(const DeletionOutcome& outcome) {
    const auto* error = helperErrorOf(outcome);
    const auto* failure = error ? std::get_if<HelperFailure>(error) : nullptr;
    return failure ? std::optional(*failure) : std::nullopt;
}

// Two applications; Chrome has the clones "Work" and "Play", Notes only "Notes Work", which
// nothing else refers to. The main workspace holds Chrome and every clone, the second one
// "Work" again. The daemon plans two items for each clone and removes what it planned.
class CloneDeletionTest : public ::testing::Test, public StoreFixture {
public:
    // The members are initialised in the order they are declared, and the later ones read the
    // earlier ones: a clone needs its application, an entry its clone's ID. A test changes these
    // records before start(), which copies them into the saved state.
    PersistedApplicationRecord chrome = applicationRecord("Chrome", "com.google.chrome");
    PersistedApplicationRecord notes = applicationRecord("Notes", "com.example.notes");
    PersistedCloneRecord work = namedClone(chrome, "Work");
    PersistedCloneRecord play = namedClone(chrome, "Play");
    PersistedCloneRecord notesWork = namedClone(notes, "Notes Work");
    PersistedWorkspaceEntryRecord chromeEntry = applicationEntryRecord(chrome.id);
    PersistedWorkspaceEntryRecord workEntry = cloneEntryRecord(work.id);
    PersistedWorkspaceEntryRecord playEntry = cloneEntryRecord(play.id);
    PersistedWorkspaceEntryRecord notesWorkEntry = cloneEntryRecord(notesWork.id);
    PersistedWorkspaceEntryRecord workAgain = cloneEntryRecord(work.id);
    // Must stay above the repository, which takes its path when it is constructed. The temporary
    // folder is deleted with the fixture, so pictures written by one test are not found by
    // another.
    QTemporaryDir iconFolder;
    CloneIconAssetRepository icons{fs::path(iconFolder.path().toStdString())};
    std::shared_ptr<FakeCloneDeletionClient> client = std::make_shared<FakeCloneDeletionClient>();
    std::shared_ptr<CloneSessionFoldersDouble> folders = std::make_shared<CloneSessionFoldersDouble>();
    // Read when the services are put together, not in SetUp, so a test can still turn the client
    // off in its body as long as it does so before start().
    bool withClient = true;
    std::unique_ptr<VelmarStore> store;

    void SetUp() override {
        // Each inspection makes a new plan and records it under its ID. The execution answer below
        // looks that ID up again, so the two scripted answers work as a pair.
        client->inspectAnswer = [this](const auto& request) { return HelperResult<InspectCloneDeletionResponse>(plan(request.cloneID)); };
        client->executeAnswer = [this](const auto& request) {
            return HelperResult<ExecuteCloneDeletionResponse>(removedEverything(request.planID));
        };
        // The lambda holds the fixture and not copies of its members, so a store made later sees
        // the values of that moment. The store and the tests share the same client and folder
        // doubles, which is how a test can script them after the start.
        moreServices = [this](StoreServices& services) {
            if (withClient) services.helperClient = client;
            services.cloneIconsFolder = icons.rootURL;
            services.cloneSessionFolders = folders;
        };
    }

    // Writes the state before making the store, so that the store loads it as it would after a
    // restart. Calling it again inside a loop puts the saved records back to the fixture's and
    // replaces the store, so one case does not inherit the marks of the case before.
    void start() {
        PersistedStateV5 state;
        state.applications = {chrome, notes};
        state.clones = {work, play, notesWork};
        // The order counts, as tests compare against it: "Work", "Play" and "Notes Work" are rows
        // 0, 1 and 2 of the clones, and the main workspace lists Chrome before them. Notes has no
        // entry, so only its clone refers to it.
        state.workspaces = {{Uuid::random(), "Main", WorkspaceAccent::indigo, {chromeEntry, workEntry, playEntry, notesWorkEntry}},
                            {Uuid::random(), "Other", WorkspaceAccent::mint, {workAgain}}};
        writeState(state);
        store = makeStore();
        store->setAppLanguage(AppLanguage::english);
    }

    // Looks at the fixture's members as they are now, so a plan carries the values a test has set.
    // An unknown ID throws instead of producing a plan for a clone that does not exist.
    const PersistedCloneRecord& recordOf(const Uuid& id) const {
        for (const auto* record : {&work, &play, &notesWork})
            if (record->id == id) return *record;
        throw std::runtime_error("no such clone");
    }

    // The plan the daemon makes for a clone, kept by plan identifier.
    InspectCloneDeletionResponse plan(const Uuid& cloneID) {
        const auto& record = recordOf(cloneID);
        InspectCloneDeletionResponse response;
        // A new ID for each call means that inspecting one clone twice gives two separate plans,
        // and each of them can be executed on its own.
        response.planID = Uuid::random();
        response.clone = {record.id, record.shortID, record.bundleIdentifier, record.name};
        // The item IDs and paths contain the short ID, so the items of two clones differ. The
        // order is relied on: index 0 is the clone itself and index 1 the preference, which the
        // failing executions pick out by position.
        response.items = {
            {"managedClone:/c" + record.shortID, CloneDeletionItemKind::managedClone, "/c" + record.shortID, 4096,
             protocol::CloneDeletionItemSizeState::available},
            {"preference:/p" + record.shortID, CloneDeletionItemKind::preference, "/p" + record.shortID, 12,
             protocol::CloneDeletionItemSizeState::available}};
        plans[response.planID] = response;
        return response;
    }
    // Answers with one result for each planned item, repeating its ID and kind, so the results
    // match the plan exactly. Tests of failures start from this full answer and spoil one part. A
    // plan ID that was never handed out throws from at().
    ExecuteCloneDeletionResponse removedEverything(const Uuid& planID) {
        ExecuteCloneDeletionResponse response;
        for (const auto& item : plans.at(planID).items) response.itemResults.push_back({item.id, item.kind, true, {}});
        return response;
    }

    // A failed inspection is reported with its error, but the test goes on with an empty
    // inspection. Tests that expect a refusal therefore call the store directly.
    CloneDeletionInspection inspect(const Uuid& cloneID) {
        auto inspection = finished(store->clones().inspectCloneDeletion(cloneID));
        EXPECT_TRUE(inspection) << (inspection ? "" : describe(inspection.error()));
        return inspection ? *inspection : CloneDeletionInspection{};
    }
    // Inspects anew before each deletion, so the client's calls begin with an inspection even when
    // the test is about the deletion alone. Tests that need the plan's ID call the two steps
    // themselves.
    DeletionOutcome deleteClone(const Uuid& cloneID, CloneDeletionMode mode = CloneDeletionMode::cleanKnownData) {
        return finished(store->clones().executeCloneDeletionPlan(inspect(cloneID), mode));
    }

    fs::path bundleOf(const PersistedCloneRecord& clone) const { return *clone.applicationPath; }
    // The old home lies beside the bundle, not in it: for /home/someone/Clones/c1/Clone.app it is
    // /home/someone/Clones/c1/UserData/Home.
    fs::path oldHomeOf(const PersistedCloneRecord& clone) const { return bundleOf(clone).parent_path() / "UserData/Home"; }
    // The store's start looks at every clone's old home; done once each has been looked at.
    void waitForTheStartsReturns() {
        auto looked = [&] {
            return std::ranges::count_if(folders->calls(), [](const auto& call) { return call.starts_with("return "); });
        };
        // Three is the number of clones that start() saves. The wait keeps the event loop running,
        // so the store's work can go on, and gives up after five seconds. Without it, a count of
        // later looks could be off by one that was still to come from the start.
        EXPECT_TRUE(QTest::qWaitFor([&] { return looked() >= 3; }, 5000));
    }
    static bool called(const std::vector<std::string>& calls, const std::string& call) {
        return std::ranges::find(calls, call) != calls.end();
    }
    static long timesCalled(const std::vector<std::string>& calls, const std::string& call) {
        return std::ranges::count(calls, call);
    }

    // Looks in the list the store holds in memory, while saved() reads what was written. The
    // pointer goes into that list and may not outlast a change to it, so tests ask again after
    // each step.
    const CloneProfile* published(const Uuid& id) const {
        auto found = std::ranges::find(store->clones().clones(), id, &CloneProfile::id);
        return found == store->clones().clones().end() ? nullptr : &*found;
    }
    // Loads the saved state again on each call, so it shows what a restart would find at that
    // moment. It can be called in the middle of a request, where it tells what had been written
    // before the daemon was asked.
    std::optional<PersistedCloneRecord> saved(const Uuid& id) const {
        for (const auto& record : savedState().clones)
            if (record.id == id) return record;
        return std::nullopt;
    }
    // Keeps the order of the entries, so a comparison also notices an entry that moved. Index 0 is
    // the main workspace and 1 the other. Each entry must refer to something, since the reference
    // is read without a check.
    std::vector<Uuid> referencesIn(std::size_t workspace) const {
        std::vector<Uuid> ids;
        for (const auto& entry : store->workspaces().workspaces().at(workspace).entries) ids.push_back(*entry.referenceID);
        return ids;
    }

    // Plans stay here after their execution, so several can be open at once and an answer can
    // still find out which clone a plan ID belongs to.
    std::map<Uuid, InspectCloneDeletionResponse> plans;
};

TEST_F(CloneDeletionTest, TheInspectionListsThePlanThenTheCustomIconWhenItsFileIsThere) {
    for (bool iconPresent : {true, false}) {
        SCOPED_TRACE(iconPresent);
        // The name is new on each pass. In the second pass the record thus names a picture that
        // was never written, even though the first pass's file is still in the folder.
        work.customIconAssetName = Uuid::random().text() + ".png";
        if (iconPresent) writeBytes(icons.rootURL / *work.customIconAssetName, "picture");
        start();
        auto inspection = inspect(work.id);
        EXPECT_EQ(inspection.cloneID, work.id);
        EXPECT_EQ(inspection.cloneName, "Work");
        const auto& daemonItems = inspection.helperInspection.items;
        // With the picture there are three items, the daemon's two and the icon; without it just
        // the two. The loop below then checks that the daemon's items keep their order and come
        // before the icon.
        ASSERT_EQ(inspection.items.size(), daemonItems.size() + (iconPresent ? 1 : 0));
        for (std::size_t i = 0; i < daemonItems.size(); ++i) {
            EXPECT_EQ(inspection.items[i].id, daemonItems[i].id);
            EXPECT_EQ(inspection.items[i].kind, CloneDeletionPresentationItemKind::helper(daemonItems[i].kind));
        }
        if (iconPresent) {
            const auto& icon = inspection.items.back();
            EXPECT_EQ(icon.id, "custom-icon:" + *work.customIconAssetName);
            EXPECT_EQ(icon.kind, CloneDeletionPresentationItemKind::customIcon());
            EXPECT_EQ(icon.path, (icons.rootURL / *work.customIconAssetName).string());
            // The size is that of the file on disk: "picture" has seven letters.
            EXPECT_EQ(icon.byteCount, 7u);
            EXPECT_EQ(icon.sizeState, protocol::CloneDeletionItemSizeState::available);
        }
    }
}

TEST_F(CloneDeletionTest, AnInspectionOfAnotherCloneIsRefusedAndChangesNothing) {
    client->inspectAnswer = [this](const auto& request) {
        auto response = plan(request.cloneID);
        // Only the short ID is changed, while the clone's ID, its bundle identifier and its name
        // still match. One differing part of the identity is enough for the store to refuse the
        // whole answer.
        response.clone.shortID = "ffffffffffffffff";
        return HelperResult<InspectCloneDeletionResponse>(response);
    };
    start();
    auto inspection = finished(store->clones().inspectCloneDeletion(work.id));
    ASSERT_FALSE(inspection);
    auto expected = failureOf(HelperErrorCode::invalidRequest, english("helper.error.invalid_request"_key));
    // The refusal is also shown to the user, but the clone is not marked: an inspection that fails
    // leaves its state at ready.
    EXPECT_EQ(inspection.error(), HelperClientError(expected));
    EXPECT_EQ(store->helper().helperErrorMessage(), english("helper.error.invalid_request"_key));
    EXPECT_EQ(published(work.id)->installationState, CloneInstallationState::ready);
}

TEST_F(CloneDeletionTest, WithoutTheCloneOrADaemonClientNothingIsAskedOrShown) {
    for (bool clientPresent : {true, false}) {
        SCOPED_TRACE(clientPresent);
        withClient = clientPresent;
        start();
        // Each pass lacks one thing only: first the clone is unknown while the client is there,
        // then the clone is known but there is no client. Both must end in the same error.
        auto unknown = clientPresent ? Uuid::random() : work.id;
        auto inspection = finished(store->clones().inspectCloneDeletion(unknown));
        ASSERT_FALSE(inspection);
        EXPECT_EQ(inspection.error(), HelperClientError(HelperConnectionError::notInstalled));
        // No inspection could be obtained here, so one is put together by hand to get as far as
        // the execution and the termination. Its identity names the same ID that the store is
        // asked about.
        CloneDeletionInspection made;
        made.cloneID = unknown;
        made.helperInspection.clone = {unknown, work.shortID, work.bundleIdentifier, "Work"};
        // Both calls run to their end while the list is built, before the first check. The checks
        // after the loop thus cover both of them.
        for (auto outcome : {finished(store->clones().executeCloneDeletionPlan(made)), finished(store->clones().terminateClone(made))})
            EXPECT_EQ(*helperErrorOf(outcome), HelperClientError(HelperConnectionError::notInstalled));
        EXPECT_TRUE(client->calls.empty());
        EXPECT_FALSE(store->helper().helperErrorMessage());
    }
}

TEST_F(CloneDeletionTest, ADeletedCloneLeavesWithItsEntriesItsIconAndAnApplicationNothingElseUses) {
    notesWork.customIconAssetName = Uuid::random().text() + ".png";
    writeBytes(icons.rootURL / *notesWork.customIconAssetName, "picture");
    start();
    // The highlight names the clone about to go and the toast is left over from something else.
    // Both are set so that the checks at the end can show the deletion clears them.
    store->setHighlightedCloneID(notesWork.id);
    store->setToast(Toast::done("something earlier"));

    auto inspection = inspect(notesWork.id);
    auto outcome = finished(store->clones().executeCloneDeletionPlan(inspection));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(client->calls, (std::vector<std::string>{"inspect " + notesWork.id.text(),
                                                       "execute " + inspection.helperInspection.planID.text()}));
    EXPECT_FALSE(published(notesWork.id));
    EXPECT_FALSE(saved(notesWork.id));
    // Only the deleted clone's entry is gone from the main workspace, and the other three keep
    // their order.
    EXPECT_EQ(referencesIn(0), (std::vector<Uuid>{chrome.id, work.id, play.id}));
    // Notes was only the deleted clone's source.
    ASSERT_EQ(store->applications().availableApplications().size(), 1u);
    // Chrome stays because two clones and a workspace entry still refer to it. The next check
    // finds the same single application in the saved state.
    EXPECT_EQ(store->applications().availableApplications().front().id, chrome.id);
    EXPECT_EQ(savedState().applications.size(), 1u);
    EXPECT_FALSE(fs::exists(icons.rootURL / *notesWork.customIconAssetName));
    EXPECT_FALSE(store->highlightedCloneID());
    EXPECT_FALSE(store->toastMessage());
    EXPECT_FALSE(store->persistenceErrorMessage());
    EXPECT_TRUE(store->clones().executingCloneDeletionPlanIDs().empty());
}

TEST_F(CloneDeletionTest, ADeletionMarksTheClonesRowThenRemovesItAndItsLastSource) {
    start();
    // Created after the start, so the rows filled in by loading are not counted and what it
    // records comes from the deletion alone.
    StoreListWatch watch(*store);

    ASSERT_TRUE(deleteClone(notesWork.id));

    // Marked deleting (row 2 changes), then removed; Notes, which nothing else uses, goes too.
    EXPECT_EQ(watch.cloneRows.changedRows, std::vector<int>{2});
    EXPECT_EQ(watch.cloneRows.removed, 1);
    EXPECT_EQ(watch.applicationRows.removed, 1);
    for (const auto* rows : {&watch.cloneRows, &watch.applicationRows}) {
        // The models must report the change row by row. A reset would give the same final
        // contents, so only these counts can tell the two apart.
        EXPECT_EQ(rows->resets, 0);
        EXPECT_EQ(rows->inserted, 0);
    }
    EXPECT_EQ(watch.clones->rowCount(), 2);
    EXPECT_TRUE(watch.followsTheStore());
}

// The notice itself goes with the last one (the launch protection's own tests).
TEST_F(CloneDeletionTest, ADeletedCloneLeavesTheUnprotectedClones) {
    start();
    // Both of Chrome's clones are named, so the check shows that the deletion takes out its own ID
    // and leaves the other.
    store->clones().setUnprotectedCloneIDs({work.id, play.id});
    ASSERT_TRUE(deleteClone(work.id));
    EXPECT_EQ(store->clones().unprotectedCloneIDs(), std::unordered_set<Uuid>{play.id});
}

TEST_F(CloneDeletionTest, AnExecutionThatDidNotRemoveEveryPlannedItemFailsAndStaysMarked) {
    // Each case spoils a complete answer and names the detail expected in the resulting failure.
    // The code and the message are the same for all of them.
    struct Case {
        const char* name;
        std::function<ExecuteCloneDeletionResponse(ExecuteCloneDeletionResponse)> results;
        std::optional<std::string> detail;
    };
    auto notRemoved = [](std::optional<std::string> detail) {
        return [detail](ExecuteCloneDeletionResponse response) {
            // Only the second of the two items fails, so one removed item does not make up for one
            // that is still there. The item's own message, "busy", does not appear in the expected
            // result: the text for its error code is used instead.
            response.itemResults[1].removed = false;
            response.itemResults[1].failure = failureOf(HelperErrorCode::uninstallFailed, "busy", detail);
            return response;
        };
    };
    // Used twice: as the message of the failure as a whole and as the first line of its detail
    // when an item came with a failure of its own.
    const auto itemText = english("helper.error.uninstall_failed"_key);
    std::vector<Case> cases{
        {"one planned item missing from the results",
         [](ExecuteCloneDeletionResponse response) {
             // Two items were planned and one result comes back, itself a success. The store has
             // to compare the results with the plan, as looking for failed results alone would
             // find none.
             response.itemResults.pop_back();
             return response;
         },
         std::nullopt},
        {"an item not removed, its detail only white space", notRemoved(" \n\t"), itemText},
        {"an item not removed with a detail", notRemoved("  in use \n"), itemText + "\nin use"},
        {"an item not removed without a failure",
         [](ExecuteCloneDeletionResponse response) {
             response.itemResults[0].removed = false;
             return response;
         },
         std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        client->executeAnswer = [&](const auto& request) {
            return HelperResult<ExecuteCloneDeletionResponse>(testCase.results(removedEverything(request.planID)));
        };
        // The pass before left the clone marked as deleting, so the state is written anew and each
        // case begins with a ready clone.
        start();
        auto failure = failureIn(deleteClone(work.id));
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, failureOf(HelperErrorCode::uninstallFailed, itemText, testCase.detail));
        EXPECT_EQ(store->helper().helperErrorMessage(), localizedMessageWithDetail(*failure, AppLanguage::english,
                                                                                 shippedLocalization()));
        // The mark has to be in memory and on disk, because some items may be gone already and the
        // deletion must be taken up after a restart. The saved mode tells that later attempt what
        // to remove.
        for (auto state : {published(work.id)->installationState, saved(work.id)->installationState})
            EXPECT_EQ(state, CloneInstallationState::deleting);
        EXPECT_EQ(saved(work.id)->pendingDeletionMode, CloneDeletionMode::cleanKnownData);
    }
}

// What a failed execution leaves, by the state before it and the daemon's error.
TEST_F(CloneDeletionTest, ADaemonThatDidNotStartTheDeletionLeavesTheCloneAsItWas) {
    struct Case {
        const char* name;
        CloneInstallationState before;
        HelperClientError error;
        CloneInstallationState after;
        std::optional<CloneDeletionMode> modeAfter;
    };
    // The first four errors mean that the daemon did not begin, so the mark and the mode are taken
    // back. A clone that was already deleting becomes ready when the daemon says it is running.
    // After a broken connection or an expired plan the mark stays, with its mode, for a later
    // resumption.
    std::vector<Case> cases{
        {"running", CloneInstallationState::ready, failureOf(HelperErrorCode::cloneRunning),
         CloneInstallationState::ready, std::nullopt},
        {"running during a resumed deletion", CloneInstallationState::deleting,
         failureOf(HelperErrorCode::cloneRunning), CloneInstallationState::ready, std::nullopt},
        {"daemon gone", CloneInstallationState::unavailable, HelperConnectionError::invalidSignature,
         CloneInstallationState::unavailable, std::nullopt},
        {"daemon too old", CloneInstallationState::ready, failureOf(HelperErrorCode::helperVersionIncompatible),
         CloneInstallationState::ready, std::nullopt},
        {"connection broken", CloneInstallationState::ready, HelperConnectionError::connectionInterrupted,
         CloneInstallationState::deleting, CloneDeletionMode::cleanKnownData},
        {"plan expired", CloneInstallationState::ready, failureOf(HelperErrorCode::uninstallPlanExpired),
         CloneInstallationState::deleting, CloneDeletionMode::cleanKnownData},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Set before the start, since the store takes the state from the saved record. The
        // fixture's record has no mode, so a mode found afterwards was put there by this
        // execution.
        work.installationState = testCase.before;
        client->executeAnswer = [&](const auto&) {
            return HelperResult<ExecuteCloneDeletionResponse>(unexpected(testCase.error));
        };
        start();
        auto outcome = deleteClone(work.id);
        ASSERT_TRUE(helperErrorOf(outcome));
        EXPECT_EQ(*helperErrorOf(outcome), testCase.error);
        EXPECT_EQ(published(work.id)->installationState, testCase.after);
        // The saved record must agree with the one in memory. If only the published state were put
        // back, the next start would take up a deletion that never began.
        EXPECT_EQ(saved(work.id)->installationState, testCase.after);
        EXPECT_EQ(saved(work.id)->pendingDeletionMode, testCase.modeAfter);
        EXPECT_EQ(store->helper().helperErrorMessage(), store->helper().messageForHelperError(testCase.error));
    }
}

TEST_F(CloneDeletionTest, AFailedSaveBeforeTheRequestChangesNothingAndAsksNothing) {
    // Unusual values on purpose: putting the clone back to ready without a mode would look right
    // for an ordinary clone, but here it shows as a loss.
    work.installationState = CloneInstallationState::unavailable;
    work.pendingDeletionMode = CloneDeletionMode::preserveData;
    start();
    auto inspection = inspect(work.id);
    // Writes fail only after the inspection, so the first save to fail is the one that marks the
    // clone. The daemon must not be asked before that mark is on disk.
    failWrites(true);
    auto outcome = finished(store->clones().executeCloneDeletionPlan(inspection));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), CloneStore::CloneDeletionError(StorePersistenceError::saveFailed));
    EXPECT_EQ(published(work.id)->installationState, CloneInstallationState::unavailable);
    EXPECT_EQ(published(work.id)->pendingDeletionMode, CloneDeletionMode::preserveData);
    EXPECT_EQ(store->persistenceErrorMessage(), store->localizedText("store.persistence.save_failed"_key));
    EXPECT_EQ(client->calls.size(), 1u);  // the inspection only
}

// The daemon has deleted the clone; the store's own steps after it fail.
TEST_F(CloneDeletionTest, AFailedFinalSaveIsReportedAndTheNextResumptionFinishesTheDeletion) {
    work.customIconAssetName = Uuid::random().text() + ".png";
    writeBytes(icons.rootURL / *work.customIconAssetName, "picture");
    start();
    int executions = 0;
    client->onRequest = [&](const std::string& call) {
        // By the time the execution is requested, the mark has been saved; the saves after it
        // fail. The count limits this to the first execution, as the resumption below executes
        // again and would otherwise break its own save.
        if (call.starts_with("execute") && ++executions == 1) failWrites(true);
    };
    auto outcome = deleteClone(work.id);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), CloneStore::CloneDeletionError(StorePersistenceError::saveFailed));
    EXPECT_TRUE(store->persistenceErrorMessage());
    // The clone and its workspace entry stay together in the published state, still marked, so the
    // user sees an unfinished deletion and the resumption can find it.
    EXPECT_EQ(published(work.id)->installationState, CloneInstallationState::deleting);
    EXPECT_EQ(referencesIn(1), std::vector<Uuid>{work.id});
    // The saved record still names the picture, so it stays.
    EXPECT_TRUE(fs::exists(icons.rootURL / *work.customIconAssetName));

    // Once writing works again, the resumption asks the daemon a second time and then finishes the
    // store's own part: the record first, the picture with it.
    failWrites(false);
    finished(store->clones().resumePendingCloneDeletions());
    EXPECT_FALSE(published(work.id));
    EXPECT_FALSE(saved(work.id));
    EXPECT_FALSE(fs::exists(icons.rootURL / *work.customIconAssetName));
}

TEST_F(CloneDeletionTest, AnIconThatCannotBeRemovedDoesNotKeepTheDeletedClone) {
    work.customIconAssetName = Uuid::random().text() + ".png";
    // A folder with something in it where the picture should be cannot be unlinked.
    writeBytes(icons.rootURL / *work.customIconAssetName / "inside", "x");
    start();
    // The picture is the last thing to matter: the deletion counts as a success and the clone, its
    // saved record and its entries are gone even though the folder stays.
    EXPECT_TRUE(deleteClone(work.id));
    EXPECT_FALSE(published(work.id));
    EXPECT_FALSE(saved(work.id));
    EXPECT_TRUE(referencesIn(1).empty());
}

TEST_F(CloneDeletionTest, TwoCallsForOnePlanSendOneRequestAndShareItsOutcome) {
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        // The client outlives the store of each pass, so its calls must be cleared by hand. The
        // failing answer would stay as well, which is why the succeeding pass comes first.
        client->calls.clear();
        if (!succeeds)
            client->executeAnswer = [](const auto&) {
                return HelperResult<ExecuteCloneDeletionResponse>(unexpected(HelperClientError(failureOf(HelperErrorCode::internalFailure))));
            };
        start();
        QSignalSpy announced(&store->clones(), &CloneStore::executingCloneDeletionPlanIDsChanged);
        // The inspection has to be finished before the gate closes, because it goes through the
        // same client and would be held there too.
        auto inspection = inspect(work.id);
        client->gate.close();
        // Both tasks begin to run when they are called and stop at the closed gate. The second
        // call thus arrives while the first is still under way, which awaiting them one after the
        // other would not show.
        auto first = store->clones().executeCloneDeletionPlan(inspection);
        auto second = store->clones().executeCloneDeletionPlan(inspection);
        // One plan ID stands for both calls, and it is there before the daemon has answered, so
        // the window can show the deletion as busy at once.
        EXPECT_EQ(store->clones().executingCloneDeletionPlanIDs(), std::unordered_set<Uuid>{inspection.helperInspection.planID});
        EXPECT_TRUE(store->isBusy());
        client->gate.open();
        auto firstOutcome = finished(std::move(first));
        auto secondOutcome = finished(std::move(second));
        EXPECT_EQ(firstOutcome.hasValue(), succeeds);
        EXPECT_EQ(secondOutcome.hasValue(), succeeds);
        if (!succeeds) {
            // The second caller must get the very error of the first, not one of its own about a
            // plan already in use.
            EXPECT_EQ(firstOutcome.error(), secondOutcome.error());
        }
        EXPECT_EQ(std::ranges::count_if(client->calls, [](const auto& call) { return call.starts_with("execute"); }), 1);
        EXPECT_TRUE(store->clones().executingCloneDeletionPlanIDs().empty());
        EXPECT_EQ(announced.size(), 2);  // entered once, left once
    }
}

// While the daemon works, another deletion takes an earlier clone out of the list: each
// outcome lands on its own clone.
TEST_F(CloneDeletionTest, OutcomesLandOnTheirOwnCloneWhenTheListMovedMeanwhile) {
    client->executeAnswer = [this](const auto& request) {
        // The answer depends on the clone behind the plan, so one of three deletions running
        // together is refused while the others succeed.
        if (plans.at(request.planID).clone.cloneID == notesWork.id)
            return HelperResult<ExecuteCloneDeletionResponse>(unexpected(HelperClientError(failureOf(HelperErrorCode::cloneRunning))));
        return HelperResult<ExecuteCloneDeletionResponse>(removedEverything(request.planID));
    };
    start();
    auto workInspection = inspect(work.id);
    auto playInspection = inspect(play.id);
    auto notesInspection = inspect(notesWork.id);
    client->gate.close();
    // All three are held at the gate, then awaited in another order than they were started. "Notes
    // Work" begins at row 2 and ends at row 0 of a list with one clone, so an outcome applied by a
    // row remembered from the start would miss it.
    auto deletingPlay = store->clones().executeCloneDeletionPlan(playInspection);
    auto deletingNotes = store->clones().executeCloneDeletionPlan(notesInspection);
    auto deletingWork = store->clones().executeCloneDeletionPlan(workInspection);
    client->gate.open();
    EXPECT_TRUE(finished(std::move(deletingWork)));
    EXPECT_TRUE(finished(std::move(deletingPlay)));
    EXPECT_FALSE(finished(std::move(deletingNotes)));
    ASSERT_EQ(store->clones().clones().size(), 1u);
    EXPECT_EQ(store->clones().clones().front().id, notesWork.id);
    // The refusal says the clone is running, so its mark is taken back although the list shrank
    // around it in the meantime.
    EXPECT_EQ(store->clones().clones().front().installationState, CloneInstallationState::ready);
    EXPECT_EQ(referencesIn(0), (std::vector<Uuid>{chrome.id, notesWork.id}));
    EXPECT_EQ(savedState().clones.size(), 1u);
}

TEST_F(CloneDeletionTest, TerminationComesFirstAndItsFailureStopsTheDeletion) {
    for (bool terminated : {true, false}) {
        SCOPED_TRACE(terminated);
        client->calls.clear();
        // The refusal is installed in the second pass only and is not taken out again, so the
        // order of the passes matters here too.
        if (!terminated)
            client->terminateAnswer = [](const auto&) {
                return HelperResult<protocol::TerminateCloneResponse>(unexpected(HelperClientError(failureOf(HelperErrorCode::cloneRunning))));
            };
        start();
        auto inspection = inspect(work.id);
        auto outcome = finished(store->clones().terminateClone(inspection));
        EXPECT_EQ(outcome.hasValue(), terminated);
        std::vector<std::string> expected{"inspect " + work.id.text(), "terminate " + work.id.text()};
        // A successful termination goes straight on to execute the plan of the same inspection,
        // with no second inspection between. After a refusal the calls end with the termination.
        if (terminated) expected.push_back("execute " + inspection.helperInspection.planID.text());
        EXPECT_EQ(client->calls, expected);
        EXPECT_EQ(published(work.id) == nullptr, terminated);
        if (!terminated) {
            EXPECT_EQ(published(work.id)->installationState, CloneInstallationState::ready);
        }
    }
}

TEST_F(CloneDeletionTest, KeepingTheDataRemovesTheCloneAloneAndRecordsTheModeFirst) {
    start();
    std::optional<PersistedCloneRecord> savedWhileAsked;
    client->onRequest = [&](const std::string& call) {
        // Reads the disk at the moment the daemon is asked. Checking after the deletion would be
        // too late, since the record is gone by then.
        if (call.starts_with("delete")) savedWhileAsked = saved(work.id);
    };
    ASSERT_TRUE(deleteClone(work.id, CloneDeletionMode::preserveData));
    // Keeping the data uses a request of its own that names the clone and the mode, in place of
    // executing the plan. It comes last, after the inspection made by deleteClone.
    EXPECT_EQ(client->calls.back(), "delete " + work.id.text() + " preserveData");
    ASSERT_TRUE(savedWhileAsked);
    EXPECT_EQ(savedWhileAsked->installationState, CloneInstallationState::deleting);
    EXPECT_EQ(savedWhileAsked->pendingDeletionMode, CloneDeletionMode::preserveData);
    EXPECT_FALSE(published(work.id));
}

TEST_F(CloneDeletionTest, ResumptionTakesUpEachMarkedCloneWithItsModeAndGoesOnPastAFailure) {
    work.installationState = CloneInstallationState::deleting;
    work.pendingDeletionMode = CloneDeletionMode::cleanKnownData;
    play.installationState = CloneInstallationState::deleting;
    play.pendingDeletionMode = CloneDeletionMode::preserveData;
    notesWork.installationState = CloneInstallationState::deleting;
    // Has a detail as well as a message, so the check at the end shows that both reach the user.
    const auto refusal = failureOf(HelperErrorCode::internalFailure, "no", "inspection failed");
    client->inspectAnswer = [&](const auto& request) {
        // The first clone in the list is the one that fails, so the two after it can only be
        // deleted if the resumption goes on past the failure.
        if (request.cloneID == work.id) return HelperResult<InspectCloneDeletionResponse>(unexpected(HelperClientError(refusal)));
        return HelperResult<InspectCloneDeletionResponse>(plan(request.cloneID));
    };
    start();
    finished(store->clones().resumePendingCloneDeletions());
    // The data the user chose to keep is not planned away; an old record without a mode is.
    auto executed = std::ranges::find_if(client->calls, [](const auto& call) { return call.starts_with("execute"); });
    EXPECT_EQ(client->calls.size(), 5u);
    EXPECT_EQ(client->calls[2], "delete " + play.id.text() + " preserveData");
    EXPECT_NE(executed, client->calls.end());
    ASSERT_EQ(store->clones().clones().size(), 1u);
    EXPECT_EQ(store->clones().clones().front().id, work.id);
    EXPECT_EQ(store->clones().clones().front().installationState, CloneInstallationState::deleting);
    // The error of the first clone is still shown after the two later successes, which must not
    // clear it.
    EXPECT_EQ(store->helper().helperErrorMessage(),
              localizedMessageWithDetail(refusal, AppLanguage::english, shippedLocalization()));
}

// Nothing of the user's goes with a clone: an old home's files go back before the inspection (the
// sheet measures only the clone's) and again before the execution, and the user is told what went
// back. The clone's runtime folders are found before the daemon deletes its data, which names
// them, and removed once it has.
TEST_F(CloneDeletionTest, TheOldHomeGoesBackFirstAndTheRuntimeFoldersGoAfterTheClone) {
    start();
    waitForTheStartsReturns();
    const auto bundle = bundleOf(work);
    folders->recorded[bundle] = {{"Work", "/home/someone/notes.txt"}, {"Work", "/home/someone/clash (from Work).txt"}};
    folders->runtime[bundle] = {"/run/user/1000/velmar-clones/c" + work.shortID, "/tmp/velmar-1000-c" + work.shortID};
    std::map<std::string, std::vector<std::string>> seenAt;
    // Keeps a copy of all folder calls made up to each request, under the first word of the
    // request: "inspect" followed by an ID is filed under "inspect". The copies hold the whole
    // history, so the counts below add up from the start.
    client->onRequest = [&](const std::string& call) { seenAt[call.substr(0, call.find(' '))] = folders->calls(); };

    auto inspection = inspect(work.id);
    // Looked at once at the store's start, once before the inspection.
    const auto looked = "return " + bundle.string() + " as Work";
    EXPECT_EQ(timesCalled(seenAt["inspect"], looked), 2);
    EXPECT_EQ(store->clones().entriesReturnedToHome(),
              (std::vector<HomeEntryReturned>{{"Work", "/home/someone/notes.txt"},
                                              {"Work", "/home/someone/clash (from Work).txt"}}));
    ASSERT_TRUE(finished(store->clones().executeCloneDeletionPlan(inspection)));

    const auto removal = "remove /run/user/1000/velmar-clones/c" + work.shortID + " /tmp/velmar-1000-c" + work.shortID;
    // One look at the start, one before the inspection and one before the execution make three. A
    // file put into the old home after the inspection is thus still returned.
    EXPECT_EQ(timesCalled(seenAt["execute"], looked), 3);
    EXPECT_TRUE(called(seenAt["execute"], "runtime " + bundle.string()));
    // The runtime folders have been looked up by now but not removed. Removing them before the
    // daemon has answered would take them from a clone whose deletion may yet be refused.
    EXPECT_FALSE(called(seenAt["execute"], removal));
    EXPECT_EQ(folders->calls().back(), removal);
    EXPECT_FALSE(published(work.id));
    // Told once: what went back stays until the user has been told, and nothing more came.
    EXPECT_EQ(store->clones().entriesReturnedToHome().size(), 2u);
    // The watch begins after the entries were added, so it counts the acknowledgements alone. The
    // first empties the list and is announced; the second finds it empty and stays silent.
    QSignalSpy told(&store->clones(), &CloneStore::entriesReturnedToHomeChanged);
    store->clones().acknowledgeEntriesReturnedToHome();
    EXPECT_FALSE(store->clones().hasEntriesReturnedToHome());
    store->clones().acknowledgeEntriesReturnedToHome();
    EXPECT_EQ(told.count(), 1);
}

TEST_F(CloneDeletionTest, AFailedDeletionLeavesTheRuntimeFolders) {
    client->executeAnswer = [](const auto&) {
        return HelperResult<ExecuteCloneDeletionResponse>(unexpected(HelperClientError(failureOf(HelperErrorCode::cloneRunning))));
    };
    start();
    // A folder is named on purpose, so that there is something to remove and the absence of a
    // removal means more than an empty list.
    folders->runtime[bundleOf(work)] = {"/run/user/1000/velmar-clones/c" + work.shortID};
    ASSERT_FALSE(deleteClone(work.id));
    for (const auto& call : folders->calls()) EXPECT_FALSE(call.starts_with("remove")) << call;
    EXPECT_EQ(published(work.id)->installationState, CloneInstallationState::ready);
}

// The name becomes part of the test's own name, so it may hold only letters, digits and
// underscores.
struct HeldFilesCase {
    const char* name;
    bool cloneRuns;
};

class AnOldHomeStillHoldingTheUsersFiles : public CloneDeletionTest, public ::testing::WithParamInterface<HeldFilesCase> {};

// What could not go back (or cannot while the clone runs) keeps the clone: the daemon is not
// asked to delete it and it stays as it was. A clone that runs gets the daemon's refusal, whose
// alert offers to quit it; after the quit, its old home goes back and the deletion goes on.
TEST_P(AnOldHomeStillHoldingTheUsersFiles, KeepsTheClone) {
    start();
    const auto oldHome = oldHomeOf(work);
    // Nothing has gone back and two entries remain in the old home. The two cases differ just in
    // whether the clone is running, which alone decides the error that comes out.
    folders->oldHomes[bundleOf(work)] = {{}, {oldHome / "clash.txt", oldHome / "Project"}, GetParam().cloneRuns, oldHome};
    folders->runtime[bundleOf(work)] = {"/tmp/velmar-1000-c" + work.shortID};

    auto inspection = inspect(work.id);
    auto outcome = finished(store->clones().executeCloneDeletionPlan(inspection));
    ASSERT_TRUE(helperErrorOf(outcome));
    if (GetParam().cloneRuns) {
        // The store gives this answer itself: the calls checked below hold the inspection and
        // nothing more. It has the form of the daemon's refusal, so the user gets the same alert.
        EXPECT_EQ(failureIn(outcome)->code, HelperErrorCode::cloneRunning);
    } else {
        // The message names the clone and its old home, then a blank line, then the remaining
        // paths one to a line, so the user can find and move them.
        const auto message = english("clone_deletion.user_files_remain"_key, {"Work", oldHome.string()}) + "\n\n" +
                             (oldHome / "clash.txt").string() + "\n" + (oldHome / "Project").string();
        EXPECT_EQ(*helperErrorOf(outcome), HelperClientError(Error{message}));
    }
    EXPECT_EQ(client->calls, std::vector<std::string>{"inspect " + work.id.text()});
    EXPECT_EQ(published(work.id)->installationState, CloneInstallationState::ready);
    EXPECT_EQ(saved(work.id)->installationState, CloneInstallationState::ready);
    for (const auto& call : folders->calls()) EXPECT_FALSE(call.starts_with("remove")) << call;

    if (!GetParam().cloneRuns) return;
    // Stands for the files having gone back once the clone has quit: with no scripted result,
    // nothing holds the deletion up any more.
    folders->oldHomes.erase(bundleOf(work));
    // The inspection from before the refusal is used again. Its plan was never executed, so it
    // still counts, and the execution below carries its ID.
    ASSERT_TRUE(finished(store->clones().terminateClone(inspection)));
    EXPECT_EQ(client->calls, (std::vector<std::string>{"inspect " + work.id.text(), "terminate " + work.id.text(),
                                                       "execute " + inspection.helperInspection.planID.text()}));
    EXPECT_EQ(folders->calls().back(), "remove /tmp/velmar-1000-c" + work.shortID);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnOldHomeStillHoldingTheUsersFiles,
                         ::testing::Values(HeldFilesCase{"ThatCouldNotGoBack", false},
                                           HeldFilesCase{"WhileTheCloneRuns", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneDeletionTest, ResumptionWithoutADaemonClientDoesNothing) {
    withClient = false;
    work.installationState = CloneInstallationState::deleting;
    start();
    finished(store->clones().resumePendingCloneDeletions());
    // The mark stays, so a later start that has a client can still take the deletion up, and the
    // missing client is not reported as an error.
    EXPECT_EQ(published(work.id)->installationState, CloneInstallationState::deleting);
    EXPECT_FALSE(store->helper().helperErrorMessage());
}

}  // namespace
}  // namespace velmar::app::testing
