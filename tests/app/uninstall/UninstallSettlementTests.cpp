// Settling an uninstall: the record an interrupted run left in the state file, what the
// store does with a bundle that is still there, gone, or installed once more elsewhere, and
// what a failed save leaves.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/store/CatalogDouble.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

// Used both as the build the store requires and as the build the scripted daemon reports, so the
// two always agree.
constexpr std::int64_t build = 7;
const std::string removedPath = "/Applications/Mail.app";

// Each call draws a new id, so two candidates for the same bundle are still distinct. `name` fills
// two fields, and a missing byte count means the size is not known yet.
InstalledApplicationCandidate candidate(std::string name, std::string bundleIdentifier, std::string path,
                                        std::optional<std::uint64_t> byteCount = std::nullopt) {
    return {Uuid::random(), std::move(path), name, name, std::move(bundleIdentifier), "15.2", byteCount};
}

// Mail (uninstalled, with a record left) and Editor are registered. "Main" holds Mail with
// a note, Editor and a clone of Mail; "Mail only" holds Mail. A second clone of Mail came
// from its beta, so it already waits for its original.
class UninstallSettlementTest : public ::testing::Test, public StoreFixture {
public:
    PersistedApplicationRecord mail = applicationRecord("Mail", "com.example.mail");
    PersistedApplicationRecord editor = applicationRecord("Editor", "com.example.editor");
    PersistedCloneRecord mailClone = cloneRecord(mail, "Mail Work");
    PersistedCloneRecord betaClone = cloneRecord(mail, "Mail Beta");
    PendingApplicationUninstall record{mail.id, "com.example.mail", removedPath, Uuid::random(), Timestamp{7.0e8}};
    // Tests edit this before startStore(), which writes it to disk. Later changes do not reach the
    // store, but the checks still use it as the expected earlier state.
    PersistedStateV5 state;
    std::shared_ptr<ScriptedCatalog> catalog = std::make_shared<ScriptedCatalog>();
    std::unique_ptr<VelmarStore> store;
    bool validated = false;

    void SetUp() override {
        // The clone is built from Mail's record and then given another source identifier. This
        // mismatch is what makes it wait for its original from the start, whatever happens to
        // Mail.
        betaClone.sourceApplicationBundleIdentifier = "com.example.mail-beta";
        // The note lets a relink prove that it keeps the user's own entry data and does not create
        // a fresh entry.
        auto noted = applicationEntryRecord(mail.id);
        noted.note = "daily";
        state.applications = {mail, editor};
        state.clones = {mailClone, betaClone};
        state.workspaces = {
            {Uuid::random(), "Main", WorkspaceAccent::indigo,
             {noted, applicationEntryRecord(editor.id),
              {Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{mailClone.id}}, {}, {}, {}}}},
            {Uuid::random(), "Mail only", WorkspaceAccent::mint, {applicationEntryRecord(mail.id)}}};
        state.pendingApplicationUninstall = record;
        // Only Editor is installed and nothing is scripted at the removed path, so by default the
        // record describes a bundle that is gone and has no other copy.
        catalog->installed = {candidate("Editor", "com.example.editor", "/Applications/Editor.app")};
        moreServices = [this](StoreServices& services) {
            services.installedApplicationCatalog = catalog;
            services.requiredHelperBuild = build;
            // The status answer writes into the same log as the catalog calls, which makes their
            // order comparable. It reads the state file and not the store, so the entry shows
            // whether the record had been removed on disk by then.
            services.helperClient = HelperClientDouble::answeringStatus([this]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
                catalog->calls.push_back(savedState().pendingApplicationUninstall ? "status, record saved"
                                                                                  : "status, no record");
                validated = true;
                co_return capableHelperStatus(build);
            });
        };
    }

    // Made from `state`; returns once the start-up work has reached the daemon.
    void startStore() {
        // The file has to exist before makeStore(), since the store takes its record from it.
        // Waiting for the status request is enough to know that the start-up settlement is over,
        // because the settlement comes first.
        writeState(state);
        store = makeStore();
        ASSERT_TRUE(QTest::qWaitFor([&] { return validated; }, 5000));
    }

    std::vector<std::string> entryTitles(std::size_t workspace) const {
        std::vector<std::string> titles;
        for (const auto& entry : store->workspaces().workspaces().at(workspace).entries) titles.push_back(entry.title);
        return titles;
    }
    std::vector<Uuid> applicationIDs() const {
        std::vector<Uuid> ids;
        for (const auto& application : store->applications().availableApplications()) ids.push_back(application.id);
        return ids;
    }
};

TEST_F(UninstallSettlementTest, StartUpSettlesTheRecordBeforeTheDaemonIsValidated) {
    startStore();

    // The expected log gives the whole sequence: look at the recorded path, scan for other copies,
    // ask for sizes, and only then contact the daemon. The last entry also shows that the cleared
    // record was saved before that contact.
    EXPECT_EQ(catalog->calls, (std::vector<std::string>{"present " + removedPath, "scan", "sizes", "status, no record"}));
    EXPECT_EQ(store->uninstall().pendingApplicationUninstall(), std::nullopt);
}

struct PresenceCase {
    const char* name;
    std::optional<std::string> identifierAtPath;  // none: nothing there
    bool completed;
};

class SettlementByPresenceTest : public UninstallSettlementTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(SettlementByPresenceTest, ClearsTheRecordAndChangesTheModelOnlyForAGoneBundle) {
    // With no entry for the path, the catalog reports that nothing is there, which is the third
    // case.
    if (GetParam().identifierAtPath) catalog->present[removedPath] = *GetParam().identifierAtPath;
    startStore();

    EXPECT_EQ(store->uninstall().pendingApplicationUninstall(), std::nullopt);
    auto saved = savedState();
    EXPECT_EQ(saved.pendingApplicationUninstall, std::nullopt);
    if (GetParam().completed) {
        EXPECT_EQ(applicationIDs(), std::vector<Uuid>{editor.id});
        EXPECT_EQ(saved.applications, std::vector<PersistedApplicationRecord>{editor});
        // A scan happens only once the bundle is known to be gone. If it is still there, the
        // record is cleared and the saved applications and workspaces stay equal to what was
        // written.
        EXPECT_EQ(catalog->scans, 1);
    } else {
        EXPECT_EQ(applicationIDs(), (std::vector<Uuid>{mail.id, editor.id}));
        EXPECT_EQ(entryTitles(0), (std::vector<std::string>{"Mail", "Editor", "Mail Work"}));
        EXPECT_EQ(entryTitles(1), std::vector<std::string>{"Mail"});
        EXPECT_EQ(saved.applications, state.applications);
        EXPECT_EQ(saved.workspaces, state.workspaces);
        EXPECT_EQ(catalog->scans, 0);
    }
}

// What counts is whether the same application is at the path, not whether anything is.
// COM.EXAMPLE.Mail equals com.example.mail without regard to case, so that uninstall did not
// happen; com.example.other at the same path means that Mail is gone.
INSTANTIATE_TEST_SUITE_P(
    Bundles, SettlementByPresenceTest,
    ::testing::Values(PresenceCase{"SameApplicationStillThere", "COM.EXAMPLE.Mail", false},
                      PresenceCase{"AnotherApplicationThere", "com.example.other", true},
                      PresenceCase{"NothingThere", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// As once written, every registration sharing the bundle identifier went, also one of a copy
// installed elsewhere.
TEST_F(UninstallSettlementTest, RemovalTakesOnlyTheUninstalledCopysRegistrationsOutOfTheWorkspaces) {
    // Registered a second time under the identifier in another case, found where the removed
    // bundle was and referred to only by the second workspace; and once more for a copy that
    // lives elsewhere, in a third workspace.
    auto mailAgain = applicationRecord("Mail", "COM.Example.MAIL");
    auto mailElsewhere = applicationRecord("Mail", "com.example.Mail");
    // The two extra registrations differ from Mail only in the case of the identifier, so their
    // resolved location is all that separates them: this one was at the removed path and must go,
    // the next one is in /opt and must stay.
    resolver->locatedAt[mailAgain.id] = removedPath;
    resolver->locatedAt[mailElsewhere.id] = "/opt/Mail.app";
    state.applications.push_back(mailAgain);
    state.applications.push_back(mailElsewhere);
    state.workspaces[1].entries = {applicationEntryRecord(mailAgain.id)};
    state.workspaces.push_back({Uuid::random(), "Elsewhere", WorkspaceAccent::mint, {applicationEntryRecord(mailElsewhere.id)}});
    startStore();

    // Mail goes as the registration the record names, mailAgain because it was found at the
    // removed path. The copy in /opt keeps both its registration and its workspace entry, although
    // the scan does not list it.
    EXPECT_EQ(applicationIDs(), (std::vector<Uuid>{editor.id, mailElsewhere.id}));
    EXPECT_EQ(entryTitles(2), std::vector<std::string>{"Mail"});
    // Clone entries stay; a workspace left without entries stays too.
    EXPECT_EQ(entryTitles(0), (std::vector<std::string>{"Editor", "Mail Work"}));
    ASSERT_EQ(store->workspaces().workspaces().size(), 3u);
    EXPECT_TRUE(store->workspaces().workspaces()[1].entries.empty());
    EXPECT_EQ(store->clones().clones().size(), 2u);
    // betaClone was waiting already; mailClone joins it because its source registration has just
    // been removed.
    EXPECT_EQ(store->clones().cloneIDsRequiringOriginalApplicationForUpgrade(), (std::vector<Uuid>{betaClone.id, mailClone.id}));
    // The cached locations have to go together with the registrations, or a removed application
    // would still resolve to a path.
    EXPECT_FALSE(store->applications().resolvedApplicationURLs().contains(mail.id));
    EXPECT_FALSE(store->applications().resolvedApplicationURLs().contains(mailAgain.id));
    EXPECT_TRUE(store->applications().resolvedApplicationURLs().contains(editor.id));

    auto saved = savedState();
    EXPECT_EQ(saved.applications, (std::vector<PersistedApplicationRecord>{editor, mailElsewhere}));
    ASSERT_EQ(saved.workspaces.size(), 3u);
    // The remaining entries are compared with the original records, so the removal may take Mail's
    // entry out but must not rewrite its neighbours.
    EXPECT_EQ(saved.workspaces[0].entries, (std::vector{state.workspaces[0].entries[1], state.workspaces[0].entries[2]}));
    EXPECT_TRUE(saved.workspaces[1].entries.empty());
    EXPECT_EQ(saved.clones.size(), 2u);
}

struct CopyCase {
    const char* name;
    std::string path;
    std::string bundleIdentifier;
    bool relinked;
};

class RemainingCopyTest : public UninstallSettlementTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(RemainingCopyTest, RelinksToAnotherInstallationOfTheSameApplication) {
    const auto& param = GetParam();
    // The copy has a different name from the registration, so a relink shows up in titles and
    // saved records and can't be mistaken for a registration left untouched.
    auto copy = candidate("Mail Classic", param.bundleIdentifier, param.path);
    catalog->installed.push_back(copy);
    startStore();

    // Without a usable copy the settlement falls back to removal: the registration goes and both
    // clones wait for an original.
    if (!param.relinked) {
        EXPECT_EQ(applicationIDs(), std::vector<Uuid>{editor.id});
        EXPECT_EQ(store->clones().cloneIDsRequiringOriginalApplicationForUpgrade(), (std::vector<Uuid>{betaClone.id, mailClone.id}));
        return;
    }
    // The registration keeps its id, and that is why workspace entries and clones that refer to it
    // stay valid. Asserted because the next line takes the first element.
    ASSERT_EQ(applicationIDs(), (std::vector<Uuid>{mail.id, editor.id}));
    const auto& relinked = store->applications().availableApplications().front();
    // Name, identifier and locator come from the copy that was found, with the identifier in the
    // copy's own spelling, for example com.example.MAIL.
    EXPECT_EQ(relinked, (ApplicationDescriptor{mail.id, "Mail Classic", param.bundleIdentifier, "15.2", "app.fill",
                                               WorkspaceAccent::amber,
                                               ApplicationLocator::launchServices(param.bundleIdentifier)}));
    // Titles of application entries follow the new name. The clone entry keeps its own title,
    // since it names the clone and not the original.
    EXPECT_EQ(entryTitles(0), (std::vector<std::string>{"Mail Classic", "Editor", "Mail Work"}));
    EXPECT_EQ(entryTitles(1), std::vector<std::string>{"Mail Classic"});
    EXPECT_EQ(store->workspaces().workspaces()[0].entries[0].note, "daily");
    EXPECT_EQ(store->workspaces().workspaces()[0].entries[0].accent, WorkspaceAccent::amber);
    EXPECT_EQ(store->applications().resolvedApplicationURLs().at(mail.id), param.path);
    // Not even betaClone waits any longer, although its recorded source identifier is
    // com.example.mail-beta: relinking Mail settles it for the clones made from that registration.
    EXPECT_TRUE(store->clones().cloneIDsRequiringOriginalApplicationForUpgrade().empty());
    auto saved = savedState().applications.front();
    EXPECT_EQ(saved.name, "Mail Classic");
    EXPECT_EQ(saved.locator, ApplicationLocator::launchServices(param.bundleIdentifier));
}

// A scan may still list the removed path itself, and that must not count as another installation.
// The identifier has to match as a whole apart from case, so com.example.mailer is no copy of
// com.example.mail.
INSTANTIATE_TEST_SUITE_P(
    Copies, RemainingCopyTest,
    ::testing::Values(CopyCase{"InTheUserFolder", "/home/ann/Applications/Mail.app", "com.example.MAIL", true},
                      // Paths compare as text: the record's path in other letters is another bundle.
                      CopyCase{"PathDiffersOnlyInCase", "/applications/mail.app", "com.example.mail", true},
                      CopyCase{"OnlyTheRemovedPath", removedPath, "com.example.mail", false},
                      CopyCase{"AnotherApplication", "/home/ann/Applications/Mail.app", "com.example.mailer", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UninstallSettlementTest, TheRescanKeepsKnownSizesAndCountsTheOthers) {
    catalog->installed.push_back(candidate("Notes", "com.example.notes", "/Applications/Notes.app"));
    catalog->sizes["/Applications/Notes.app"] = 300;
    // Without a saved record start-up has nothing to settle, so the explicit call below is the
    // settlement under test and works on the list published just before it.
    state.pendingApplicationUninstall.reset();
    startStore();
    // The list before the uninstall knew Editor's size.
    store->uninstall().publishApplicationUninstallCandidates(
        {candidate("Editor", "COM.EXAMPLE.EDITOR", "/Applications/Editor.app", 1200),
         candidate("Mail", "com.example.mail", removedPath, 900)},
        false);
    // Drops whatever start-up asked for, so the counts below belong to the settlement alone.
    catalog->sizeRequests.clear();

    ASSERT_TRUE(awaitWithin(store->uninstall().completeApplicationUninstall(record)));

    EXPECT_EQ(store->uninstall().applicationUninstallCandidateLoadState(), ApplicationUninstallCandidateLoadState::loaded);
    // Editor's 1200 bytes carry over from the earlier list even though its identifier was written
    // there in capitals, which leaves Notes as the only bundle to measure.
    ASSERT_EQ(catalog->sizeRequests.size(), 1u);
    ASSERT_EQ(catalog->sizeRequests.front().size(), 1u);
    EXPECT_EQ(catalog->sizeRequests.front().front().name, "Notes");
    // The settlement returns before the sizes are in: the list is already marked as loaded while
    // Notes is still being counted.
    EXPECT_TRUE(store->uninstall().isCalculatingApplicationUninstallCandidateSizes());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->uninstall().isCalculatingApplicationUninstallCandidateSizes(); }, 5000));
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> listed;
    for (const auto& shown : store->uninstall().applicationUninstallCandidates()) listed.emplace_back(shown.name, shown.byteCount);
    // Mail had a known size in the earlier list but is absent from the scan, so it disappears.
    // Editor keeps the carried 1200 and Notes receives the counted 300.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{{"Editor", 1200}, {"Notes", 300}}));
}

TEST_F(UninstallSettlementTest, AListPublishedMeanwhileDropsTheSizeCount) {
    state.pendingApplicationUninstall.reset();
    catalog->sizes["/Applications/Editor.app"] = 1200;
    startStore();
    auto editorCandidate = candidate("Editor", "com.example.editor", "/Applications/Editor.app");
    store->uninstall().publishApplicationUninstallCandidates({editorCandidate}, false);
    store->uninstall().calculateApplicationUninstallCandidateSizes({editorCandidate});
    // The very same candidate is published again, so the running count is dropped because a new
    // list arrived and not because the application is missing from it.
    store->uninstall().publishApplicationUninstallCandidates({editorCandidate}, false);
    EXPECT_FALSE(store->uninstall().isCalculatingApplicationUninstallCandidateSizes());

    // Gives the event loop time to deliver a late answer. The catalog does know a size of 1200, so
    // a count that was not dropped would appear in the next check.
    QTest::qWait(20);
    EXPECT_EQ(store->uninstall().applicationUninstallCandidates().front().byteCount, std::nullopt);
}

TEST_F(UninstallSettlementTest, KnownSizesFollowTheBundleThroughLinksAndIdentifierCase) {
    auto real = std::filesystem::path(folder.path().toStdString()) / "Applications" / "Mail.app";
    std::filesystem::create_directories(real);
    auto linked = std::filesystem::path(folder.path().toStdString()) / "Linked";
    // Linked points to the Applications folder, so Linked/Mail.app and Applications/Mail.app are
    // two spellings of one bundle. The directories have to exist on disk for the link to be
    // followed.
    std::filesystem::create_directory_symlink(real.parent_path(), linked);
    std::vector<InstalledApplicationCandidate> earlier{candidate("Mail", "com.example.mail", real.string(), 900),
                                                       candidate("Notes", "com.example.notes", "/Notes.app", 300)};
    std::vector<InstalledApplicationCandidate> rescanned{
        candidate("Mail", "COM.EXAMPLE.MAIL", (linked / "Mail.app").string()),
        candidate("Notes", "com.example.notes", "/Notes.app", 333),       // keeps its own
        candidate("Notes", "com.example.notes-beta", "/Notes.app")};      // another application

    auto carried = ApplicationUninstallStore::knownApplicationUninstallCandidateSizes(rescanned, earlier);

    ASSERT_EQ(carried.size(), 3u);
    // Mail matches despite the link and the capitals and takes over 900. Notes was measured anew,
    // so its 333 wins over the earlier 300. The beta shares the path /Notes.app but not the
    // identifier, so it stays without a size.
    EXPECT_EQ(carried[0].byteCount, 900u);
    EXPECT_EQ(carried[1].byteCount, 333u);
    EXPECT_EQ(carried[2].byteCount, std::nullopt);
    // Only the size is carried over; the candidate keeps the id from the new scan.
    EXPECT_EQ(carried[0].id, rescanned[0].id);
}

// The flag chooses which settlement has to be undone: without a copy it is a removal, with one it
// is a relink. Both change the model, so both need the failed-save check.
struct FailedSaveCase {
    const char* name;
    bool remainingCopy;
};

class FailedSettlementTest : public UninstallSettlementTest, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(FailedSettlementTest, AFailedSaveLeavesEverythingAsItWas) {
    if (GetParam().remainingCopy)
        catalog->installed.push_back(candidate("Mail Classic", "com.example.mail", "/home/ann/Applications/Mail.app"));
    failWrites(true);
    startStore();  // the start-up settlement fails already
    // Gives the list some content, so that comparing it after the failure shows that the
    // uninstalled application was not dropped from it.
    store->uninstall().publishApplicationUninstallCandidates({candidate("Mail", "com.example.mail", removedPath, 900)}, false);
    // The snapshots and the signal spies below are taken after the failed start-up settlement, so
    // they measure just the two calls that follow.
    auto bytes = fileBytes(file);
    auto workspaces = store->workspaces().workspaces();
    auto applications = store->applications().availableApplications();
    auto candidates = store->uninstall().applicationUninstallCandidates();
    auto requiringOriginal = store->clones().cloneIDsRequiringOriginalApplicationForUpgrade();
    auto urls = store->applications().resolvedApplicationURLs();
    auto icons = store->applications().applicationIcons();
    QSignalSpy workspacesChanged(&store->workspaces(), &WorkspaceStore::workspacesChanged);
    QSignalSpy applicationsChanged(&store->applications(), &ApplicationStore::availableApplicationsChanged);

    EXPECT_FALSE(awaitWithin(store->uninstall().completeApplicationUninstall(record)));
    EXPECT_FALSE(store->uninstall().clearPendingApplicationUninstall());

    EXPECT_EQ(store->workspaces().workspaces(), workspaces);
    EXPECT_EQ(store->applications().availableApplications(), applications);
    EXPECT_EQ(store->uninstall().pendingApplicationUninstall(), record);
    EXPECT_EQ(store->uninstall().applicationUninstallCandidates(), candidates);
    EXPECT_EQ(store->clones().cloneIDsRequiringOriginalApplicationForUpgrade(), requiringOriginal);
    EXPECT_EQ(store->applications().resolvedApplicationURLs(), urls);
    EXPECT_EQ(store->applications().applicationIcons(), icons);
    // Equal values are not enough: a change that was made and then taken back would still have
    // sent signals, and listeners would have seen the state in between.
    EXPECT_EQ(workspacesChanged.count(), 0);
    EXPECT_EQ(applicationsChanged.count(), 0);
    EXPECT_EQ(store->persistenceErrorMessage(), shippedLocalization().text("store.persistence.save_failed"_key,
                                                                           store->appLanguage()));
    EXPECT_EQ(fileBytes(file), bytes);

    // The next save that succeeds keeps the record for the next launch.
    failWrites(false);
    // Renaming a workspace has nothing to do with the uninstall, but a save writes the whole
    // state. It must therefore still contain the pending record, or the next launch would have
    // nothing to settle.
    ASSERT_TRUE(store->workspaces().renameWorkspace(store->workspaces().workspaces().front().id, "Desk"));
    EXPECT_EQ(savedState().pendingApplicationUninstall, record);
}

INSTANTIATE_TEST_SUITE_P(Saves, FailedSettlementTest,
                         ::testing::Values(FailedSaveCase{"Removal", false}, FailedSaveCase{"Relink", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UninstallSettlementTest, AStoreWithoutAStateFileSettlesInMemory) {
    // Replaces the services from SetUp(), including the scripted daemon that sets `validated`.
    // startStore() would wait for that flag, so this test builds the store directly.
    moreServices = [this](StoreServices& services) {
        services.repository = nullptr;
        services.installedApplicationCatalog = catalog;
    };
    store = makeStore();
    auto workspace = store->workspaces().createWorkspace("Desk", WorkspaceAccent::indigo);
    ASSERT_TRUE(workspace);
    // With no state file to load, the registrations have to be imported here. They keep the ids of
    // `mail` and `editor`, which the record and the checks rely on.
    ASSERT_EQ(store->applications().importApplications({mail, editor}, workspace->id), std::make_pair(2, 0));

    // Success is reported and no error is shown although nothing can be saved, unlike a repository
    // whose write fails.
    EXPECT_TRUE(awaitWithin(store->uninstall().completeApplicationUninstall(record)));

    EXPECT_EQ(applicationIDs(), std::vector<Uuid>{editor.id});
    EXPECT_EQ(entryTitles(0), std::vector<std::string>{"Editor"});
    EXPECT_EQ(store->persistenceErrorMessage(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
}

struct TargetCase {
    const char* name;
    std::string candidatePath;
    std::string candidateIdentifier;
    int expected;  // index into the registrations; -1: the candidate's own id
};

class UninstallTargetTest : public UninstallSettlementTest, public ::testing::WithParamInterface<TargetCase> {};

// Registered twice under the identifier in two cases; the doubles find each at a path named
// after its own identifier text.
TEST_P(UninstallTargetTest, PrefersTheRegistrationFoundAtTheCandidatesLocation) {
    auto mailAgain = applicationRecord("Mail", "COM.EXAMPLE.MAIL");
    // The order matters: `mail` comes before `mailAgain`, so index 0 is what a search by
    // identifier alone would give.
    state.applications = {mail, mailAgain, editor};
    // A record left in place would make start-up settle it and remove Mail's registration before
    // the lookup under test.
    state.pendingApplicationUninstall.reset();
    startStore();
    auto target = candidate("Mail", GetParam().candidateIdentifier, GetParam().candidatePath);

    std::vector<Uuid> registered{mail.id, mailAgain.id, editor.id};
    EXPECT_EQ(store->uninstall().uninstallTargetApplicationID(target),
              GetParam().expected < 0 ? target.id : registered[std::size_t(GetParam().expected)]);
}

// In the first row the identifier is spelled like registration 0, but the path belongs to
// registration 1, so the location decides. The second row reaches the same place after its "/./"
// and trailing slash are normalized. When no location fits, the first registration with the
// identifier in any case is taken, hence 0 for COM.example.mail. An unregistered application keeps
// its candidate's id.
INSTANTIATE_TEST_SUITE_P(
    Candidates, UninstallTargetTest,
    ::testing::Values(TargetCase{"SecondRegistrationsLocation", "/Applications/COM.EXAMPLE.MAIL.app", "com.example.mail", 1},
                      TargetCase{"StandardizedLocation", "/Applications/./COM.EXAMPLE.MAIL.app/", "com.example.mail", 1},
                      TargetCase{"FirstRegistrationsLocation", "/Applications/com.example.mail.app", "com.example.mail", 0},
                      TargetCase{"NoLocationMatches", "/home/ann/Applications/Mail.app", "COM.example.mail", 0},
                      TargetCase{"NotRegistered", "/Applications/Notes.app", "com.example.notes", -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing
