// Loading the state file at construction, the block after a failed load, the reset, and
// what a failed write leaves published and on disk.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

// Runs a store against a real state file and compares what it publishes with what is on disk. Most
// tests prepare the file or the services first, because loading, the first run and its save happen
// inside the constructor, and then act on the store. Failures come in two kinds with different
// rules: a failed load blocks saving until a retry or reset, while a failed save leaves the old
// file and a notice that can be dismissed. Later tests cover the texts shown per language,
// navigation properties, the daemon's first status request and the choice of the clone library
// tab.
class StorePersistenceTest : public ::testing::Test, public StoreFixture {
protected:
    // Reads the shipped tables directly and defaults to English, so an expected text does not
    // depend on the language the tested store is set to.
    std::string text(TextKey key, AppLanguage language = AppLanguage::english) {
        return shippedLocalization().text(key, language);
    }
    // Keeps the published order, so comparing the result checks the order of the workspaces as
    // well as their names.
    std::vector<std::string> workspaceNames(const VelmarStore& store) {
        std::vector<std::string> names;
        for (const auto& workspace : store.workspaces().workspaces()) names.push_back(workspace.name);
        return names;
    }
};

struct ConstructionCase {
    const char* name;
    std::optional<std::string> fileContent;  // none: no file
    bool blocked;
    std::vector<std::string> workspaceNames;
    // May be true only for a case with file content, because the test then dereferences
    // fileContent to compare the bytes.
    bool fileUnchanged;
};

// The parameter comes through WithParamInterface because the base is already a Test; TestWithParam
// would add a second one.
class StoreConstructionTest : public StorePersistenceTest, public ::testing::WithParamInterface<ConstructionCase> {};

// Creates new random ids at each call, so two calls give different files; a test that compares
// bytes has to read them from the file it wrote.
PersistedStateV5 twoWorkspaceState() {
    PersistedStateV5 state;
    auto chrome = applicationRecord("Chrome", "com.google.chrome");
    state.applications = {chrome};
    state.workspaces = {{Uuid::random(), "Work", WorkspaceAccent::coral, {applicationEntryRecord(chrome.id)}},
                        {Uuid::random(), "Home", WorkspaceAccent::mint, {}}};
    return state;
}

// Separates the two outcomes of construction: a file that exists is left byte for byte as it was,
// readable or not, and a missing one is created by the first run.
TEST_P(StoreConstructionTest, PublishesTheLoadedStateAndWritesOnlyWhenItMay) {
    const auto& param = GetParam();
    // Gives the first run one application to find, which is why its workspace is expected to have
    // one entry.
    discovery->applications = {applicationRecord("Chrome", "com.google.chrome")};
    if (param.fileContent) writeBytes(file, *param.fileContent);

    auto store = makeStore();

    EXPECT_EQ(store->isPersistentStateLoadBlocked(), param.blocked);
    EXPECT_EQ(workspaceNames(*store), param.workspaceNames);
    // Even a failed load publishes a workspace, so there is a first one to select in all the
    // cases.
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), store->workspaces().workspaces().front().id);
    EXPECT_EQ(store->persistenceErrorMessage(),
              param.blocked ? std::optional(text("store.persistence.load_failed"_key)) : std::nullopt);
    if (param.fileUnchanged) {
        EXPECT_EQ(fileBytes(file), *param.fileContent);
        // The folder holds the state file alone, so loading left no temporary or set-aside copy
        // next to it.
        EXPECT_EQ(folderNames(file.parent_path()), std::vector<std::string>{"state-v1.json"});
    } else {
        // The first run writes what it publishes.
        auto saved = savedState();
        ASSERT_EQ(saved.workspaces.size(), 1u);
        // The same id on both sides shows that the published workspace was saved, and not another
        // default one of the same name.
        EXPECT_EQ(saved.workspaces[0].id, store->workspaces().workspaces()[0].id);
        EXPECT_EQ(saved.workspaces[0].entries.size(), 1u);
        EXPECT_EQ(saved.applications, discovery->applications);
        EXPECT_TRUE(saved.didCompleteInitialDiscovery);
    }
}

// The damaged file breaks off inside a key. The newerSchema file is well-formed JSON with version
// 6 where the valid state has 5, and it must be blocked in the same way: writing over it would
// destroy data this version cannot read.
INSTANTIATE_TEST_SUITE_P(
    StateFiles, StoreConstructionTest,
    ::testing::Values(ConstructionCase{"missing", std::nullopt, false, {"My Workspace"}, false},
                      ConstructionCase{"valid", twoWorkspaceState().prettyText().value(), false, {"Work", "Home"}, true},
                      ConstructionCase{"damaged", std::string("{\"schemaVersion\": 5, \"workspa"), true, {"My Workspace"}, true},
                      ConstructionCase{"newerSchema",
                                       std::string(R"({"schemaVersion": 6, "workspaces": [], "applications": []})"),
                                       true, {"My Workspace"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorePersistenceTest, NothingIsWrittenWhileALoadFailureIsUnresolved) {
    const std::string damaged = "{\"schemaVersion\": 5, \"workspa";
    writeBytes(file, damaged);
    auto store = makeStore();
    // The default workspace published after the failed load; its id is compared again after the
    // retry.
    auto id = store->workspaces().workspaces().front().id;

    // A change that cannot be saved is refused as a whole: the call returns false and the
    // published name stays as it was.
    EXPECT_FALSE(store->workspaces().renameWorkspace(id, "Renamed"));
    EXPECT_FALSE(store->workspaces().createWorkspace("Another", WorkspaceAccent::cyan));
    // In a store that can save, this would translate the default workspace's name. Here the name
    // must remain the English one, as checked below.
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    store->dismissPersistenceError();  // a load failure is answered only by retry or reset

    EXPECT_EQ(fileBytes(file), damaged);
    EXPECT_EQ(store->workspaces().workspaces().front().name, text("workspace.default_name"_key));
    // The refused saves leave the notice about the unread file.
    EXPECT_EQ(store->persistenceErrorMessage(), text("store.persistence.load_failed"_key));
    EXPECT_TRUE(store->isPersistentStateLoadBlocked());
    // An unresolved load failure counts as busy by itself, with no operation under way.
    EXPECT_TRUE(store->isBusy());

    // Retry with the file still damaged: the same failure with a new default workspace.
    store->loadPersistentState();
    // The retry builds the default workspace anew instead of keeping the one published before, so
    // ids taken before a retry are no longer valid.
    EXPECT_NE(store->workspaces().workspaces().front().id, id);
    EXPECT_TRUE(store->isPersistentStateLoadBlocked());
    EXPECT_EQ(fileBytes(file), damaged);

    // Reset sets the file aside; the first run that follows unblocks saving.
    store->resetPersistentState();
    EXPECT_FALSE(store->isPersistentStateLoadBlocked());
    EXPECT_EQ(store->persistenceErrorMessage(), std::nullopt);
    // Two files: the damaged one under another name and the state file written by the first run.
    EXPECT_EQ(folderNames(file.parent_path()).size(), 2u);
    // Needs the new first id, since the reset replaced the workspaces; the same rename was refused
    // before it.
    EXPECT_TRUE(store->workspaces().renameWorkspace(store->workspaces().workspaces().front().id, "Renamed"));
    EXPECT_EQ(savedState().workspaces.front().name, "Renamed");
    EXPECT_FALSE(store->isBusy());
}

// A review request must not come while work is under way: a daemon operation reporting
// progress (a creation among them) counts.
TEST_F(StorePersistenceTest, IsBusyWhileADaemonOperationReportsProgress) {
    auto store = makeStore();
    // A first run that could save leaves the store idle, so what follows is due to the progress
    // alone.
    ASSERT_FALSE(store->isBusy());
    protocol::HelperProgressUpdate progress;
    progress.fractionCompleted = 0.5;
    // No clone is named, which shows that the progress as such makes the store busy and not its
    // link to a clone.
    store->clones().setCloneProgress(progress);
    EXPECT_TRUE(store->isBusy());
    store->clones().setCloneProgress(std::nullopt);
    EXPECT_FALSE(store->isBusy());
}

TEST_F(StorePersistenceTest, ASaveFailureOffersNoResetOfAHealthyFile) {
    writeState(twoWorkspaceState());
    // Taken before the store exists, so it would also reveal a write made by the constructor.
    auto before = fileBytes(file);
    auto store = makeStore();
    // Switched on after construction, so the load succeeds and just the later save fails.
    failWrites(true);

    EXPECT_FALSE(store->workspaces().renameWorkspace(store->workspaces().workspaces().front().id, "Renamed"));
    ASSERT_EQ(store->persistenceErrorMessage(), text("store.persistence.save_failed"_key));
    // With no load failure to resolve, the reset must do nothing. Otherwise it would set aside a
    // file that is still good because one write failed.
    store->resetPersistentState();

    EXPECT_EQ(folderNames(file.parent_path()), std::vector<std::string>{"state-v1.json"});
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_EQ(store->persistenceErrorMessage(), text("store.persistence.save_failed"_key));
    // Unlike the notice about an unread file, this one goes when dismissed, since the file on disk
    // is still valid.
    store->dismissPersistenceError();
    EXPECT_EQ(store->persistenceErrorMessage(), std::nullopt);
}

// With writes failing from the start, the first run cannot store its result. The store is then
// blocked just as after an unreadable file, and no partial file is left behind.
TEST_F(StorePersistenceTest, AFirstRunWhoseSaveFailsIsALoadFailure) {
    failWrites(true);
    auto store = makeStore();
    EXPECT_TRUE(store->isPersistentStateLoadBlocked());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(StorePersistenceTest, RepeatedIdentifiersLoadWithTheFirstOccurrence) {
    PersistedStateV5 state;
    auto first = applicationRecord("First", "com.example.first");
    // The copy keeps the id, and then gets another name and bundle identifier, so the entry's
    // title tells which of the two was used.
    auto second = first;
    second.name = "Second";
    second.bundleIdentifier = "com.example.second";
    state.applications = {first, second};
    PersistedCloneRecord clone;
    clone.id = Uuid::random();
    clone.shortID = "0123456789abcdef";
    clone.sourceApplicationID = first.id;
    clone.name = "Clone";
    state.clones = {clone, clone};
    auto entry = applicationEntryRecord(first.id);
    PersistedWorkspaceEntryRecord cloneEntry{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}};
    auto workspaceID = Uuid::random();
    // One entry is listed twice and a clone entry follows, three in all. All three are expected
    // after loading: repeated entries are not dropped.
    state.workspaces = {{workspaceID, "One", WorkspaceAccent::indigo, {entry, entry, cloneEntry}},
                        {workspaceID, "Same id", WorkspaceAccent::cyan, {}}};
    writeState(state);

    auto store = makeStore();

    ASSERT_EQ(store->workspaces().workspaces().size(), 2u);
    ASSERT_EQ(store->workspaces().workspaces()[0].entries.size(), 3u);
    EXPECT_EQ(store->workspaces().workspaces()[0].entries[0].title, "First");
    // Both workspaces stay in the list, but a lookup by their shared id gives the first one.
    EXPECT_EQ(store->workspaces().workspace(workspaceID)->name, "One");
    // Repeated ids are accepted as loadable data and do not count as a damaged file.
    EXPECT_FALSE(store->isPersistentStateLoadBlocked());
}

TEST_F(StorePersistenceTest, OnlyDefaultNamedWorkspacesFollowTheLanguageAndLongNamesStayWhole) {
    auto state = twoWorkspaceState();
    // Forty characters long, and equal to no default name, so it must survive both the load and
    // the language change unaltered.
    const std::string longName = "A name far longer than twenty characters";
    // The first and third workspaces carry the English default name. A workspace is recognised as
    // default-named by that text, wherever it stands in the list.
    state.workspaces[0].name = text("workspace.default_name"_key);
    state.workspaces[1].name = longName;
    state.workspaces.push_back({Uuid::random(), text("workspace.default_name"_key), WorkspaceAccent::cyan, {}});
    writeState(state);
    auto loaded = fileBytes(file);
    auto store = makeStore();
    // Loading alone writes nothing: the file has the same bytes as before the store was built.
    EXPECT_EQ(fileBytes(file), loaded);  // nothing to rename or cut at load

    store->setAppLanguage(AppLanguage::simplifiedChinese);

    auto chinese = text("workspace.default_name"_key, AppLanguage::simplifiedChinese);
    std::vector<std::string> expected{chinese, longName, chinese};
    EXPECT_EQ(workspaceNames(*store), expected);
    std::vector<std::string> saved;
    // Read back from disk, so the renaming is shown to be saved and not just published.
    for (const auto& workspace : savedState().workspaces) saved.push_back(workspace.name);
    EXPECT_EQ(saved, expected);

    // The same language again changes and writes nothing.
    auto bytes = fileBytes(file);
    // Created after the first switch, so it counts just the repeated call with the same language.
    QSignalSpy languageChanged(store.get(), &VelmarStore::appLanguageChanged);
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(languageChanged.count(), 0);
    EXPECT_EQ(fileBytes(file), bytes);
}

TEST_F(StorePersistenceTest, ApplyingLinksClonesToTheirSourceByBundleIdentifier) {
    PersistedStateV5 state;
    auto chrome = applicationRecord("Chrome", "com.google.chrome");
    state.applications = {chrome};
    PersistedCloneRecord matched;  // source id gone, bundle identifier in other case
    matched.id = Uuid::random();
    // An id that no application has. The link has to be found by bundle identifier, compared
    // without regard to case, and is then replaced by Chrome's id.
    matched.sourceApplicationID = Uuid::random();
    matched.sourceApplicationBundleIdentifier = "COM.Google.Chrome";
    PersistedCloneRecord moved;  // source id registered under another bundle identifier
    moved.id = Uuid::random();
    // Here the id is found but belongs to another bundle identifier. The link to Chrome is kept,
    // and the clone is listed as needing its original application for an upgrade.
    moved.sourceApplicationID = chrome.id;
    moved.sourceApplicationBundleIdentifier = "com.example.other";
    // The presence of a badge decides the icon mode: this clone loads with badge, the one without
    // loads with source.
    moved.badge = CloneBadge{};
    state.clones = {matched, moved};
    state.workspaces = {{Uuid::random(), "W", WorkspaceAccent::indigo, {}}};
    writeState(state);

    auto store = makeStore();

    EXPECT_EQ(store->clones().clones()[0].sourceApplicationID, chrome.id);
    EXPECT_EQ(store->clones().clones()[1].sourceApplicationID, chrome.id);
    EXPECT_EQ(store->clones().clones()[0].iconMode, CloneIconMode::source);
    EXPECT_EQ(store->clones().clones()[1].iconMode, CloneIconMode::badge);
    EXPECT_EQ(store->clones().cloneIDsRequiringOriginalApplicationForUpgrade(), std::vector<Uuid>{moved.id});
}

TEST_F(StorePersistenceTest, AnEmptyWorkspaceListGetsASavedDefaultWorkspace) {
    writeState(PersistedStateV5{});
    auto store = makeStore();
    ASSERT_EQ(store->workspaces().workspaces().size(), 1u);
    // The matching id shows that the added workspace was written during construction, with no call
    // from outside. The at call throws on an empty list, which fails the test instead of reading
    // past the end.
    EXPECT_EQ(savedState().workspaces.at(0).id, store->workspaces().workspaces()[0].id);
}

TEST_F(StorePersistenceTest, TextsInBothLanguagesCarryTheApplicationName) {
    auto store = makeStore();
    // Written out as literals, because a comparison with the tables would also pass if the
    // application name were not filled in.
    EXPECT_EQ(store->localizedText("store.persistence.save_failed"_key),
              "Velmar couldn't save your changes. Check the free disk space and try again.");
    // Arguments fill the text in order: 2 were added, 1 was skipped.
    EXPECT_EQ(store->localizedText("toast.application_import_result"_key, {2, 1}),
              "Added 2, skipped 1 already in this workspace.");
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(store->localizedText("store.persistence.save_failed"_key),
              "Velmar 无法保存更改。请检查磁盘可用空间后重试。");
    EXPECT_EQ(store->localizedText("toast.application_import_result"_key, {2, 1}),
              "已添加 2 个，跳过 1 个已在此工作区中的应用。");
    // An unknown key is shown as its own text, and the application name is filled in there too, so
    // missing.{appName} becomes missing.Velmar.
    EXPECT_EQ(store->localizedText(TextKey("missing.{appName}")), "missing.Velmar");
}

// Texts are kept per language setting: every change of the setting, back to "system" too,
// shows the texts of the language it resolves to, and relabelling views see them already.
TEST_F(StorePersistenceTest, KeptTextsFollowEveryChangeOfTheLanguageSetting) {
    const Localization tables = shippedLocalization();
    auto textIn = [&](AppLanguage language, TextKey key) { return tables.text(key, language); };
    // Runs the whole sequence twice, so that "system" means English in the first round and Chinese
    // in the second.
    for (std::string systemLanguage : {"en-US", "zh-Hans-CN"}) {
        SCOPED_TRACE(systemLanguage);
        auto system = systemLanguage == "en-US" ? AppLanguage::english : AppLanguage::simplifiedChinese;
        // The store's own localization decides what "system" means.
        StoreServices services{repository, discovery,
                               std::make_shared<Localization>(shippedLocalization({systemLanguage})), resolver, access,
                               launch};
        // Built directly and not with makeStore, because each round needs a localization with its
        // own system language.
        auto store = std::make_unique<VelmarStore>(std::move(services));
        std::string relabelled;
        // Reads a text from inside the signal. The kept texts must therefore be replaced before
        // the announcement, or a view relabelling itself here would show the old language.
        QObject::connect(store.get(), &VelmarStore::appLanguageChanged, [&] {
            relabelled = store->localizedText("common.workspaces"_key);
        });
        EXPECT_EQ(store->localizedText("common.workspaces"_key), textIn(system, "common.workspaces"_key));
        // Returns to "system" twice, once from each fixed language. With en-US the first return
        // changes the shown language from Chinese to English, while the second changes the setting
        // and leaves the texts the same.
        for (auto [setting, shown] : {std::pair{AppLanguage::simplifiedChinese, AppLanguage::simplifiedChinese},
                                      std::pair{AppLanguage::system, system},
                                      std::pair{AppLanguage::english, AppLanguage::english},
                                      std::pair{AppLanguage::system, system}}) {
            store->setAppLanguage(setting);
            EXPECT_EQ(store->resolvedAppLanguage(), shown);
            EXPECT_EQ(relabelled, textIn(shown, "common.workspaces"_key));
            EXPECT_EQ(store->localizedText("common.cancel"_key), textIn(shown, "common.cancel"_key));
            // A text with an argument is checked as well, since the kept part must follow the
            // language and still take the argument.
            EXPECT_EQ(store->localizedText("workspace.entry.actions"_key, {"Notes"}),
                      tables.text("workspace.entry.actions"_key, shown, {"Notes"}));
        }
    }
}

// Navigation starts the same on every launch and announces each change once.
TEST_F(StorePersistenceTest, NavigationPropertiesStartAtTheirDefaultsAndAnnounceChanges) {
    auto store = makeStore();
    EXPECT_EQ(store->selectedSection(), SidebarSection::workspaces);
    EXPECT_EQ(store->appearanceMode(), AppearanceMode::system);
    EXPECT_EQ(store->appLanguage(), AppLanguage::system);
    EXPECT_EQ(store->highlightedCloneID(), std::nullopt);
    EXPECT_EQ(store->workspaces().property("selectedWorkspaceID").toString().toStdString(),
              store->workspaces().selectedWorkspaceID()->text());

    auto clone = Uuid::random();
    // Pairs a property's name with a call that sets it and the value it should then read as. Enums
    // are expected as int and the clone id as text, the forms in which they are compared as
    // QVariant.
    struct Change {
        const char* property;
        std::function<void()> set;
        QVariant expected;
    };
    std::vector<Change> changes{
        {"selectedSection", [&] { store->setSelectedSection(SidebarSection::settings); }, int(SidebarSection::settings)},
        {"appearanceMode", [&] { store->setAppearanceMode(AppearanceMode::dark); }, int(AppearanceMode::dark)},
        {"highlightedCloneID", [&] { store->setHighlightedCloneID(clone); }, QString::fromStdString(clone.text())},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.property);
        // Goes through the meta-object by name, as a binding does, so a missing or misnamed
        // property fails here too.
        auto property = store->metaObject()->property(store->metaObject()->indexOfProperty(change.property));
        // The spy below needs a valid signal, so the test stops for a property that has none.
        ASSERT_TRUE(property.hasNotifySignal());
        QSignalSpy notified(store.get(), property.notifySignal());
        change.set();
        // Setting the same value again must announce nothing, so the two calls give one signal.
        change.set();
        EXPECT_EQ(notified.count(), 1);
        EXPECT_EQ(property.read(store.get()), change.expected);
    }
}

TEST_F(StorePersistenceTest, ConstructionStartsTheDaemonsFirstValidation) {
    // Declared before the store, since the double's answer increments it by reference for as long
    // as the store may ask.
    int statusRequests = 0;
    StoreServices services{repository, discovery, std::make_shared<Localization>(shippedLocalization())};
    services.helperClient = HelperClientDouble::answeringStatus([&]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
        ++statusRequests;
        // Answers as a daemon that is not installed, so the request ends at once with an error and
        // the status must not read as installed.
        co_return HelperResult<protocol::HelperStatusResponse>(
            unexpected(HelperClientError(std::in_place_type<HelperConnectionError>, HelperConnectionError::notInstalled)));
    });
    VelmarStore store(std::move(services));
    // Read right after the constructor, with no event loop run in between, so the request was made
    // by construction itself.
    EXPECT_EQ(statusRequests, 1);
    EXPECT_FALSE(store.helper().helperStatus().isInstalled());
}

struct TabCase {
    const char* name;
    bool canClone;
    bool websitesSupported;
    CloneLibraryCategory chosen;
    CloneLibraryCategory expected;
};

// Takes the same route to a parameter as the construction cases, keeping the shared helpers.
class CloneLibraryTabTest : public StorePersistenceTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(CloneLibraryTabTest, FollowsWhatCanBeShownOnActivation) {
    // Has to be set before makeStore, while the availability of app cloning is switched
    // afterwards, to show that the activation picks up a change.
    websiteClonesSupported = GetParam().websitesSupported;
    auto store = makeStore();
    // Chosen before the refresh, so the test sees whether the activation keeps the choice or
    // replaces it.
    store->setSelectedCloneLibraryCategory(GetParam().chosen);
    availability->available = GetParam().canClone;
    store->refreshAfterActivation();  // nothing awaited: no installation is under way
    EXPECT_EQ(store->canCloneApps(), GetParam().canClone);
    EXPECT_EQ(store->selectedCloneLibraryCategory(), GetParam().expected);
}

// The tab changes when the chosen kind cannot be shown and the other can: onlyWebsites goes from
// application to website, noWebsites the other way. With both available the choice stands. With
// neither it stands too, as there is nothing to switch to.
INSTANTIATE_TEST_SUITE_P(
    Tabs, CloneLibraryTabTest,
    ::testing::Values(TabCase{"onlyWebsites", false, true, CloneLibraryCategory::application, CloneLibraryCategory::website},
                      TabCase{"noWebsites", true, false, CloneLibraryCategory::website, CloneLibraryCategory::application},
                      TabCase{"bothKeepChoice", true, true, CloneLibraryCategory::website, CloneLibraryCategory::website},
                      TabCase{"neither", false, false, CloneLibraryCategory::website, CloneLibraryCategory::website}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing
