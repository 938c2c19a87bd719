// Launching entries, workspaces and clones from the store, over doubles of the platform,
// the browsers and the daemon.
#include <gtest/gtest.h>

#include <QSettings>
#include <qcoro/qcorotask.h>

#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/helperclient/HelperPresenceDouble.h"
#include "tests/app/store/StoreTestSupport.h"
#include "tests/app/store/ListModelWatch.h"

namespace velmar::app::testing {
namespace {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::LaunchCloneRequest;
using protocol::LaunchCloneResponse;

// Drives the launch paths of a VelmarStore and checks what reaches the browser, the platform and
// the daemon, and what the user is told. LaunchTest writes a state file, builds the store on it
// with recording doubles, and installs a daemon double that reads its answer from the fixture at
// each call, so a test steers it by setting reply or daemonRuns. Tests launch through the store or
// its clone part, then read the doubles, the published states, the toast and the saved file.
// Rewriting the workspaces builds a new store, while the doubles keep what they recorded.
constexpr std::int64_t build = 7;

// track() records whatever it is given and does not look at enabled. A test that switches
// analytics off therefore clears the list before it checks what came later.
struct RecordingAnalytics final : AnalyticsClient {
    bool enabled = true;
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return enabled; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
};

// Counts successes and ignores the kind of clone and the time.
struct RecordingReviews final : ReviewCampaignServing {
    int successes = 0;
    void recordSuccessfulCloneLaunch(ReviewCloneKind, Timestamp) override { ++successes; }
};

// Never fails: it notes the address and returns fallback, by which a test says that the chosen
// browser was missing and the default one was used. Addresses are kept fully encoded, so they
// compare as plain strings.
struct RecordingBrowser final : WebsiteBrowserServing {
    std::vector<std::string> opened;
    bool fallback = false;
    std::vector<WebsiteBrowserApplication> availableBrowsers() override { return {}; }
    std::optional<WebsiteBrowserApplication> defaultBrowser() override { return std::nullopt; }
    QCoro::Task<Expected<bool, WebsiteBrowserError>> openWebsite(QUrl address, std::optional<std::string>) override {
        opened.push_back(address.toString(QUrl::FullyEncoded).toStdString());
        co_return fallback;
    }
};

// Runs a launch to its end from a test body that is not a coroutine. The task can only be moved,
// hence the parameter by value.
template <class T>
T finished(QCoro::Task<T> task) {
    return awaitWithin(std::move(task));
}

// Looks expected messages up in the shipped texts, so a reworded text does not break a test that
// only cares which message is shown.
std::string english(TextKey key, const TextArguments& arguments = {}) {
    return shippedLocalization().text(key, AppLanguage::english, arguments);
}

// A workspace of Chrome, Notes, Chrome again, a website twice and a clone of Chrome; a
// ready daemon that answers the clone launch as `reply` says.
class LaunchTest : public ::testing::Test, public StoreFixture {
public:
    PersistedApplicationRecord chrome = applicationRecord("Chrome", "com.google.chrome");
    PersistedApplicationRecord notes = applicationRecord("Notes", "com.example.notes");
    // Members are initialised in the order they are declared: the applications come first, the
    // clone is built from Chrome, and the entries take the ids of both.
    PersistedCloneRecord clone = readyClone(chrome, "Chrome Work");
    PersistedWorkspaceEntryRecord chromeEntry = applicationEntryRecord(chrome.id);
    PersistedWorkspaceEntryRecord notesEntry = applicationEntryRecord(notes.id);
    PersistedWorkspaceEntryRecord chromeAgain = applicationEntryRecord(chrome.id);
    PersistedWorkspaceEntryRecord docs = websiteEntryRecord("Docs", "https://docs.example.com/start");
    PersistedWorkspaceEntryRecord docsAgain = websiteEntryRecord("Docs again", "https://docs.example.com/start");
    // Holds the clone's id, not the clone. A test that replaces clone must set this payload again
    // before it writes the workspaces, or the entry would point at a clone that is not in the
    // state.
    PersistedWorkspaceEntryRecord cloneEntry{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}};
    Uuid main = Uuid::random(), empty = Uuid::random();

    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<RecordingReviews> reviews = std::make_shared<RecordingReviews>();
    std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
    QTemporaryDir settingsFolder;
    // Milestones are kept in a settings file of the fixture's own, so one test's first launch does
    // not count for another. Within a test the same object serves each store that writeWorkspaces
    // builds.
    std::shared_ptr<AnalyticsMilestoneStore> milestones = std::make_shared<AnalyticsMilestoneStore>(
        std::make_shared<QSettings>(settingsFolder.filePath("settings.ini"), QSettings::IniFormat));
    std::vector<LaunchCloneRequest> daemonRequests;
    std::optional<HelperResult<LaunchCloneResponse>> reply;  // none: the reply that matches the clone
    // Whether the daemon runs: a stopped one's socket answers nothing.
    bool daemonRuns = true;
    std::shared_ptr<HelperPresenceDouble> presence = std::make_shared<HelperPresenceDouble>();
    // Declared last and so destroyed first, while the doubles handed to it are still there. The
    // daemon scripts capture this fixture as well.
    std::unique_ptr<VelmarStore> store;

    // Puts the application in a folder named after the clone's short id. matchingReply() expects
    // the user data beside it in that folder, so a changed layout here changes the reply too.
    static PersistedCloneRecord readyClone(const PersistedApplicationRecord& source, std::string name) {
        auto record = cloneRecord(source, std::move(name));
        record.bundleIdentifier = "com.ostry.velma.clone." + record.shortID;
        record.sourceApplicationName = source.name;
        record.applicationPath = "/home/someone/Library/Application Support/Velmar/Clones/" + record.shortID + "/Clone.app";
        return record;
    }
    // Stores the address just as given, without checks, so that a test can put a malformed one
    // into the state file. No browser means the system's default.
    static PersistedWorkspaceEntryRecord websiteEntryRecord(std::string title, std::string address,
                                                            std::optional<std::string> browser = std::nullopt) {
        return {Uuid::random(), {PersistedWorkspaceEntryPayload::Website{std::move(title), std::move(address)}}, {}, {},
                std::move(browser)};
    }
    // Built from the clone as it is at the time of the call, so it fits a replaced clone as well.
    // The user data lies beside the application: a path ending in Clone.app gives one ending in
    // UserData in the same folder.
    LaunchCloneResponse matchingReply() const {
        return {clone.id, clone.shortID, clone.bundleIdentifier, *clone.applicationPath,
                std::filesystem::path(*clone.applicationPath).parent_path().string() + "/UserData"};
    }

    // Only sets up the hook and writes the workspaces; the scripts inside run later, on each call
    // from the store, and then read daemonRuns and reply afresh.
    void SetUp() override {
        moreServices = [this](StoreServices& services) {
            auto client = HelperClientDouble::answeringStatus([this]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
                if (!daemonRuns) co_return unexpected(HelperClientError(HelperConnectionError::connectionInvalidated));
                // Reports the same build that requiredHelperBuild asks for below, so the store
                // accepts this daemon as installed.
                co_return capableHelperStatus(build);
            });
            client->script<HelperOperation::launchClone>([this](LaunchCloneRequest request, HelperCallOptions) -> QCoro::Task<HelperResult<LaunchCloneResponse>> {
                // Answers before the request is recorded, so attempts on a stopped daemon leave no
                // trace in daemonRequests.
                if (!daemonRuns) co_return unexpected(HelperClientError(HelperConnectionError::connectionInvalidated));
                daemonRequests.push_back(request);
                // A scripted reply stays in force for later launches until the test changes it; it
                // is not used up by one call.
                co_return reply ? *reply : HelperResult<LaunchCloneResponse>(matchingReply());
            });
            services.helperClient = client;
            services.helperPresence = presence;
            // Short beside the 5000 ms that the test with the stopped daemon waits for the store
            // to find it again.
            services.helperRetryPolicy.stoppedDaemonInterval = std::chrono::milliseconds(50);
            services.requiredHelperBuild = build;
            services.websiteBrowserService = browser;
            services.analyticsClient = analytics;
            services.analyticsMilestoneStore = milestones;
            services.reviewCampaignService = reviews;
            services.distributionChannel = DistributionChannel::direct;
        };
        writeWorkspaces({chromeEntry, notesEntry, chromeAgain, docs, docsAgain, cloneEntry});
    }

    // Writes the state from the fixture's present members and replaces the store with one started
    // on it, so changes to clone or the entries must come first. References from entry() or
    // publishedClone() do not outlive this call. What the doubles recorded stays, which is why
    // failure reasons add up over a test.
    void writeWorkspaces(std::vector<PersistedWorkspaceEntryRecord> entries) {
        PersistedStateV5 state;
        state.applications = {chrome, notes};
        state.clones = {clone};
        state.workspaces = {{main, "Main", WorkspaceAccent::indigo, std::move(entries)},
                            {empty, "Empty", WorkspaceAccent::cyan, {}}};
        writeState(state);
        store = makeStore();
        store->setAppLanguage(AppLanguage::english);
        // Requires that the start-up validation is over when makeStore returns, as the tests
        // launch at once. Called from a test body, a failed ASSERT ends only this function and not
        // the test.
        ASSERT_TRUE(store->helper().helperStatus().isInstalled());
    }

    // Throws for an unknown id, since there is no entry to refer to; GoogleTest reports the
    // exception as a failure of the test. The reference points into the store's own list.
    const WorkspaceEntry& entry(const Uuid& id) const {
        for (const auto& workspace : store->workspaces().workspaces())
            for (const auto& candidate : workspace.entries)
                if (candidate.id == id) return candidate;
        throw std::runtime_error("no such entry");
    }
    // Relies on the state holding exactly one clone, which writeWorkspaces sees to.
    const CloneProfile& publishedClone() const { return store->clones().clones().front(); }
    // The path under which the platform double logs an opening and looks up a failure, for Notes
    // /Applications/com.example.notes.app.
    std::string bundleOf(const PersistedApplicationRecord& application) const {
        return "/Applications/" + application.bundleIdentifier + ".app";
    }
    // Picks the launch failures out of the mixed events and keeps their order, so a test can
    // compare several launches in one list.
    std::vector<AnalyticsFailureReason> failureReasons() const {
        std::vector<AnalyticsFailureReason> reasons;
        for (const auto& event : analytics->events)
            if (const auto* failed = std::get_if<AnalyticsCloneLaunchFailed>(&event)) reasons.push_back(failed->reason);
        return reasons;
    }
};

TEST_F(LaunchTest, AWorkspaceLaunchStartsEachTargetOnceOneAfterAnotherAndCountsWhatStarted) {
    // Makes Notes fail in the middle of the workspace, to show that the entries after it are still
    // launched.
    launch->failing.insert(bundleOf(notes));
    std::optional<WorkspaceLaunchResult> secondLaunch;
    std::optional<Uuid> launchingMeanwhile;
    // Runs while the platform double opens an application, that is, in the middle of the
    // workspace's launch. There it starts a second launch, for the empty workspace. Both Chrome
    // and Notes reach this hook, so the first line lets only the first opening do it.
    launch->whileOpening = [&]() -> QCoro::Task<> {
        if (secondLaunch) co_return;
        launchingMeanwhile = store->workspaces().launchingWorkspaceID();
        auto launching = store->launchWorkspace(empty, AnalyticsSource::menuBar);
        secondLaunch = co_await std::move(launching);
    };
    // An older toast, which the launch's own result has to replace.
    store->setToast(Toast::done("before"));

    auto result = finished(store->launchWorkspace(main, AnalyticsSource::workspace));

    // Chrome once, each opening finished before the next began; both websites; the clone.
    EXPECT_EQ(launch->events, (std::vector<std::string>{"start " + bundleOf(chrome), "end " + bundleOf(chrome),
                                                        "start " + bundleOf(notes), "end " + bundleOf(notes)}));
    // The same address is opened twice: only applications are launched once per target, websites
    // once per entry.
    EXPECT_EQ(browser->opened, (std::vector<std::string>{"https://docs.example.com/start", "https://docs.example.com/start"}));
    EXPECT_EQ(daemonRequests.size(), 1u);
    // Four successes are Chrome, the two websites and the clone. The second Chrome entry is not
    // counted again, and Notes is named as the one that failed.
    EXPECT_EQ(result, (WorkspaceLaunchResult{4, {"Notes"}}));
    // The succeeded count comes first in the message.
    EXPECT_EQ(store->toastMessage(), "Opened 4, 1 couldn't be opened.");
    EXPECT_EQ(store->toast()->kind, Toast::Kind::failure);
    EXPECT_EQ(store->workspaces().launchingWorkspaceID(), std::nullopt);
    // The launch that came while this one ran was refused and left it alone.
    EXPECT_EQ(launchingMeanwhile, main);
    // An empty result alone would not tell a refusal from an empty workspace that was launched;
    // launchingMeanwhile above and the single toast for Main complete the picture.
    EXPECT_EQ(secondLaunch, WorkspaceLaunchResult{});

    EXPECT_EQ(entry(chromeEntry.id).launchState, LaunchState::running);
    // This entry was not opened by itself. It runs because its launch state follows the
    // application it shares with the first entry.
    EXPECT_EQ(entry(chromeAgain.id).launchState, LaunchState::running);
    EXPECT_EQ(entry(notesEntry.id).launchState, LaunchState::notRunning);
    // An application that could not be opened is also marked unavailable, beyond the state of its
    // entry.
    EXPECT_TRUE(store->applications().unavailableApplicationIDs().contains(notes.id));
    EXPECT_EQ(entry(cloneEntry.id).launchState, LaunchState::running);
}

// Nothing to launch is no failure: the result is empty, but the toast is of the done kind and
// names the workspace.
TEST_F(LaunchTest, AWorkspaceWithoutEntriesReportsItsNameAndStartsNothing) {
    auto result = finished(store->launchWorkspace(empty, AnalyticsSource::workspace));
    EXPECT_EQ(result, WorkspaceLaunchResult{});
    EXPECT_EQ(store->toastMessage(), english("toast.workspace_launch_complete"_key, {"Empty"}));
    EXPECT_EQ(store->toast()->kind, Toast::Kind::done);
    EXPECT_TRUE(launch->launched.empty());
}

struct StoredAddress {
    const char* stored;
    std::optional<std::string> opened;  // none: refused
};

// The base fixture has already started a store on its own workspace; the test below replaces it
// with one that holds a single website.
class WebsiteAddressTest : public LaunchTest, public ::testing::WithParamInterface<StoredAddress> {};

// A state file is outside input: its addresses are made web addresses again, or refused.
TEST_P(WebsiteAddressTest, OnlyAWebAddressReachesTheBrowser) {
    // Goes through the state file and not through an editing call, so the address reaches the
    // launch without having been checked on entry.
    auto website = websiteEntryRecord("Site", GetParam().stored);
    writeWorkspaces({website});
    bool launched = finished(store->launchEntry(website.id, AnalyticsSource::workspace));
    // A refused address must both return false and leave the browser untouched; the next line
    // checks the second half.
    EXPECT_EQ(launched, GetParam().opened.has_value());
    EXPECT_EQ(browser->opened, GetParam().opened ? std::vector{*GetParam().opened} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Addresses, WebsiteAddressTest,
                         ::testing::Values(StoredAddress{"HTTP://Docs.Example.COM/Start", "http://docs.example.com/Start"},
                                           StoredAddress{" docs.example.com/a ", "https://docs.example.com/a"},
                                           StoredAddress{"javascript:alert(1)", std::nullopt},
                                           StoredAddress{"file:///etc/passwd", std::nullopt},
                                           StoredAddress{"ftp://files.example.com/", std::nullopt},
                                           StoredAddress{"", std::nullopt}));

TEST_F(LaunchTest, AMissingBrowserFallsBackToTheDefaultOnceTheChangeIsSaved) {
    // Names a browser of its own, which the double then reports as missing through fallback.
    auto website = websiteEntryRecord("Docs", "https://docs.example.com", "org.example.browser");
    writeWorkspaces({website});
    browser->fallback = true;

    failWrites(true);
    // The website did open, so the launch counts as a success although the change of browser could
    // not be saved.
    EXPECT_TRUE(finished(store->launchEntry(website.id, AnalyticsSource::workspace)));
    EXPECT_EQ(store->persistenceErrorMessage(), english("store.persistence.save_failed"_key));
    // The selection goes back to the default only together with a save; until then the entry keeps
    // its browser and no toast claims a change.
    EXPECT_EQ(entry(website.id).websiteBrowserSelection, WebsiteBrowserSelection::application("org.example.browser"));
    EXPECT_EQ(store->toastMessage(), std::nullopt);

    failWrites(false);
    // The entry still names the missing browser, so this launch meets the same fallback and can
    // now save it.
    EXPECT_TRUE(finished(store->launchEntry(website.id, AnalyticsSource::workspace)));
    EXPECT_EQ(store->persistenceErrorMessage(), std::nullopt);
    EXPECT_TRUE(entry(website.id).websiteBrowserSelection.isSystemDefault());
    // The saved entry has lost the browser's identifier, which is how the default is stored.
    EXPECT_FALSE(savedState().workspaces.front().entries.front().websiteBrowserBundleIdentifier);
    EXPECT_EQ(store->toastMessage(), english("toast.website_browser_fallback"_key, {"Docs"}));
    EXPECT_EQ(store->toast()->kind, Toast::Kind::failure);
}

// A launch from a workspace and then one from the library, both successful. The second shows what
// is counted each time and what only once.
TEST_F(LaunchTest, AStartedCloneIsCheckedBroughtForwardAndCountedOnce) {
    analytics->events.clear();  // the start-up validation's outcome
    EXPECT_TRUE(finished(store->launchEntry(cloneEntry.id, AnalyticsSource::workspace)));

    ASSERT_EQ(daemonRequests.size(), 1u);
    // The request carries all three identifiers of the clone, not only its id.
    EXPECT_EQ(daemonRequests[0], (LaunchCloneRequest{clone.id, clone.shortID, clone.bundleIdentifier}));
    // Bringing the clone forward uses the path the reply confirmed, which is the one in the
    // record.
    EXPECT_EQ(launch->broughtForward, std::vector<std::filesystem::path>{*clone.applicationPath});
    EXPECT_EQ(publishedClone().status, CloneStatus::running);
    EXPECT_EQ(entry(cloneEntry.id).launchState, LaunchState::running);
    EXPECT_EQ(reviews->successes, 1);
    AnalyticsSourceApplication source{"Chrome", "com.google.chrome"};
    EXPECT_EQ(analytics->events,
              (std::vector<AnalyticsEvent>{
                  AnalyticsCloneLaunchRequested{AnalyticsCloneType::application, AnalyticsSource::workspace, source},
                  AnalyticsCloneFirstLaunchSucceeded{AnalyticsCloneType::application, source}}));

    // The first launch is counted once per build channel; the library's launch clears the toast.
    store->setToast(Toast::done("before"));
    EXPECT_TRUE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    // Two events from the first launch and one from the second, which adds its request but no
    // further first-launch event.
    EXPECT_EQ(analytics->events.size(), 3u);
    EXPECT_EQ(store->toastMessage(), std::nullopt);
    // Unlike the milestone, the review campaign hears of each successful launch.
    EXPECT_EQ(reviews->successes, 2);
}

TEST_F(LaunchTest, ALaunchTicksTheClonesOwnRowAndNeverResetsTheList) {
    // Set up after the store has started, so the changes of loading are not among those counted.
    StoreListWatch watch(*store);

    ASSERT_TRUE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));

    // Launching, then running: each state changes the clone's one row.
    EXPECT_EQ(watch.cloneRows.changedRows, (std::vector<int>{0, 0}));
    // These counts cannot be negative, so a sum of zero means that each of them is zero.
    EXPECT_EQ(watch.cloneRows.resets + watch.cloneRows.inserted + watch.cloneRows.removed + watch.cloneRows.moved, 0);
    EXPECT_EQ(watch.clones->row(0).clone.status, CloneStatus::running);
    // Launching the clone must not touch the row of its source application, which is a different
    // list.
    EXPECT_TRUE(watch.applicationRows.changedRows.empty());
    EXPECT_TRUE(watch.followsTheStore());

    // A status arriving for the clone (the running-application monitor's) is one row's change.
    watch.cloneRows.clear();
    // Clears the two changes from the launch first, so the lists below hold only what the status
    // calls caused.
    store->clones().setCloneStatus(CloneStatus::notRunning, clone.id);
    EXPECT_EQ(watch.cloneRows.changedRows, std::vector<int>{0});
    EXPECT_EQ(watch.cloneRows.resets, 0);
    // The same status again changes nothing.
    store->clones().setCloneStatus(CloneStatus::notRunning, clone.id);
    EXPECT_EQ(watch.cloneRows.changedRows, std::vector<int>{0});
    EXPECT_TRUE(watch.followsTheStore());
}

// A first launch that nobody may report must not use up the milestone. The first launch with
// analytics on again is then reported as the first, although it is the second one here.
TEST_F(LaunchTest, WithAnalyticsOffTheFirstLaunchMilestoneIsKeptForLater) {
    analytics->enabled = false;
    EXPECT_TRUE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    analytics->enabled = true;
    // The double records even while switched off, so what came before has to be dropped.
    analytics->events.clear();
    EXPECT_TRUE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    // The first-launch event follows the event for the request, so it is the last one in the list.
    EXPECT_TRUE(std::holds_alternative<AnalyticsCloneFirstLaunchSucceeded>(analytics->events.back()));
}

// change alters one field of a reply that otherwise matches, so a refusal can be put down to that
// field.
struct ReplyMismatch {
    const char* name;
    std::function<void(LaunchCloneResponse&)> change;
};

class CloneReplyTest : public LaunchTest, public ::testing::WithParamInterface<ReplyMismatch> {};

// The daemon reports success here, yet the launch must fail: the store compares the reply with its
// record first. Nothing is brought forward, nothing is counted, and the status returns to not
// running.
TEST_P(CloneReplyTest, AReplyThatDoesNotDescribeTheCloneIsRefused) {
    auto response = matchingReply();
    GetParam().change(response);
    reply = HelperResult<LaunchCloneResponse>(response);

    EXPECT_FALSE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    EXPECT_EQ(store->helper().helperErrorMessage(), english("helper.error.application_unsupported"_key));
    EXPECT_TRUE(launch->broughtForward.empty());
    EXPECT_EQ(reviews->successes, 0);
    EXPECT_EQ(publishedClone().status, CloneStatus::notRunning);
    EXPECT_EQ(entry(cloneEntry.id).launchState, LaunchState::notRunning);
    EXPECT_EQ(failureReasons(), std::vector{AnalyticsFailureReason::verificationFailed});
}

// Each row breaks one field. UserDataMissing holds because the source is Chrome, whose clones must
// report a user-data folder; for Notes the next test expects the opposite. UserDataElsewhere has
// such a folder, but not the one beside the application.
INSTANTIATE_TEST_SUITE_P(
    Mismatches, CloneReplyTest,
    ::testing::Values(
        ReplyMismatch{"CloneID", [](LaunchCloneResponse& r) { r.cloneID = Uuid::random(); }},
        ReplyMismatch{"ShortID", [](LaunchCloneResponse& r) { r.shortID = "ffffffffffffffff"; }},
        ReplyMismatch{"BundleIdentifier", [](LaunchCloneResponse& r) { r.bundleIdentifier += "x"; }},
        ReplyMismatch{"ApplicationPath", [](LaunchCloneResponse& r) { r.applicationPath = "/tmp/Other.app"; }},
        ReplyMismatch{"UserDataMissing", [](LaunchCloneResponse& r) { r.userDataPath.reset(); }},
        ReplyMismatch{"UserDataElsewhere", [](LaunchCloneResponse& r) { r.userDataPath = "/tmp/UserData"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, AReplyWithUserDataIsRefusedForASourceWithoutLaunchConfiguration) {
    // Replaces Chrome's clone with one of Notes. The entry's payload must follow and the store be
    // rebuilt, and matchingReply() must be called after that, since it reads the new clone.
    clone = readyClone(notes, "Notes Work");
    cloneEntry.payload = {PersistedWorkspaceEntryPayload::Clone{clone.id}};
    writeWorkspaces({cloneEntry});
    reply = HelperResult<LaunchCloneResponse>(matchingReply());  // with a user-data path
    EXPECT_FALSE(finished(store->launchEntry(cloneEntry.id, AnalyticsSource::workspace)));
    EXPECT_EQ(failureReasons(), std::vector{AnalyticsFailureReason::verificationFailed});

    auto response = matchingReply();
    // Without the user-data path the same reply is accepted, so the path alone was the reason for
    // the refusal.
    response.userDataPath.reset();
    reply = HelperResult<LaunchCloneResponse>(response);
    EXPECT_TRUE(finished(store->launchEntry(cloneEntry.id, AnalyticsSource::workspace)));
}

// Three clones that are stopped for different reasons, each on its own store. The request list and
// the failure reasons are checked once at the end, as the doubles keep them across stores.
TEST_F(LaunchTest, ClonesThatMustNotReachTheDaemonAreRefusedBeforeIt) {
    store->clones().setUnprotectedCloneIDs({clone.id});
    // This refusal tells the user why and is counted as preflightFailed.
    EXPECT_FALSE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    EXPECT_TRUE(store->helper().helperErrorMessage().has_value());
    EXPECT_EQ(publishedClone().status, CloneStatus::notRunning);

    // A clone whose source application is no longer registered.
    clone.sourceApplicationID = Uuid::random();
    // Both the id and the bundle identifier of the source are changed, so neither leads to a
    // registered application.
    clone.sourceApplicationBundleIdentifier = "com.example.removed";
    cloneEntry.payload = {PersistedWorkspaceEntryPayload::Clone{clone.id}};
    writeWorkspaces({cloneEntry});
    EXPECT_FALSE(finished(store->launchEntry(cloneEntry.id, AnalyticsSource::workspace)));
    // This clone is refused without a daemon error, as the daemon was not asked.
    EXPECT_EQ(store->helper().helperErrorMessage(), std::nullopt);

    // A clone the daemon has not listed yet.
    store->clones().setUnprotectedCloneIDs({});
    clone = readyClone(chrome, "Chrome New");
    clone.installationState = CloneInstallationState::creating;
    cloneEntry.payload = {PersistedWorkspaceEntryPayload::Clone{clone.id}};
    writeWorkspaces({cloneEntry});
    EXPECT_FALSE(finished(store->launchEntry(cloneEntry.id, AnalyticsSource::workspace)));

    EXPECT_TRUE(daemonRequests.empty());
    // One reason per refusal, in the order of the three launches above: unprotected, source gone,
    // still being created.
    EXPECT_EQ(failureReasons(), (std::vector{AnalyticsFailureReason::preflightFailed, AnalyticsFailureReason::launchFailed,
                                             AnalyticsFailureReason::invalidInput}));
}

// A clone whose program could not start: the daemon's failure, with the reason as its detail,
// is shown to the user, not only kept as the daemon's last error.
TEST_F(LaunchTest, AProgramThatCouldNotStartIsToldWithItsReason) {
    // Has the form of a tool's output, with a prefix and a line break at its end. The check below
    // looks only for the part the user needs, so the rest may be trimmed.
    const std::string reason = "open: desktoprun: /usr/bin/removed-editor: no such program\n";
    // The daemon's own message is Chinese while the interface is English. The toast must contain
    // the English text from the shipped localization, so the daemon's wording alone would not
    // pass.
    reply = HelperResult<LaunchCloneResponse>(
        unexpected(HelperClientError(HelperFailure{HelperErrorCode::launchFailed, "分身启动失败。", reason, {}})));
    EXPECT_FALSE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    ASSERT_TRUE(store->toastMessage());
    // The same message is shown as a toast and kept as the daemon's last error.
    EXPECT_EQ(store->toastMessage(), store->helper().helperErrorMessage());
    EXPECT_NE(store->toastMessage()->find(english("helper.error.launch_failed"_key)), std::string::npos);
    EXPECT_NE(store->toastMessage()->find("/usr/bin/removed-editor: no such program"), std::string::npos);
    EXPECT_EQ(store->toast()->kind, Toast::Kind::failure);
    EXPECT_EQ(publishedClone().status, CloneStatus::notRunning);
    EXPECT_EQ(failureReasons(), std::vector{AnalyticsFailureReason::launchFailed});
}

// A clone whose program handed its start to the running original and ended: the user is told
// so, by both names and what to do, in the interface's language, and the card does not say the
// clone runs.
TEST_F(LaunchTest, AStartThatWentToTheRunningOriginalIsToldNeverASuccess) {
    // The error code is the same launchFailed as for a program that could not start. The code in
    // the diagnostic is what sets this case apart and selects its own message.
    protocol::FailureDiagnostic diagnostic{.code = std::string(protocol::openedInRunningOriginalCode),
                                           .command = "launchctl", .exitCode = 3};
    reply = HelperResult<LaunchCloneResponse>(unexpected(HelperClientError(
        HelperFailure{HelperErrorCode::launchFailed, "分身在正在运行的原应用中打开了。", {}, diagnostic})));
    // The reply stays in force, so the launch fails once in each language. The message has to be
    // built for the language set at that moment, with the clone's name first and the original's
    // second.
    for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        store->setAppLanguage(language);
        EXPECT_FALSE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
        EXPECT_EQ(store->toastMessage(), shippedLocalization().text("store.launch.opened_in_running_original"_key,
                                                                    language, {"Chrome Work", "Chrome"}));
        EXPECT_EQ(publishedClone().status, CloneStatus::notRunning);
        EXPECT_EQ(entry(cloneEntry.id).launchState, LaunchState::notRunning);
    }
    EXPECT_NE(store->toastMessage()->find("Chrome Work"), std::string::npos);
    EXPECT_EQ(store->toast()->kind, Toast::Kind::failure);
    // Two launches in the loop, so two failures are counted.
    EXPECT_EQ(failureReasons(), (std::vector{AnalyticsFailureReason::launchFailed, AnalyticsFailureReason::launchFailed}));
}

// The daemon stops while the application runs. A launch that reaches for it before its end is
// heard fails and says so as a failure; once heard, the daemon is not running and the next
// launch opens the prompt that says how to start it, with no toast beside it; started again, it
// is found, and a launch opens the clone and a workspace's says it is done.
TEST_F(LaunchTest, ADaemonThatStopsIsToldAsAFailureAndServesAgainOnceStarted) {
    // The rest depends on the store watching the daemon's presence; without that it would not hear
    // of the end below.
    ASSERT_TRUE(presence->following);
    // The daemon no longer answers, but its end has not been announced. The store still takes it
    // as running and learns otherwise only from the failed call.
    daemonRuns = false;
    EXPECT_FALSE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    ASSERT_TRUE(store->toast());
    EXPECT_EQ(store->toast()->kind, Toast::Kind::failure);
    EXPECT_EQ(store->toast()->message, store->helper().messageForHelperError(HelperConnectionError::connectionInvalidated));

    presence->end();
    // Runs the event loop until the store has taken in the end, for at most 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->helper().isHelperNotRunning(); }, 5000));
    // Removes the toast of the first failure, so that one appearing beside the prompt would be
    // noticed.
    store->setToast(std::nullopt);
    EXPECT_FALSE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    EXPECT_TRUE(store->helper().isShowingInstallationPrompt());
    EXPECT_EQ(store->helper().helperPromptTitle(), english("helper.not_running.title"_key, {"Velmar"}));
    EXPECT_EQ(store->toast(), std::nullopt);
    // Closes the prompt before the daemon comes back, so the last part starts without it.
    store->helper().dismissInstallationPrompt();

    // Set before the presence reports a listener, so the store gets an answer as soon as it asks
    // the daemon that it has found.
    daemonRuns = true;
    presence->listening = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->helper().helperStatus().isInstalled(); }, 5000));
    EXPECT_TRUE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    EXPECT_EQ(publishedClone().status, CloneStatus::running);
    // Only the launch after the restart is recorded; the two before it never got through.
    EXPECT_EQ(daemonRequests.size(), 1u);
    finished(store->launchWorkspace(empty, AnalyticsSource::workspace));
    ASSERT_TRUE(store->toast());
    EXPECT_EQ(store->toast()->kind, Toast::Kind::done);
}

// The clone is marked unavailable in memory even though the save fails, because a clone without
// its source cannot be launched whatever the file says. This differs from a reconciliation, which
// publishes nothing when its save fails.
TEST_F(LaunchTest, ACloneWhoseSourceIsGoneStaysUnavailableEvenWhenTheSaveFails) {
    reply = HelperResult<LaunchCloneResponse>(
        unexpected(HelperClientError(HelperFailure{HelperErrorCode::sourceUnavailable, "gone", {}, {}})));
    failWrites(true);
    EXPECT_FALSE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    EXPECT_EQ(publishedClone().installationState, CloneInstallationState::unavailable);
    EXPECT_EQ(store->persistenceErrorMessage(), english("store.persistence.save_failed"_key));
    EXPECT_EQ(failureReasons(), std::vector{AnalyticsFailureReason::applicationMissing});

    failWrites(false);
    // The fixture's own record was not touched by the first launch, so the new store starts with
    // the clone in its former state. The same scripted reply then marks it again, this time with a
    // save that works.
    writeWorkspaces({cloneEntry});
    EXPECT_FALSE(finished(store->clones().launchClone(clone.id, AnalyticsSource::cloneLibrary)));
    EXPECT_EQ(savedState().clones.front().installationState, CloneInstallationState::unavailable);
}

// A report of running applications replaces earlier states, even one that is still launching:
// Notes is not in the list and goes to not running. The clone is recognised by its own bundle
// identifier, apart from Chrome's, and a website has no running state to gain.
TEST_F(LaunchTest, RunningApplicationsOverwriteEveryLaunchState) {
    store->setApplicationLaunchState(LaunchState::launching, notes.id);
    store->applyRunningApplications({"com.google.chrome", clone.bundleIdentifier});
    EXPECT_EQ(entry(chromeEntry.id).launchState, LaunchState::running);
    EXPECT_EQ(entry(notesEntry.id).launchState, LaunchState::notRunning);
    EXPECT_EQ(entry(cloneEntry.id).launchState, LaunchState::running);
    EXPECT_EQ(publishedClone().status, CloneStatus::running);
    EXPECT_EQ(entry(docs.id).launchState, LaunchState::notRunning);
}

}  // namespace
}  // namespace velmar::app::testing
