// The user's files that went back to the user's home from clones' old homes, as the store learns
// of them and tells them once: at its start, for every clone, and after a clone's launch, from
// the record its start wrote. (Before a deletion: the deletion's tests.)
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/store/CloneSessionFoldersDouble.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::LaunchCloneRequest;
using protocol::LaunchCloneResponse;

constexpr std::int64_t build = 7;

PersistedCloneRecord cloneAt(const PersistedApplicationRecord& source, std::string name, std::string shortID) {
    auto record = cloneRecord(source, std::move(name));
    record.shortID = std::move(shortID);
    record.bundleIdentifier = "com.ostry.velma.clone." + record.shortID;
    record.sourceApplicationName = source.name;
    record.applicationPath = "/home/someone/Library/Application Support/Velmar/Clones/c" + record.shortID + "/Clone.app";
    return record;
}

// Three clones of gedit, one still being created; a ready daemon that starts them, or refuses
// as `refusal` says.
class CloneHomeReturnTest : public ::testing::Test, public StoreFixture {
public:
    PersistedApplicationRecord gedit = applicationRecord("gedit", "org.gnome.gedit");
    PersistedCloneRecord notes = cloneAt(gedit, "Notes", "00112233445566aa");
    PersistedCloneRecord drafts = cloneAt(gedit, "Drafts", "00112233445566bb");
    PersistedCloneRecord making = cloneAt(gedit, "Making", "00112233445566cc");
    std::shared_ptr<CloneSessionFoldersDouble> folders = std::make_shared<CloneSessionFoldersDouble>();
    bool withFolders = true;
    std::optional<HelperFailure> refusal;
    std::unique_ptr<VelmarStore> store;

    void SetUp() override {
        making.installationState = CloneInstallationState::creating;
        moreServices = [this](StoreServices& services) {
            auto client = HelperClientDouble::answeringStatus([]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
                co_return capableHelperStatus(build);
            });
            client->script<HelperOperation::launchClone>(
                [this](LaunchCloneRequest request, HelperCallOptions) -> QCoro::Task<HelperResult<LaunchCloneResponse>> {
                    if (refusal) co_return unexpected(HelperClientError(*refusal));
                    const auto& clone = request.cloneID == notes.id ? notes : drafts;
                    // gedit has no launch configuration of its own: no data folder is named.
                    co_return LaunchCloneResponse{clone.id, clone.shortID, clone.bundleIdentifier, *clone.applicationPath,
                                                  std::nullopt};
                });
            services.helperClient = client;
            services.requiredHelperBuild = build;
            if (withFolders) services.cloneSessionFolders = folders;
        };
    }

    static std::filesystem::path bundleOf(const PersistedCloneRecord& clone) { return *clone.applicationPath; }

    void start() {
        PersistedStateV5 state;
        state.applications = {gedit};
        state.clones = {notes, drafts, making};
        state.workspaces = {{Uuid::random(), "Main", WorkspaceAccent::indigo, {}}};
        writeState(state);
        store = makeStore();
        store->setAppLanguage(AppLanguage::english);
    }
    // Done once every ready clone's old home has been looked at.
    void waitForTheStartsReturns() {
        auto looked = [&] {
            return std::ranges::count_if(folders->calls(), [](const auto& call) { return call.starts_with("return "); });
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return looked() >= 2; }, 5000));
    }
};

// Each clone's old home is returned (the adapter leaves a running one alone); what went back, from
// any of them, is told in one change, and forgotten once the user has been told.
TEST_F(CloneHomeReturnTest, AtTheStoresStartEveryClonesOldHomeIsReturnedAndToldOnce) {
    folders->recorded[bundleOf(notes)] = {{"Notes", "/home/someone/todo.txt"}};
    folders->recorded[bundleOf(drafts)] = {{"Drafts", "/home/someone/Project (from Drafts)"}};
    start();
    QSignalSpy told(&store->clones(), &CloneStore::entriesReturnedToHomeChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->clones().hasEntriesReturnedToHome(); }, 5000));

    EXPECT_EQ(store->clones().entriesReturnedToHome(),
              (std::vector<HomeEntryReturned>{{"Notes", "/home/someone/todo.txt"},
                                              {"Drafts", "/home/someone/Project (from Drafts)"}}));
    EXPECT_EQ(folders->calls(), (std::vector<std::string>{"return " + bundleOf(notes).string() + " as Notes",
                                                          "return " + bundleOf(drafts).string() + " as Drafts"}));
    EXPECT_EQ(told.count(), 1);

    store->clones().acknowledgeEntriesReturnedToHome();
    EXPECT_FALSE(store->clones().hasEntriesReturnedToHome());
    EXPECT_EQ(told.count(), 2);
}

TEST_F(CloneHomeReturnTest, WhenNothingWentBackNothingIsTold) {
    start();
    QSignalSpy told(&store->clones(), &CloneStore::entriesReturnedToHomeChanged);
    waitForTheStartsReturns();
    QCoreApplication::processEvents();
    EXPECT_EQ(told.count(), 0);
    EXPECT_FALSE(store->clones().hasEntriesReturnedToHome());
}

// A clone's start returns its old home itself and records it; the record is taken after the
// launch succeeded, and only then.
TEST_F(CloneHomeReturnTest, WhatALaunchedClonesStartReturnedIsToldOnce) {
    start();
    waitForTheStartsReturns();
    folders->recorded[bundleOf(notes)] = {{"Notes", "/home/someone/notes (from Notes).txt"}};

    refusal = HelperFailure{HelperErrorCode::launchFailed, "no", {}, {}};
    EXPECT_FALSE(awaitWithin(store->clones().launchClone(notes.id, AnalyticsSource::cloneLibrary)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(store->clones().hasEntriesReturnedToHome());

    refusal.reset();
    EXPECT_TRUE(awaitWithin(store->clones().launchClone(notes.id, AnalyticsSource::cloneLibrary)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->clones().hasEntriesReturnedToHome(); }, 5000));
    EXPECT_EQ(store->clones().entriesReturnedToHome(),
              (std::vector<HomeEntryReturned>{{"Notes", "/home/someone/notes (from Notes).txt"}}));
    EXPECT_EQ(folders->calls().back(), "take " + bundleOf(notes).string());

    // The record is gone: a second launch tells nothing new.
    store->clones().acknowledgeEntriesReturnedToHome();
    EXPECT_TRUE(awaitWithin(store->clones().launchClone(notes.id, AnalyticsSource::cloneLibrary)));
    QTest::qWait(50);
    EXPECT_FALSE(store->clones().hasEntriesReturnedToHome());
}

TEST_F(CloneHomeReturnTest, WithoutTheServiceNothingIsReturnedOrTold) {
    withFolders = false;
    start();
    EXPECT_TRUE(awaitWithin(store->clones().launchClone(notes.id, AnalyticsSource::cloneLibrary)));
    QTest::qWait(50);
    EXPECT_FALSE(store->clones().hasEntriesReturnedToHome());
    EXPECT_TRUE(folders->calls().empty());
}

}  // namespace
}  // namespace velmar::app::testing
