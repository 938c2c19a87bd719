// The applications offered as clone sources, their registration, the drafts made for them,
// and the analytics reasons of failed website-clone creations.
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "app/store/WebsiteCloneFailureReason.h"
#include "tests/app/store/CatalogDouble.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;

// Checks how the store turns installed applications into clone sources, registrations and drafts.
// The fixture registers Chrome and starts the store on a scripted catalog of three applications
// and a daemon scripted for its status; tests then refresh the sources or ask for a draft
// directly. Registering a source changes the registered applications and the state file, while a
// refresh changes only what is offered. The last test needs no store: it checks how errors map to
// analytics reasons.
constexpr std::int64_t build = 7;

template <class T>
T finished(QCoro::Task<T> task) {
    return awaitWithin(std::move(task));
}

// Each call makes a new random identifier, so two candidates for the same application differ in it
// and have to be matched by other fields. `name` fills two fields and is therefore copied, not
// moved.
InstalledApplicationCandidate installed(std::string name, std::string bundleIdentifier, std::string path) {
    return {Uuid::random(), std::move(path), name, name, std::move(bundleIdentifier), "3.1", std::nullopt};
}

class CloneSourceTest : public ::testing::Test, public StoreFixture {
public:
    PersistedApplicationRecord chrome = applicationRecord("Chrome", "com.google.chrome");
    Uuid main = Uuid::random();
    std::shared_ptr<ScriptedCatalog> catalog = std::make_shared<ScriptedCatalog>();
    std::unique_ptr<VelmarStore> store;

    void SetUp() override {
        // The sources carry a launch services locator, so starting from a bookmark makes it
        // visible that registering replaces the locator.
        chrome.locator = ApplicationLocator::securityScopedBookmark(bytesOf("bookmark"));
        // Chrome's identifier differs from the registered one in letter case only. The two Notes
        // entries share name, identifier and version and differ in their path.
        catalog->installed = {installed("Chrome", "com.Google.Chrome", "/Applications/Chrome.app"),
                              installed("Notes", "com.example.notes", "/Applications/Notes.app"),
                              installed("Notes", "com.example.notes", "/Applications/Old/Notes.app")};
        // Names are keyed by path, so only the first Notes copy has a Chinese name.
        names->chineseNames["/Applications/Notes.app"] = "笔记";
        // Has to be set before makeStore, which is when a store gets its services. A test that
        // wants other services replaces this function and makes a new store.
        moreServices = [this](StoreServices& services) {
            services.installedApplicationCatalog = catalog;
            services.helperRequests = HelperRequests([]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
                co_return capableHelperStatus(build);
            });
            services.requiredHelperBuild = build;
        };
        PersistedStateV5 state;
        state.applications = {chrome};
        state.workspaces = {{main, "Main", WorkspaceAccent::indigo, {applicationEntryRecord(chrome.id)}}};
        writeState(state);
        store = makeStore();
        store->setAppLanguage(AppLanguage::english);
    }

    // Finds the source with exactly this identifier, passing over the first `copy` matches. The
    // count goes down only on a match, since the identifier is compared first: with `copy` 1, the
    // first Notes entry lowers it to 0 and the second is returned. The result refers into the
    // store's list, so tests that go on to register the source take a copy or pass on only its
    // identifier.
    const ApplicationDescriptor& source(const std::string& bundleIdentifier, std::size_t copy = 0) const {
        for (const auto& source : store->clones().cloneSourceApplications())
            if (source.bundleIdentifier == bundleIdentifier && copy-- == 0) return source;
        throw std::runtime_error("no such source");
    }
};

TEST_F(CloneSourceTest, ARefreshOffersTheCatalogInItsOrderAndNamesInTheInterfaceLanguage) {
    // Collects the flag at each change signal, so the test sees that loading is switched on once
    // and off once.
    std::vector<bool> loading;
    QObject::connect(&store->clones(), &CloneStore::loadingCloneSourceApplicationsChanged,
                     [&] { loading.push_back(store->clones().isLoadingCloneSourceApplications()); });
    finished(store->clones().refreshCloneSourceApplications());
    EXPECT_EQ(loading, (std::vector{true, false}));
    // Both Notes copies are offered: sources are not merged by bundle identifier.
    ASSERT_EQ(store->clones().cloneSourceApplications().size(), 3u);
    const auto& first = store->clones().cloneSourceApplications().front();
    EXPECT_EQ(first.name, "Chrome");
    EXPECT_EQ(first.version, "3.1");
    // Symbol and accent by the bundle identifier in any letter case.
    EXPECT_EQ(first.symbolName, "globe");
    EXPECT_EQ(first.accent, WorkspaceAccent::cyan);
    EXPECT_EQ(first.locator, ApplicationLocator::launchServices("com.Google.Chrome"));

    // The sources already offered are renamed with the language, without another refresh. The
    // second Notes copy has no Chinese name and keeps its own.
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(source("com.example.notes").name, "笔记");
    EXPECT_EQ(source("com.example.notes", 1).name, "Notes");
    EXPECT_EQ(store->applications().availableApplications().size(), 1u);  // nothing registered by a refresh
}

// A new store is made without the catalog, over a state that lists Zed, Chrome and alpha in that
// order. The expected order ignores letter case: by character codes `a` (97) comes after `Z` (90),
// and alpha would be last.
TEST_F(CloneSourceTest, WithoutACatalogTheSourcesAreTheRegisteredApplicationsByName) {
    catalog.reset();
    moreServices = [](StoreServices&) {};
    PersistedStateV5 state;
    state.applications = {applicationRecord("Zed", "com.example.zed"), chrome, applicationRecord("alpha", "com.example.alpha")};
    writeState(state);
    store = makeStore();
    finished(store->clones().refreshCloneSourceApplications());
    std::vector<std::string> names;
    for (const auto& source : store->clones().cloneSourceApplications()) names.push_back(source.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Chrome", "Zed"}));
    EXPECT_FALSE(store->clones().isLoadingCloneSourceApplications());
}

// A source whose bundle identifier differs only in letter case from a registration is
// registered onto it: identity, symbol and accent stay, the rest comes from the source.
TEST_F(CloneSourceTest, RegisteringASourceTakesOverAMatchingRegistration) {
    finished(store->clones().refreshCloneSourceApplications());
    const auto chosen = source("com.Google.Chrome");
    auto registered = store->clones().addCloneSourceApplication(chosen.id);
    ASSERT_TRUE(registered);
    // The registration keeps its own identifier rather than taking the source's, so records that
    // refer to it, such as the workspace entry, stay valid.
    EXPECT_EQ(registered->id, chrome.id);
    // The source's spelling replaces the registered lower-case one.
    EXPECT_EQ(registered->bundleIdentifier, "com.Google.Chrome");
    EXPECT_EQ(registered->version, "3.1");
    EXPECT_EQ(registered->locator, ApplicationLocator::launchServices("com.Google.Chrome"));
    ASSERT_EQ(store->applications().availableApplications().size(), 1u);
    EXPECT_EQ(store->applications().availableApplications().front(), *registered);
    EXPECT_EQ(savedState().applications.front().version, "3.1");
    EXPECT_EQ(store->applications().resolvedApplicationURLs().at(chrome.id), "/Applications/Chrome.app");

    const auto notes = source("com.example.notes");
    auto added = store->clones().addCloneSourceApplication(notes.id);
    ASSERT_TRUE(added);
    // With no registration to take over, the source's own identifier becomes that of the new
    // registration.
    EXPECT_EQ(added->id, notes.id);
    EXPECT_EQ(store->applications().availableApplications().size(), 2u);

    EXPECT_EQ(store->clones().addCloneSourceApplication(Uuid::random()).error(),
              CloneCreationError(CloneSourceError::applicationUnavailable));
}

TEST_F(CloneSourceTest, AFailedSaveRegistersNothing) {
    finished(store->clones().refreshCloneSourceApplications());
    // Writes start to fail only after the refresh, so the error belongs to the registration. The
    // list then still holds Chrome alone.
    failWrites(true);
    auto registered = store->clones().addCloneSourceApplication(source("com.example.notes").id);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), CloneCreationError(StorePersistenceError::saveFailed));
    EXPECT_EQ(store->applications().availableApplications().size(), 1u);
    EXPECT_TRUE(store->persistenceErrorMessage());
}

// Two installed copies share a bundle identifier: the candidate is matched by its place.
TEST_F(CloneSourceTest, ADraftForAnInstalledCopyRegistersThatCopy) {
    // A draft is refused while the daemon is not ready, so the check has to come first. The
    // sources are not refreshed by the test.
    ASSERT_TRUE(finished(store->helper().validateHelper()));
    // The `/./` makes the path differ as a string from the catalog's, and it still has to match
    // the second Notes copy. The registration then resolves to the plain path.
    auto old = installed("Notes", "com.example.notes", "/Applications/Old/./Notes.app");
    auto draft = finished(store->clones().makeCloneDraft(old));
    ASSERT_TRUE(draft);
    const auto& registered = store->applications().availableApplications().back();
    EXPECT_EQ(draft->sourceApplicationID, registered.id);
    EXPECT_EQ(store->applications().resolvedApplicationURLs().at(registered.id), "/Applications/Old/Notes.app");
    EXPECT_EQ(draft->displayName,
              shippedLocalization().text("common.clone_default_name"_key, AppLanguage::english, {std::string("Notes")}));
    EXPECT_TRUE(draft->hasAutomaticDisplayName());
    EXPECT_EQ(draft->workspaceID, main);
    EXPECT_EQ(draft->iconDraft.mode, CloneIconMode::badge);

    // The identifier is installed, but not at this path. Sharing the identifier is not enough, and
    // no other copy is used instead.
    auto elsewhere = finished(store->clones().makeCloneDraft(installed("Notes", "com.example.notes", "/opt/Notes.app")));
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), CloneCreationError(CloneSourceError::applicationUnavailable));
}

TEST_F(CloneSourceTest, ADraftNeedsAReadyDaemon) {
    // Keeps the catalog but leaves out the daemon's requests, so only the daemon can be the reason
    // for the refusal.
    moreServices = [this](StoreServices& services) { services.installedApplicationCatalog = catalog; };
    store = makeStore();
    auto draft = finished(store->clones().makeCloneDraft(catalog->installed.front()));
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error(), CloneCreationError(HelperClientError(HelperConnectionError::notInstalled)));
    // The daemon is checked before the catalog is scanned, so a refused draft costs no scan.
    EXPECT_EQ(catalog->scans, 0);
}

// This draft is returned directly, with no task to await, and the test does not validate the
// daemon first. Each identifier is replaced by an unknown one in turn, while the other stays
// valid.
TEST_F(CloneSourceTest, ADraftForAWorkspaceApplicationNeedsBothToExist) {
    auto draft = store->clones().makeCloneDraftForApplication(chrome.id, main);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->sourceApplicationID, chrome.id);
    EXPECT_EQ(draft->workspaceID, main);
    EXPECT_EQ(draft->automaticallyGeneratedDisplayName, draft->displayName);
    EXPECT_FALSE(store->clones().makeCloneDraftForApplication(Uuid::random(), main));
    EXPECT_FALSE(store->clones().makeCloneDraftForApplication(chrome.id, Uuid::random()));
}

TEST(WebsiteCloneFailureReason, MapsTheWebsiteClonesOwnErrorsAndNothingElse) {
    using Reason = AnalyticsFailureReason;
    const std::vector<std::pair<WebsiteCloneError, Reason>> cases{
        {WebsiteCloneError::requiresMacOS14, Reason::processingFailed},
        {WebsiteCloneError::profileNotFound, Reason::invalidInput},
        {WebsiteCloneError::profileRunning, Reason::invalidInput},
        {WebsiteCloneError::invalidURL, Reason::invalidInput},
        {WebsiteCloneError::unsupportedScheme, Reason::invalidInput},
        {WebsiteCloneError::dataStoreCreationFailed, Reason::processingFailed},
        {WebsiteCloneError::windowCreationFailed, Reason::processingFailed},
        {WebsiteCloneError::deletionFailed, Reason::processingFailed},
        {WebsiteCloneError::persistenceFailed, Reason::persistenceFailed},
        {WebsiteCloneError::invalidIcon, Reason::processingFailed},
    };
    // Each error is passed both bare and inside the variant, and the two forms must give the same
    // reason. The number is printed on failure to tell which error it was.
    for (const auto& [error, reason] : cases) {
        EXPECT_EQ(websiteCloneAnalyticsFailureReason(error), reason) << int(error);
        EXPECT_EQ(websiteCloneAnalyticsFailureReason(std::variant<Error, WebsiteCloneError>(error)), reason);
    }
    // A general error is not given a website clone's reason: it stays `unknown` in both forms.
    EXPECT_EQ(websiteCloneAnalyticsFailureReason(Error{"other"}), Reason::unknown);
    EXPECT_EQ(websiteCloneAnalyticsFailureReason(std::variant<Error, WebsiteCloneError>(Error{"other"})), Reason::unknown);
}

}  // namespace
}  // namespace velmar::app::testing
