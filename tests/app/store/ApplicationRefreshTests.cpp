// Registered applications found again on disk, and their names in the interface language:
// what is taken in, what is saved, and what a failed write leaves.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/app/store/ListModelWatch.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

// Chrome with a clone of it and an entry, Notes with an entry; no clone uses Notes.
class ApplicationRefreshTest : public ::testing::Test, public StoreFixture {
public:
    // The records are members so that tests can name their ids and alter copies of them. The clone
    // is made from chrome and must be declared after it.
    PersistedApplicationRecord chrome = applicationRecord("Chrome", "com.google.chrome");
    PersistedApplicationRecord notes = applicationRecord("Notes", "com.example.notes");
    PersistedCloneRecord clone = cloneRecord(chrome, "Chrome Work");
    // Created in SetUp and not here, because the state has to be on disk before the store loads
    // it.
    std::unique_ptr<VelmarStore> store;

    void SetUp() override {
        PersistedStateV5 state;
        state.applications = {chrome, notes};
        state.clones = {clone};
        // The entry order is the one entryTitles() reports: Chrome first, then Notes.
        state.workspaces = {{Uuid::random(), "A", WorkspaceAccent::indigo,
                             {applicationEntryRecord(chrome.id), applicationEntryRecord(notes.id)}}};
        writeState(state);
        store = makeStore();
    }

    // Reads the first workspace, so the state must hold at least one. The titles show whether a
    // new application name has reached the entries as well.
    std::vector<std::string> entryTitles() const {
        std::vector<std::string> titles;
        for (const auto& entry : store->workspaces().workspaces().front().entries) titles.push_back(entry.title);
        return titles;
    }
    std::string text(TextKey key, AppLanguage language) { return shippedLocalization().text(key, language); }
};

TEST_F(ApplicationRefreshTest, ARegistrationFoundMissingOrAgainChangesItsOwnRow) {
    // Attached before anything changes, so that the models it compares at the end have followed
    // the whole sequence through signals.
    StoreListWatch watch(*store);
    const auto& notesRegistration = store->applications().availableApplications().at(1);

    resolver->missing.insert(notes.id);
    store->applications().resolveApplication(notesRegistration);
    // Row 1 is Notes; the row of Chrome must not be announced as changed.
    EXPECT_EQ(watch.applicationRows.changedRows, std::vector<int>{1});
    EXPECT_TRUE(watch.applications->row(1).unavailable);
    // Missing again: nothing new to show.
    store->applications().resolveApplication(notesRegistration);
    // The list still holds the single change from before, so the repeated failure emitted nothing.
    EXPECT_EQ(watch.applicationRows.changedRows, std::vector<int>{1});

    resolver->missing.clear();
    // Emptied so that the next check sees the recovery alone and not the earlier change of the
    // same row.
    watch.applicationRows.clear();
    store->applications().resolveApplication(notesRegistration);
    EXPECT_EQ(watch.applicationRows.changedRows, std::vector<int>{1});
    EXPECT_FALSE(watch.applications->row(1).unavailable);
    // Availability is a change of a row's data. The row itself must stay, since a reset or a
    // removal with reinsertion would make a view lose its selection and scroll position.
    EXPECT_EQ(watch.applicationRows.resets + watch.applicationRows.inserted + watch.applicationRows.removed, 0);
    EXPECT_TRUE(watch.cloneRows.changedRows.empty());
    EXPECT_TRUE(watch.followsTheStore());
}

// Here changed stands for the refresh's return value and also for whether it may publish and save.
// Where it is false, the name and version expected are the old ones, even if onDisk supplies new
// ones.
struct RefreshCase {
    const char* name;
    std::function<void(ApplicationRefreshTest&)> onDisk;  // what the resolver finds now
    bool forUnknownClone;
    bool writeFails;
    bool changed;
    std::string chromeName;
    std::string chromeVersion;
    bool bookmarkRenewed;
};

class RefreshTest : public ApplicationRefreshTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshTest, TakesInWhatChangedOnDiskAndSavesIt) {
    const auto& param = GetParam();
    // Chrome was missing at the last resolution; the refresh finds it again.
    resolver->missing.insert(chrome.id);
    // Marks Chrome as unavailable, so the test can see whether the refresh lifts the mark. Chrome
    // is the first registration.
    store->applications().resolveApplication(store->applications().availableApplications().front());
    resolver->missing.clear();
    param.onDisk(*this);
    // Switched on after the store is set up and Chrome is marked, so that the refresh is the step
    // that meets the failure.
    failWrites(param.writeFails);
    auto bytes = fileBytes(file);
    // The spies start after the marking above, so the counts cover the refresh alone.
    QSignalSpy applicationsChanged(&store->applications(), &ApplicationStore::availableApplicationsChanged);
    QSignalSpy workspacesChanged(&store->workspaces(), &WorkspaceStore::workspacesChanged);

    // The refresh goes from a clone to its source. A random id belongs to no clone, so nothing is
    // taken in even though Chrome has changed on disk.
    bool refreshed = store->applications().refreshApplicationResolutions(param.forUnknownClone ? std::optional(Uuid::random())
                                                                                : std::optional(clone.id));

    EXPECT_EQ(refreshed, param.changed);
    const auto& registration = store->applications().availableApplications().front();
    EXPECT_EQ(registration.id, chrome.id);
    EXPECT_EQ(registration.name, param.chromeName);
    EXPECT_EQ(registration.version, param.chromeVersion);
    EXPECT_EQ(registration.symbolName, "globe");
    EXPECT_EQ(registration.locator, param.bookmarkRenewed ? ApplicationLocator::securityScopedBookmark(bytesOf("renewed"))
                                                          : chrome.locator);
    EXPECT_EQ(entryTitles(), (std::vector<std::string>{param.chromeName, "Notes"}));
    // The mark set above goes together with a change that is taken in. Where nothing is taken in,
    // as after a failed write, it stays.
    EXPECT_EQ(store->applications().unavailableApplicationIDs().contains(chrome.id), !param.changed);
    EXPECT_EQ(applicationsChanged.count(), param.changed ? 1 : 0);
    // Workspaces show names, not versions or bookmarks. A renewed bookmark therefore announces the
    // applications once and the workspaces not at all.
    EXPECT_EQ(workspacesChanged.count(), param.changed && param.chromeName != "Chrome" ? 1 : 0);
    if (param.changed) {
        EXPECT_EQ(savedState().applications.front().version, param.chromeVersion);
        EXPECT_EQ(store->applications().resolvedApplicationURLs().at(chrome.id), "/Applications/com.google.chrome.app");
    } else {
        // Comparing the bytes shows that the file was left exactly as it was, also when the write
        // failed.
        EXPECT_EQ(fileBytes(file), bytes);
        EXPECT_FALSE(store->applications().resolvedApplicationURLs().contains(chrome.id));
    }
    // A refresh that finds nothing to take in is no error; a message appears for the failed write
    // alone.
    EXPECT_EQ(store->persistenceErrorMessage(),
              param.writeFails ? std::optional(text("store.persistence.save_failed"_key, AppLanguage::english)) : std::nullopt);
}

// Works on a copy, so the id, symbol and locator stay those of the registration and differences
// are limited to what a new version on disk would bring. For applications other than Chrome the
// identifier must be passed, as the default is Chrome's.
PersistedApplicationRecord updated(PersistedApplicationRecord record, std::string name, std::string version,
                                   std::string bundleIdentifier = "com.google.chrome") {
    record.name = std::move(name);
    record.version = std::move(version);
    record.bundleIdentifier = std::move(bundleIdentifier);
    return record;
}

// A bundle is taken in if its identifier matches in any letter case: "COM.google.CHROME" brings in
// version 2.0, while "com.example.other" at the same place is ignored although its version is 9.0.
// With the same new version on disk, an unknown clone and a failing write both leave Chrome at
// 1.0.
INSTANTIATE_TEST_SUITE_P(
    Refreshes, RefreshTest,
    ::testing::Values(
        RefreshCase{"updatedApplication",
                    [](auto& t) { t.resolver->current[t.chrome.id] = updated(t.chrome, "Chrome 2", "2.0"); },
                    false, false, true, "Chrome 2", "2.0", false},
        RefreshCase{"renewedBookmarkOnly",
                    [](auto& t) {
                        // The record read is the registered one, so the renewed bookmark is the
                        // sole difference, and that alone has to count as a change.
                        t.resolver->current[t.chrome.id] = t.chrome;
                        t.resolver->renewed[t.chrome.id] = bytesOf("renewed");
                    },
                    false, false, true, "Chrome", "1.0", true},
        RefreshCase{"unchanged", [](auto& t) { t.resolver->current[t.chrome.id] = t.chrome; }, false, false, false,
                    "Chrome", "1.0", false},
        RefreshCase{"identifierInOtherCase",
                    [](auto& t) { t.resolver->current[t.chrome.id] = updated(t.chrome, "Chrome 2", "2.0", "COM.google.CHROME"); },
                    false, false, true, "Chrome 2", "2.0", false},
        RefreshCase{"anotherApplicationThere",
                    [](auto& t) { t.resolver->current[t.chrome.id] = updated(t.chrome, "Other", "9.0", "com.example.other"); },
                    false, false, false, "Chrome", "1.0", false},
        RefreshCase{"nothingReadThere", [](auto&) {}, false, false, false, "Chrome", "1.0", false},
        RefreshCase{"unknownClone",
                    [](auto& t) { t.resolver->current[t.chrome.id] = updated(t.chrome, "Chrome 2", "2.0"); },
                    true, false, false, "Chrome", "1.0", false},
        RefreshCase{"writeFails",
                    [](auto& t) { t.resolver->current[t.chrome.id] = updated(t.chrome, "Chrome 2", "2.0"); },
                    false, true, false, "Chrome", "1.0", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationRefreshTest, TheActivationRefreshTakesInAnUpdatedSource) {
    resolver->current[chrome.id] = updated(chrome, "Chrome 2", "2.0");
    // Notes has a new version too, so its unchanged title below shows that it was passed over and
    // not that there was nothing to find. Its own identifier is passed to keep it from being
    // ignored as another application.
    resolver->current[notes.id] = updated(notes, "Notes 2", "2.0", notes.bundleIdentifier);
    store->refreshAfterActivation();
    // Only clones' sources are refreshed on activation.
    EXPECT_EQ(entryTitles(), (std::vector<std::string>{"Chrome 2", "Notes"}));
}

// Resolving for use: unknown or missing registrations fail without marks; a renewed bookmark
// is saved, and a failed save still answers the resolution with the old bookmark kept.
TEST_F(ApplicationRefreshTest, ASourceResolvedForUseSavesItsRenewedBookmark) {
    // A random id is registered nowhere, so there is nothing to resolve.
    EXPECT_FALSE(store->applications().resolveSourceApplication(Uuid::random()));
    resolver->missing.insert(chrome.id);
    EXPECT_FALSE(store->applications().resolveSourceApplication(chrome.id));
    // Unlike resolveApplication(), a failure here does not mark the registration as unavailable.
    EXPECT_FALSE(store->applications().unavailableApplicationIDs().contains(chrome.id));
    resolver->missing.clear();

    resolver->renewed[chrome.id] = bytesOf("renewed");
    // The renewed bookmark is found but cannot be saved. The caller still gets the location,
    // because the application itself was resolved.
    failWrites(true);
    auto resolution = store->applications().resolveSourceApplication(chrome.id);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->url, "/Applications/com.google.chrome.app");
    // Memory follows the file: the store does not show a bookmark that it failed to save.
    EXPECT_EQ(store->applications().availableApplications().front().locator, chrome.locator);
    EXPECT_EQ(store->persistenceErrorMessage(), text("store.persistence.save_failed"_key, AppLanguage::english));

    // The resolver still offers the renewed bookmark, so the next resolution saves it with no
    // other step needed.
    failWrites(false);
    ASSERT_TRUE(store->applications().resolveSourceApplication(chrome.id));
    EXPECT_EQ(store->applications().availableApplications().front().locator, ApplicationLocator::securityScopedBookmark(bytesOf("renewed")));
    // Checked in the file as well as in the store, since the bookmark must outlast this run.
    EXPECT_EQ(savedState().applications.front().locator, ApplicationLocator::securityScopedBookmark(bytesOf("renewed")));
    EXPECT_EQ(store->applications().resolvedApplicationURLs().at(chrome.id), "/Applications/com.google.chrome.app");
}

// ---- Names in the interface language ----

TEST_F(ApplicationRefreshTest, ALanguageChangeRenamesApplicationsAndTheirEntries) {
    // The name is given for the bundle's path. Notes has none and so shows what happens to an
    // application without a translated name.
    names->chineseNames["/Applications/com.google.chrome.app"] = "谷歌浏览器";

    store->setAppLanguage(AppLanguage::simplifiedChinese);

    EXPECT_EQ(store->applications().availableApplications().front().name, "谷歌浏览器");
    EXPECT_EQ(entryTitles(), (std::vector<std::string>{"谷歌浏览器", "Notes"}));
    EXPECT_EQ(savedState().applications.front().name, "谷歌浏览器");
    // A rename keeps the id, which entries and clones use to refer to the application.
    EXPECT_EQ(savedState().applications.front().id, chrome.id);

    // No name read in English: the names stay, nothing is written.
    auto bytes = fileBytes(file);
    // The store does not go back to "Chrome": without a name read for the new language, the last
    // one is kept.
    store->setAppLanguage(AppLanguage::english);
    EXPECT_EQ(store->applications().availableApplications().front().name, "谷歌浏览器");
    EXPECT_EQ(fileBytes(file), bytes);
}

TEST_F(ApplicationRefreshTest, ARenameWhoseWriteFailsPublishesNothing) {
    names->chineseNames["/Applications/com.google.chrome.app"] = "谷歌浏览器";
    // Set before the language changes, so the write of the renamed applications is the one that
    // fails.
    failWrites(true);
    auto bytes = fileBytes(file);
    QSignalSpy applicationsChanged(&store->applications(), &ApplicationStore::availableApplicationsChanged);

    store->setAppLanguage(AppLanguage::simplifiedChinese);

    EXPECT_EQ(store->applications().availableApplications().front().name, "Chrome");
    // The entries must keep the old name along with the application, or the two would disagree.
    EXPECT_EQ(entryTitles(), (std::vector<std::string>{"Chrome", "Notes"}));
    EXPECT_EQ(applicationsChanged.count(), 0);
    EXPECT_EQ(fileBytes(file), bytes);
    // The message is in Chinese: the language change itself took effect, though the renaming that
    // came with it did not.
    EXPECT_EQ(store->persistenceErrorMessage(), text("store.persistence.save_failed"_key, AppLanguage::simplifiedChinese));
}

TEST_F(ApplicationRefreshTest, AnImportedApplicationTakesItsNameInTheInterfaceLanguage) {
    // The language is switched while no Chinese names are known, so the names in the state stay as
    // they are and the import below is what brings in the new one.
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    names->chineseNames["/Applications/com.example.maps.app"] = "地图";
    // Drops the requests made so far, so that the count at the end covers the import alone.
    names->forgetAsked();
    resolver->missing.insert(notes.id);  // an application that is not found keeps its name

    auto maps = applicationRecord("Maps", "com.example.maps");
    ASSERT_EQ(store->applications().importApplications({maps}, store->workspaces().workspaces().front().id), std::make_pair(1, 0));

    // The new entry comes last and already has the Chinese name, although the record was imported
    // as "Maps".
    EXPECT_EQ(entryTitles(), (std::vector<std::string>{"Chrome", "Notes", "地图"}));
    EXPECT_EQ(savedState().applications.back().name, "地图");
    // For an application that is not found no name is even asked for, so its path must not appear
    // among the requests.
    EXPECT_EQ(std::ranges::count(names->asked(), std::filesystem::path("/Applications/com.example.notes.app")), 0);
}

// Icons are kept for the registrations found; a clone shows its source's icon.
TEST_F(ApplicationRefreshTest, ALanguageChangeRenamesTheApplicationsOfTheUninstallScreenWithoutSaving) {
    // Two bundles of the same application in different places have different names, so the test
    // can tell which path each name was read from.
    names->chineseNames["/Applications/Mail.app"] = "邮件";
    names->chineseNames["/Users/ann/Applications/Mail.app"] = "我的邮件";
    InstalledApplicationCandidate mail{Uuid::random(), "/Applications/Mail.app", "Mail", "Mail", "com.apple.mail", "16"};
    InstalledApplicationCandidate editor{Uuid::random(), "/Applications/Editor.app", "Editor", "Editor", "com.example.editor", "2"};
    store->uninstall().setApplicationUninstallCandidates({mail, editor});
    protocol::InspectApplicationUninstallResponse inspection;
    // The inspected bundle is the one in the user's folder, not the listed candidate.
    inspection.application = {"com.apple.mail", "Mail", "16", "/Users/ann/Applications/Mail.app"};
    store->uninstall().setApplicationUninstallInspection(inspection);
    EXPECT_EQ(store->uninstall().applicationUninstallLocalizedDisplayName(), std::nullopt);  // no English name read
    auto bytes = fileBytes(file);
    // Attached after the inspection is set, so it counts the language change alone.
    QSignalSpy nameChanged(&store->uninstall(), &ApplicationUninstallStore::applicationUninstallLocalizedDisplayNameChanged);

    store->setAppLanguage(AppLanguage::simplifiedChinese);

    // Each candidate by its own bundle, sorted again by the new names; one without a name
    // read keeps its own.
    std::vector<std::string> candidateNames;
    for (const auto& candidate : store->uninstall().applicationUninstallCandidates()) candidateNames.push_back(candidate.name);
    EXPECT_EQ(candidateNames, (std::vector<std::string>{"Editor", "邮件"}));
    // The original name stays beside the translated one, so a later change of language can still
    // fall back on it.
    EXPECT_EQ(store->uninstall().applicationUninstallCandidates().back().originalName, "Mail");
    // The name belongs to the inspected path and not to the candidate with the same identifier,
    // which is called "邮件".
    EXPECT_EQ(store->uninstall().applicationUninstallLocalizedDisplayName(), "我的邮件");
    EXPECT_EQ(nameChanged.count(), 1);
    // These applications are not registered, so renaming them must leave the state file untouched.
    EXPECT_EQ(fileBytes(file), bytes);

    // Without an inspection there is no name to show, whatever the language.
    store->uninstall().setApplicationUninstallInspection(std::nullopt);
    EXPECT_EQ(store->uninstall().applicationUninstallLocalizedDisplayName(), std::nullopt);
}

TEST_F(ApplicationRefreshTest, IconsFollowTheResolutions) {
    // No test step has resolved anything yet: the icons are there as soon as the fixture's store
    // has been made.
    ASSERT_TRUE(store->applications().applicationIcons().contains(chrome.id));
    ASSERT_TRUE(store->applications().applicationIcons().contains(notes.id));
    // The clone has no icon of its own here, so both lookups lead to the icon of Chrome, its
    // source.
    EXPECT_EQ(store->clones().cloneIcon(clone.id), store->applications().applicationIcons().at(chrome.id));
    EXPECT_EQ(store->clones().cloneIconForID(clone.id), store->applications().applicationIcons().at(chrome.id));
    // An application's id works as well as a clone's, while an id that is neither gives nothing.
    EXPECT_EQ(store->clones().cloneIcon(notes.id), store->applications().applicationIcons().at(notes.id));
    EXPECT_EQ(store->clones().cloneIcon(Uuid::random()), std::nullopt);
    // This call gives nothing for the same clone, so it does not fall back on the source's icon as
    // cloneIcon() does.
    EXPECT_EQ(store->clones().cloneIconData(store->clones().clones().front()), std::nullopt);

    // Once the source is not found, its icon is dropped, and the clone loses the icon it showed
    // without being touched itself.
    resolver->missing.insert(chrome.id);
    store->applications().resolveApplication(store->applications().availableApplications().front());
    EXPECT_FALSE(store->applications().applicationIcons().contains(chrome.id));
    EXPECT_EQ(store->clones().cloneIcon(clone.id), std::nullopt);
}

}  // namespace
}  // namespace velmar::app::testing
