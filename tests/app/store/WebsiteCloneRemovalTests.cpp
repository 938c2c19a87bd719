// Removing website clones with their data in three saved stages, finishing interrupted
// removals at start-up, and the live data store service the store is given.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotimer.h>

#include "app/store/LiveWebsiteCloneDataStoreService.h"
#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/store/StoreTestSupport.h"
#include "tests/app/store/WebsiteCloneDoubles.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using RemovalResult = Expected<void, WebsiteCloneError>;

// The outer optional tells whether a result came within the five seconds, the Expected inside it
// whether the operation succeeded. That is why the tests below assert `removed && ...` first: a
// task that hangs then fails the assertion instead of being read as a result.
template <class T>
std::optional<T> finished(QCoro::Task<T> task) {
    return awaitWithin(std::move(task), 5s);
}

// Each call makes a fresh entry id, even for the same website clone. Mail's three entries
// therefore share one clone id but can still be told apart when a test compares which rows stayed.
inline PersistedWorkspaceEntryRecord websiteCloneEntryRecord(const Uuid& websiteCloneID) {
    return {Uuid::random(), {PersistedWorkspaceEntryPayload::WebsiteClone{websiteCloneID}}, {}, {}, {}};
}

// Two website clones, Mail and Chat, with their data. Workspace A holds an application,
// Mail, Chat and Mail again; B holds Mail and a website.
class WebsiteCloneRemovalTest : public ::testing::Test, public StoreFixture {
public:
    PersistedApplicationRecord notes = applicationRecord("Notes", "com.example.notes");
    PersistedWebsiteCloneRecord mail{Uuid::random(), "Mail", "https://mail.example.com/"};
    PersistedWebsiteCloneRecord chat{Uuid::random(), "Chat", "https://chat.example.com/"};
    // The entries take their ids from the records declared above them. Members are initialised in
    // the order of declaration, so an entry moved above its record would read an id that has not
    // been set yet.
    PersistedWorkspaceEntryRecord notesEntry = applicationEntryRecord(notes.id);
    PersistedWorkspaceEntryRecord mailEntry = websiteCloneEntryRecord(mail.id);
    PersistedWorkspaceEntryRecord chatEntry = websiteCloneEntryRecord(chat.id);
    PersistedWorkspaceEntryRecord secondMailEntry = websiteCloneEntryRecord(mail.id);
    PersistedWorkspaceEntryRecord otherMailEntry = websiteCloneEntryRecord(mail.id);
    PersistedWorkspaceEntryRecord websiteEntry{
        Uuid::random(), {PersistedWorkspaceEntryPayload::Website{"Docs", "https://docs.example.com/"}}, {}, {}, {}};
    // The fixture keeps its own pointers to the doubles it hands to the store. The data and the
    // closed windows can thus be looked at after the store has been reset, and a second store made
    // in the same test meets the data the first one left.
    std::shared_ptr<FakeDataStores> dataStores = std::make_shared<FakeDataStores>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::unique_ptr<VelmarStore> store;

    // The hook puts the doubles among the services of a store. A test that assigns `moreServices`
    // itself replaces this one altogether and has to set the data store service again, as the
    // start-up order test does.
    WebsiteCloneRemovalTest() {
        moreServices = [this](StoreServices& services) {
            services.websiteCloneDataStoreService = dataStores;
            services.websiteCloneWindowService = windows;
        };
        // Data exists for Mail and Chat from the start. A test that writes a further clone has to
        // insert that clone's id here itself.
        dataStores->present = {mail.id, chat.id};
    }

    // Call this before makeStore(), because the store takes its first state from the file. The
    // workspaces do not depend on the argument: writeClones({mail}) still writes Chat's entry into
    // A, and the tests that pass Mail alone compare clones or bytes, not entry ids.
    void writeClones(std::vector<PersistedWebsiteCloneRecord> clones) {
        PersistedStateV5 state;
        state.applications = {notes};
        state.websiteClones = std::move(clones);
        state.workspaces = {{Uuid::random(), "A", WorkspaceAccent::indigo, {notesEntry, mailEntry, chatEntry, secondMailEntry}},
                            {Uuid::random(), "B", WorkspaceAccent::cyan, {otherMailEntry, websiteEntry}}};
        writeState(state);
    }

    // The entry ids of each workspace, saved or published alike.
    template <class Workspaces>
    static std::vector<std::vector<Uuid>> entryIDs(const Workspaces& workspaces) {
        std::vector<std::vector<Uuid>> ids;
        for (const auto& workspace : workspaces) {
            // A workspace gets its inner list even when it has no entries, so positions in the
            // result match positions of the workspaces, and an entry that turned up in the wrong
            // workspace would make the comparison fail.
            ids.emplace_back();
            for (const auto& entry : workspace.entries) ids.back().push_back(entry.id);
        }
        return ids;
    }
    // Works for saved records and published clones alike, since it needs just `id` and
    // `installationState`. The order is kept, so a comparison also notices clones that changed
    // places.
    template <class Clones>
    static std::vector<std::pair<Uuid, WebsiteCloneInstallationState>> cloneStates(const Clones& clones) {
        std::vector<std::pair<Uuid, WebsiteCloneInstallationState>> states;
        for (const auto& clone : clones) states.emplace_back(clone.id, clone.installationState);
        return states;
    }
    std::vector<std::vector<Uuid>> savedEntryIDs() const { return entryIDs(savedState().workspaces); }
    // The published variants read through `store` and need it alive. The saved ones go by the
    // file, which is why a test can still call savedClones() after it has reset the store.
    std::vector<std::vector<Uuid>> publishedEntryIDs() const { return entryIDs(store->workspaces().workspaces()); }
    std::vector<std::pair<Uuid, WebsiteCloneInstallationState>> savedClones() const {
        return cloneStates(savedState().websiteClones);
    }
    std::vector<std::pair<Uuid, WebsiteCloneInstallationState>> publishedClones() const {
        return cloneStates(store->websiteClones().websiteClones());
    }
    // The ids in the order writeClones() lays them out: what both the file and the store must show
    // as long as a removal has not reached its last stage.
    std::vector<std::vector<Uuid>> allEntryIDs() const {
        return {{notesEntry.id, mailEntry.id, chatEntry.id, secondMailEntry.id}, {otherMailEntry.id, websiteEntry.id}};
    }
    static std::string text(TextKey key) { return shippedLocalization().text(key, AppLanguage::english); }
};

// Follows one removal through its stages: `deleting` is saved, the window is closed and the data
// removed, then the clone and its entries leave the file and the model together. The hook looks at
// the middle stage, the checks after the wait at the end.
TEST_F(WebsiteCloneRemovalTest, RemovalSavesDeletingFirstThenDropsTheCloneAndOnlyItsEntries) {
    writeClones({mail, chat});
    store = makeStore();
    std::vector<std::pair<Uuid, WebsiteCloneInstallationState>> whileRemoving;
    // Runs inside the removal of the data. By then the `deleting` mark must be in the file as well
    // as in the model, because a start after an interruption here has just the file to tell it
    // that Mail's removal is unfinished.
    dataStores->whileRemoving = [&] {
        EXPECT_EQ(windows->closed, std::vector{mail.id});  // closed before its data goes
        whileRemoving = savedClones();
        EXPECT_EQ(publishedClones(), whileRemoving);
    };
    QSignalSpy removedRows(&store->workspaces(), &WorkspaceStore::entryRemoved);

    auto removed = finished(store->websiteClones().removeWebsiteClone(mail.id));

    ASSERT_TRUE(removed && removed->hasValue());
    EXPECT_EQ(whileRemoving, (std::vector{std::pair{mail.id, WebsiteCloneInstallationState::deleting},
                                          std::pair{chat.id, WebsiteCloneInstallationState::ready}}));
    EXPECT_EQ(dataStores->present, std::set{chat.id});
    std::vector<std::vector<Uuid>> kept{{notesEntry.id, chatEntry.id}, {websiteEntry.id}};
    EXPECT_EQ(publishedEntryIDs(), kept);
    EXPECT_EQ(savedEntryIDs(), kept);
    EXPECT_EQ(publishedClones(), (std::vector{std::pair{chat.id, WebsiteCloneInstallationState::ready}}));
    EXPECT_EQ(savedClones(), publishedClones());
    // Each removed row announced, the later rows of a workspace first.
    std::vector<std::pair<int, int>> rows;
    // The arguments are the workspace index and the row. A holds Notes, Mail, Chat, Mail in rows 0
    // to 3, so row 3 goes before row 1. Taken the other way round, the second Mail would already
    // have slid to row 2, and row 3 would point past the end.
    for (const auto& arguments : removedRows) rows.emplace_back(arguments[0].toInt(), arguments[1].toInt());
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{0, 3}, {0, 1}, {1, 0}}));
}

// An id that no clone has counts as already removed: the result is a success, not an error, so
// asking twice does no harm. Comparing the bytes shows that the file was not touched.
TEST_F(WebsiteCloneRemovalTest, RemovingAnUnknownCloneSucceedsAndWritesNothing) {
    writeClones({mail});
    store = makeStore();
    auto bytes = fileBytes(file);
    auto removed = finished(store->websiteClones().removeWebsiteClone(Uuid::random()));
    ASSERT_TRUE(removed && removed->hasValue());
    EXPECT_EQ(fileBytes(file), bytes);
    EXPECT_TRUE(windows->closed.empty());
}

// One way for a removal to fail, with what it leaves behind. `breakIt` runs after the store is
// made, so the first start itself works, and before the removal. `dataGone` tells whether Mail's
// data had already been removed when the failure came.
struct InterruptedRemoval {
    const char* name;
    std::function<void(WebsiteCloneRemovalTest&)> breakIt;
    WebsiteCloneError error;
    WebsiteCloneInstallationState stateAfter;  // in memory and in the file
    bool dataGone;
};

class InterruptedRemovalTest : public WebsiteCloneRemovalTest,
                               public ::testing::WithParamInterface<InterruptedRemoval> {};

// Covers two starts. The first removal fails at the given stage, and the entries must all still be
// there, even when the data is gone, because they leave in the same last step as the clone. The
// second start must then finish the removal without being asked.
TEST_P(InterruptedRemovalTest, LeavesTheCloneForTheNextStartWhichFinishesIt) {
    const auto& removal = GetParam();
    writeClones({mail, chat});
    store = makeStore();
    removal.breakIt(*this);

    auto removed = finished(store->websiteClones().removeWebsiteClone(mail.id));

    ASSERT_TRUE(removed && !removed->hasValue());
    EXPECT_EQ(removed->error(), removal.error);
    std::vector expected{std::pair{mail.id, removal.stateAfter}, std::pair{chat.id, WebsiteCloneInstallationState::ready}};
    EXPECT_EQ(publishedClones(), expected);
    EXPECT_EQ(savedClones(), expected);
    EXPECT_EQ(dataStores->present.contains(mail.id), !removal.dataGone);
    EXPECT_EQ(publishedEntryIDs(), allEntryIDs());
    EXPECT_EQ(savedEntryIDs(), allEntryIDs());

    // The next start, with a working disk and data store.
    store.reset();
    failWrites(false);
    dataStores->failing.clear();
    // Needed for the `lastSaveFails` case: its hook makes writes fail during the data removal, so
    // leaving it in place would break the recovery in the same way again.
    dataStores->whileRemoving = nullptr;
    store = makeStore();
    // When the very first save fails, the file still says `ready` and holds no trace of the
    // removal. The next start therefore keeps Mail as an ordinary clone.
    if (removal.stateAfter == WebsiteCloneInstallationState::ready) {
        EXPECT_EQ(publishedClones(), expected);  // nothing was left to finish
        return;
    }
    // Recovery goes on after makeStore() has returned, hence the wait for the published list to
    // shrink from two clones to one. The file is read straight afterwards, which relies on the
    // store saving before it publishes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->websiteClones().websiteClones().size() == 1; }, 5000));
    EXPECT_EQ(savedClones(), (std::vector{std::pair{chat.id, WebsiteCloneInstallationState::ready}}));
    EXPECT_FALSE(dataStores->present.contains(mail.id));
    std::vector<std::vector<Uuid>> kept{{notesEntry.id, chatEntry.id}, {websiteEntry.id}};
    EXPECT_EQ(savedEntryIDs(), kept);
    EXPECT_EQ(store->toastMessage(), std::nullopt);
}

// One failure for each stage. Writes failing from the outset leave `ready` with the data kept. A
// failing data store leaves `deleting` with the data kept. Writes that start failing during the
// data removal let the first save through, so `deleting` is saved and the data gone, but the clone
// cannot be dropped.
INSTANTIATE_TEST_SUITE_P(
    Stages, InterruptedRemovalTest,
    ::testing::Values(
        InterruptedRemoval{"firstSaveFails", [](auto& test) { test.failWrites(true); },
                           WebsiteCloneError::persistenceFailed, WebsiteCloneInstallationState::ready, false},
        InterruptedRemoval{"dataStoreRemovalFails", [](auto& test) { test.dataStores->failing = {test.mail.id}; },
                           WebsiteCloneError::deletionFailed, WebsiteCloneInstallationState::deleting, false},
        InterruptedRemoval{"lastSaveFails",
                           [](auto& test) { test.dataStores->whileRemoving = [&test] { test.failWrites(true); }; },
                           WebsiteCloneError::persistenceFailed, WebsiteCloneInstallationState::deleting, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebsiteCloneRemovalTest, AFailedSaveOfTheLastStageShowsTheSaveFailure) {
    writeClones({mail});
    store = makeStore();
    // Writes break only once the data is being removed. The save of `deleting` has gone through by
    // then, so the message must come from the last save.
    dataStores->whileRemoving = [this] { failWrites(true); };
    finished(store->websiteClones().removeWebsiteClone(mail.id));
    EXPECT_EQ(store->persistenceErrorMessage(), text("store.persistence.save_failed"_key));
}

TEST_F(WebsiteCloneRemovalTest, RecoveryGoesOnPastAFailureAndShowsTheRecoveryToast) {
    auto third = PersistedWebsiteCloneRecord{Uuid::random(), "Maps", "https://maps.example.com/"};
    // Mail and Chat are both unfinished, with a ready clone between them, and Mail comes first and
    // fails. If recovery stopped at the first failure, or took the ready clone for an unfinished
    // one, the expected lists below would not match.
    mail.installationState = chat.installationState = WebsiteCloneInstallationState::deleting;
    writeClones({mail, third, chat});
    dataStores->present.insert(third.id);
    dataStores->failing = {mail.id};

    store = makeStore();

    ASSERT_TRUE(QTest::qWaitFor([&] { return store->toastMessage().has_value(); }, 5000));
    EXPECT_EQ(store->toastMessage(), text("website_clone.error.recovery"_key));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->websiteClones().websiteClones().size() == 2; }, 5000));
    std::vector expected{std::pair{mail.id, WebsiteCloneInstallationState::deleting},
                         std::pair{third.id, WebsiteCloneInstallationState::ready}};
    EXPECT_EQ(publishedClones(), expected);
    EXPECT_EQ(savedClones(), expected);
    EXPECT_EQ(dataStores->present, (std::set{mail.id, third.id}));
    // Mail's window is closed although its data could not be removed, as closing comes before the
    // attempt on the data. The ready clone's window is left alone.
    EXPECT_EQ(windows->closed, (std::vector{mail.id, chat.id}));
    EXPECT_EQ(savedEntryIDs(), (std::vector<std::vector<Uuid>>{{notesEntry.id, mailEntry.id, secondMailEntry.id},
                                                                {otherMailEntry.id, websiteEntry.id}}));
    // The windows are offered only the ready clones.
    auto available = store->websiteClones().availableWebsiteClonesForWindows();
    // Two clones are still published, but Mail is marked `deleting`, so one is left to offer.
    ASSERT_EQ(available.size(), 1u);
    EXPECT_EQ(available[0].id, third.id);
}

TEST_F(WebsiteCloneRemovalTest, StartUpFinishesRemovalsBeforeTheDaemonIsValidated) {
    mail.installationState = WebsiteCloneInstallationState::deleting;
    writeClones({mail, chat});
    std::vector<std::string> events;
    dataStores->events = &events;
    // Both doubles write to the same list, which makes their order comparable: the data store
    // notes a removal, the helper client a status request. The fixture's own hook is replaced
    // here, so the data stores are passed on again.
    moreServices = [&](StoreServices& services) {
        services.websiteCloneDataStoreService = dataStores;
        services.helperClient = HelperClientDouble::answeringStatus([&events]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
            events.push_back("validate");
            co_return capableHelperStatus(1);
        });
    };
    store = makeStore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ(events, (std::vector<std::string>{"remove " + mail.id.text(), "validate"}));
    store.reset();  // before the events it writes to
}

TEST_F(WebsiteCloneRemovalTest, AStoreGoneWhileTheDataGoesLeavesTheCloneForTheNextStart) {
    writeClones({mail});
    store = makeStore();
    auto removing = store->websiteClones().removeWebsiteClone(mail.id);
    // The hook has to be in place before the task gets as far as the data removal. It destroys the
    // store from inside that step, and the task must still come to an end and report an error.
    dataStores->whileRemoving = [this] { store.reset(); };
    auto removed = finished(std::move(removing));
    ASSERT_TRUE(removed && !removed->hasValue());
    EXPECT_EQ(savedClones(), (std::vector{std::pair{mail.id, WebsiteCloneInstallationState::deleting}}));
}

// ---- The live data store service ----

class LiveDataStoreTest : public ::testing::Test {
public:
    QTemporaryDir folder;
    // Just a path inside the temporary folder, with nothing made there yet, so a test may put a
    // plain file in its place. `folder` must stay declared first, since the path is built from it.
    std::filesystem::path stores = std::filesystem::path(folder.path().toStdString()) / "WebsiteDataStores";
};

TEST_F(LiveDataStoreTest, TellsTheFailuresAsWebsiteCloneErrors) {
    Uuid id = Uuid::random();
    LiveWebsiteCloneDataStoreService disabled(std::make_shared<core::WebsiteDataStoreService>(false, stores));
    EXPECT_FALSE(disabled.isSupported());
    EXPECT_EQ(disabled.dataStore(id).error(), WebsiteCloneError::requiresMacOS14);
    EXPECT_EQ(finished(disabled.allDataStoreIdentifiers())->error(), WebsiteCloneError::requiresMacOS14);
    EXPECT_EQ(finished(disabled.removeDataStore(id))->error(), WebsiteCloneError::requiresMacOS14);

    // A file where the folder of the stores belongs: nothing can be made, read or removed.
    writeBytes(stores, "not a folder");
    LiveWebsiteCloneDataStoreService blocked(std::make_shared<core::WebsiteDataStoreService>(true, stores));
    // Failing to make a store and failing to list the stores give the same error; a failed removal
    // has its own. With support switched off, above, the three calls share one error instead.
    EXPECT_EQ(blocked.dataStore(id).error(), WebsiteCloneError::dataStoreCreationFailed);
    EXPECT_EQ(finished(blocked.allDataStoreIdentifiers())->error(), WebsiteCloneError::dataStoreCreationFailed);
    EXPECT_EQ(finished(blocked.removeDataStore(id))->error(), WebsiteCloneError::deletionFailed);
}

TEST_F(LiveDataStoreTest, RemovesOnAWorkerAndAStoreAlreadyGoneCountsAsRemoved) {
    LiveWebsiteCloneDataStoreService live(std::make_shared<core::WebsiteDataStoreService>(true, stores));
    Uuid id = Uuid::random();
    auto store = live.dataStore(id);
    ASSERT_TRUE(store.hasValue());
    writeBytes(store->storageFolder / "Cookies", "cookie");
    EXPECT_EQ(finished(live.allDataStoreIdentifiers())->value(), std::set{id});
    EXPECT_TRUE(finished(live.removeDataStore(id))->hasValue());
    // The second removal finds nothing and still succeeds. Recovery needs this: after a failed
    // last save the clone is still marked `deleting` while its data is gone, and the next start
    // asks for the removal once more.
    EXPECT_TRUE(finished(live.removeDataStore(id))->hasValue());
    EXPECT_TRUE(finished(live.allDataStoreIdentifiers())->value().empty());
}

}  // namespace
}  // namespace velmar::app::testing
