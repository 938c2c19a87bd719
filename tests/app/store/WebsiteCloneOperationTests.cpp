// The store's website-clone operations: creating, editing, ordering, launching and the
// window service's callbacks, over a real state file with doubles for the data stores and
// the windows.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "tests/app/store/StoreTestSupport.h"
#include "tests/app/store/WebsiteCloneDoubles.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;

// Answers at once, without suspending, with fixed bytes that are no picture. The noted addresses
// show what got past the store's own check of the typed text.
struct RecordingMetadata final : WebsiteMetadataFetching {
    std::vector<QUrl> asked;
    QCoro::Task<WebsiteMetadata> fetchMetadata(QUrl address) override {
        asked.push_back(address);
        co_return WebsiteMetadata{{}, bytesOf("icon")};
    }
};

// Keeps the events in the order they were tracked, so a test can compare the whole sequence or
// just the last one.
struct RecordingAnalytics final : AnalyticsClient {
    bool enabled = true;
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return enabled; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
};

// Real PNG bytes, since the store drops an icon that it can't read as an image.
Bytes pngOfSide(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

WebsiteCloneDraft draftFor(std::string address, std::string name = {}) {
    WebsiteCloneDraft draft;
    draft.name = std::move(name);
    draft.startURLString = std::move(address);
    return draft;
}

// One workspace holding an entry of the website clone Mail; Chat and Docs beside it.
class WebsiteCloneOperationTest : public ::testing::Test, public StoreFixture {
public:
    // The order Mail, Chat, Docs is the one written to the state file. The tests rely on it when
    // they take the front clone for Mail or compare the names after a move.
    PersistedWebsiteCloneRecord mail{Uuid::random(), "Mail", "https://mail.example.com/"};
    PersistedWebsiteCloneRecord chat{Uuid::random(), "Chat", "https://chat.example.com/"};
    PersistedWebsiteCloneRecord docs{Uuid::random(), "Docs", "https://docs.example.com/"};
    Uuid workspaceID = Uuid::random();
    std::shared_ptr<FakeDataStores> dataStores = std::make_shared<FakeDataStores>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<RecordingMetadata> metadata = std::make_shared<RecordingMetadata>();
    // Declared before the settings, because their file path is made from this folder, and so also
    // destroyed after them.
    QTemporaryDir settingsFolder;
    // A settings file of its own for each test, so no milestone is marked at the start. The test
    // keeps the pointer to read afterwards what the store has marked.
    std::shared_ptr<QSettings> milestones = std::make_shared<QSettings>(
        settingsFolder.filePath("milestones.ini"), QSettings::IniFormat);
    // Declared last, so it is destroyed first, while the doubles and the folders of the fixture
    // still exist.
    std::unique_ptr<VelmarStore> store;

    // The order matters: `makeStore` calls `moreServices`, so the hook has to be set first, and
    // the state file and the data stores have to be in place before the store is built on them.
    WebsiteCloneOperationTest() {
        moreServices = [this](StoreServices& services) {
            services.websiteCloneDataStoreService = dataStores;
            services.websiteCloneWindowService = windows;
            services.analyticsClient = analytics;
            services.analyticsMilestoneStore = std::make_shared<AnalyticsMilestoneStore>(milestones);
            services.distributionChannel = DistributionChannel::direct;
            services.websiteMetadataService = metadata;
        };
        PersistedStateV5 state;
        state.websiteClones = {mail, chat, docs};
        // The entry carries only the id of Mail. Its title, subtitle and icon, which the tests
        // read through `mailEntry`, come from the clone and must follow each edit of it.
        state.workspaces = {{workspaceID, "A", WorkspaceAccent::indigo,
                             {{Uuid::random(), {PersistedWorkspaceEntryPayload::WebsiteClone{mail.id}}, {}, {}, {}}}}};
        writeState(state);
        dataStores->present = {mail.id, chat.id, docs.id};
        store = makeStore();
    }

    WebsiteCloneStore& clones() { return store->websiteClones(); }
    // Looks the entry up anew on each call, so a test sees the store's present state and holds no
    // reference across a change. Mail stays in front because a creation appends its entry at the
    // end.
    const WorkspaceEntry& mailEntry() { return store->workspaces().workspaces().front().entries.front(); }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& clone : clones().websiteClones()) result.push_back(clone.name);
        return result;
    }
    // The expected message is read from the shipped English texts, so a change of wording breaks
    // no test.
    static std::string text(TextKey key) { return shippedLocalization().text(key, AppLanguage::english); }
};

// `error` counts only for a row without `stored`; an accepted row leaves it at its default.
struct AddressCase {
    const char* name;
    const char* typed;
    std::optional<const char*> stored;  // none: refused with `error`
    WebsiteCloneError error = WebsiteCloneError::invalidURL;
};

// Each row gets a fixture of its own, with a new state file and new doubles, so the counts of
// three clones and three data stores hold for every refused address.
class CreationAddressTest : public WebsiteCloneOperationTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(CreationAddressTest, StoresOnlyNormalizedWebAddresses) {
    auto created = awaitWithin(clones().createWebsiteClone(draftFor(GetParam().typed), std::nullopt));
    if (!GetParam().stored) {
        ASSERT_FALSE(created.hasValue());
        EXPECT_EQ(created.error(), GetParam().error);
        EXPECT_EQ(clones().websiteClones().size(), 3u);
        EXPECT_EQ(dataStores->present.size(), 3u);  // no store made
        return;
    }
    ASSERT_TRUE(created.hasValue());
    EXPECT_EQ(created->startURLString, *GetParam().stored);
    // Also read back from the file: a new clone goes to the end of the list, and what is saved is
    // the normalized address, not the typed one.
    EXPECT_EQ(savedState().websiteClones.back().startURLString, *GetParam().stored);
    EXPECT_TRUE(dataStores->present.contains(created->id));
}

INSTANTIATE_TEST_SUITE_P(
    Typed, CreationAddressTest,
    ::testing::Values(
        AddressCase{"plainHost", "example.com", "https://example.com"},
        AddressCase{"blanksAndUpperScheme", "  HTTPS://Example.COM/Path ", "https://example.com/Path"},
        AddressCase{"explicitHttpKept", "http://example.com", "http://example.com"},
        AddressCase{"localhostPortIsNoScheme", "localhost:3000", "https://localhost:3000"},
        AddressCase{"hostPortPathIsNoScheme", "example.com:8080/x", "https://example.com:8080/x"},
        AddressCase{"ftp", "ftp://example.com", std::nullopt, WebsiteCloneError::unsupportedScheme},
        AddressCase{"file", "file:///etc/passwd", std::nullopt, WebsiteCloneError::unsupportedScheme},
        AddressCase{"javascript", "javascript:alert(1)", std::nullopt, WebsiteCloneError::unsupportedScheme},
        AddressCase{"mailto", "mailto:a@example.com", std::nullopt, WebsiteCloneError::unsupportedScheme},
        AddressCase{"words", "not an address", std::nullopt, WebsiteCloneError::invalidURL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebsiteCloneOperationTest, MetadataIsFetchedOnlyForANormalizedAddress) {
    auto found = awaitWithin(clones().fetchWebsiteMetadata("  Example.COM/path "));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->iconData, std::optional(bytesOf("icon")));
    EXPECT_EQ(metadata->asked, std::vector{QUrl("https://example.com/path")});
    // The refused address never reaches the service: the answer is empty and the count of asked
    // addresses stays at one.
    EXPECT_EQ(awaitWithin(clones().fetchWebsiteMetadata("javascript:alert(1)")), std::nullopt);
    EXPECT_EQ(metadata->asked.size(), 1u);
}

TEST_F(WebsiteCloneOperationTest, CreationNamesTrimsAndAppendsTheEntryToTheChosenWorkspace) {
    // A name of blanks counts as none, so the name is derived from the address; for github.com
    // that is "GitHub" with its own capitals.
    auto named = awaitWithin(clones().createWebsiteClone(draftFor("github.com", "  "), workspaceID));
    ASSERT_TRUE(named.hasValue());
    EXPECT_EQ(named->name, "GitHub");
    const auto& entries = store->workspaces().workspaces().front().entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.back().referenceID, named->id);
    EXPECT_EQ(entries.back().symbolName, "network");
    EXPECT_EQ(entries.back().accent, WorkspaceAccent::mint);
    EXPECT_EQ(entries.back().subtitle, "github.com");
    EXPECT_EQ(savedState().workspaces.front().entries.size(), 2u);

    auto trimmed = awaitWithin(clones().createWebsiteClone(draftFor("example.org", "  Work  "), std::nullopt));
    ASSERT_TRUE(trimmed.hasValue());
    EXPECT_EQ(trimmed->name, "Work");
    // Without a workspace the clone is created but gets no entry, so the two entries are Mail and
    // the one from the first creation. The list is read again here, as the second creation may
    // have replaced it.
    EXPECT_EQ(store->workspaces().workspaces().front().entries.size(), 2u);
}

// The workspace is checked before the data store service is called at all. Otherwise a refused
// creation would leave behind a data store that no clone owns.
TEST_F(WebsiteCloneOperationTest, CreationRefusesAMissingWorkspaceBeforeAnyStoreIsMade) {
    auto created = awaitWithin(clones().createWebsiteClone(draftFor("example.org"), Uuid::random()));
    ASSERT_FALSE(created.hasValue());
    EXPECT_EQ(created.error(), WebsiteCloneError::persistenceFailed);
    EXPECT_EQ(dataStores->calls, std::vector<std::string>{});
}

TEST_F(WebsiteCloneOperationTest, CreationWithoutDataStoresIsRefused) {
    // Switched off after the store was built, so the refusal shows that support is asked for at
    // the time of the creation.
    dataStores->supported = false;
    auto created = awaitWithin(clones().createWebsiteClone(draftFor("example.org"), std::nullopt));
    ASSERT_FALSE(created.hasValue());
    EXPECT_EQ(created.error(), WebsiteCloneError::requiresMacOS14);
}

// The data store is made before the state is saved, so a failed save has to undo it: the last call
// is a removal and three stores are left. The clone and its entry must be gone from memory too, or
// the store would show what the file does not hold.
TEST_F(WebsiteCloneOperationTest, AFailedSaveRemovesTheNewStoreAgainAndKeepsNothing) {
    failWrites(true);
    auto created = awaitWithin(clones().createWebsiteClone(draftFor("example.org"), workspaceID));
    ASSERT_FALSE(created.hasValue());
    EXPECT_EQ(created.error(), WebsiteCloneError::persistenceFailed);
    EXPECT_EQ(dataStores->present.size(), 3u);
    EXPECT_EQ(dataStores->calls.back().rfind("remove ", 0), 0u);
    EXPECT_EQ(clones().websiteClones().size(), 3u);
    EXPECT_EQ(store->workspaces().workspaces().front().entries.size(), 1u);
    EXPECT_EQ(store->persistenceErrorMessage(), text("store.persistence.save_failed"_key));
}

TEST_F(WebsiteCloneOperationTest, UnusableIconsAreLeftOutWithoutAnError) {
    auto small = pngOfSide(16);
    // The small PNG stands at the front of 600,000 bytes, so this icon is left out for its size.
    // The other one in the loop is small but no image.
    Bytes oversized(600'000, 0);
    std::copy(small.begin(), small.end(), oversized.begin());
    for (auto icon : {oversized, bytesOf("not an image")}) {
        auto draft = draftFor("example.org");
        draft.iconData = icon;
        auto created = awaitWithin(clones().createWebsiteClone(draft, std::nullopt));
        ASSERT_TRUE(created.hasValue());
        EXPECT_EQ(created->iconData, std::nullopt);
    }
    auto draft = draftFor("example.org");
    draft.iconData = small;
    auto created = awaitWithin(clones().createWebsiteClone(draft, std::nullopt));
    ASSERT_TRUE(created.hasValue());
    // A usable icon is kept byte for byte and not encoded again.
    EXPECT_EQ(created->iconData, small);
}

// The draft asks for phoneLarge, yet the clone stays adaptive: an edit ignores the draft's preset,
// which changes through the window's callback instead. The entry in the workspace takes over name,
// host, address and icon at once, and a successful edit removes an earlier toast.
TEST_F(WebsiteCloneOperationTest, EditingUpdatesEveryEntryKeepsThePresetAndClearsTheToast) {
    store->setToast(Toast::done("earlier"));
    auto draft = draftFor("https://post.example.net/inbox", "Post");
    draft.devicePreset = WebsiteCloneDevicePreset::phoneLarge;
    draft.iconData = pngOfSide(16);
    auto updated = clones().updateWebsiteClone(mail.id, draft);
    ASSERT_TRUE(updated.hasValue());
    EXPECT_EQ(updated->devicePreset, WebsiteCloneDevicePreset::adaptive);
    EXPECT_EQ(mailEntry().title, "Post");
    EXPECT_EQ(mailEntry().subtitle, "post.example.net");
    EXPECT_EQ(mailEntry().websiteURLString, std::optional<std::string>("https://post.example.net/inbox"));
    EXPECT_EQ(mailEntry().websiteIconData, draft.iconData);
    EXPECT_EQ(store->toastMessage(), std::nullopt);
    EXPECT_EQ(savedState().websiteClones.front().name, "Post");
}

TEST_F(WebsiteCloneOperationTest, EditingRefusesOpenDeletingAndUnsavedClones) {
    // Put straight into the double's set, without a launch, since the edit only has to find the
    // window open.
    windows->open.insert(mail.id);
    EXPECT_EQ(clones().updateWebsiteClone(mail.id, draftFor("example.org")).error(), WebsiteCloneError::profileRunning);
    windows->open.clear();
    EXPECT_EQ(clones().updateWebsiteClone(Uuid::random(), draftFor("example.org")).error(),
              WebsiteCloneError::profileNotFound);
    failWrites(true);
    EXPECT_EQ(clones().updateWebsiteClone(mail.id, draftFor("example.org", "New")).error(),
              WebsiteCloneError::persistenceFailed);
    // After the failed save, both the clone and its entry are back at the old name, so memory and
    // file agree.
    EXPECT_EQ(clones().websiteClones().front().name, "Mail");
    EXPECT_EQ(mailEntry().title, "Mail");
}

// The moved clone ends at the index the target had. Mail moved onto Docs goes from 0 to 2 and
// gives Chat, Docs, Mail, so it lands behind the target; moved back onto Chat at 0 it lands in
// front. A move onto itself or onto an unknown clone answers false and changes nothing.
TEST_F(WebsiteCloneOperationTest, MovingTakesTheTargetsPlaceAndKeepsTheOrderOnFailure) {
    EXPECT_TRUE(clones().moveWebsiteClone(mail.id, docs.id));
    EXPECT_EQ(names(), (std::vector<std::string>{"Chat", "Docs", "Mail"}));
    EXPECT_TRUE(clones().moveWebsiteClone(mail.id, chat.id));
    EXPECT_EQ(names(), (std::vector<std::string>{"Mail", "Chat", "Docs"}));
    EXPECT_FALSE(clones().moveWebsiteClone(mail.id, mail.id));
    EXPECT_FALSE(clones().moveWebsiteClone(mail.id, Uuid::random()));
    failWrites(true);
    EXPECT_FALSE(clones().moveWebsiteClone(docs.id, mail.id));
    EXPECT_EQ(names(), (std::vector<std::string>{"Mail", "Chat", "Docs"}));
}

TEST_F(WebsiteCloneOperationTest, LaunchListsTheStoresBeforeOpeningOneAndMarksTheEntriesRunning) {
    dataStores->present.erase(mail.id);  // its data went missing since the last run
    bool launched = awaitWithin(clones().launchWebsiteClone(mail.id, AnalyticsSource::workspace));
    ASSERT_TRUE(launched);
    // The order is what makes the loss visible: opening a data store creates it when it is absent,
    // so a listing made afterwards would find it in any case and the user would not be told that
    // the data was reset.
    EXPECT_EQ(dataStores->calls, (std::vector<std::string>{"list", "open " + mail.id.text()}));
    EXPECT_EQ(windows->opened, std::vector{mail.id});
    EXPECT_EQ(mailEntry().launchState, LaunchState::running);
    EXPECT_EQ(store->toastMessage(), text("website_clone.data_reset"_key));

    store->setToast(std::nullopt);
    // The double reports the closing through the callback that the store has set, and this is how
    // the entry returns to not running.
    windows->closeWindow(mail.id);
    EXPECT_EQ(mailEntry().launchState, LaunchState::notRunning);
    ASSERT_TRUE(awaitWithin(clones().launchWebsiteClone(mail.id, AnalyticsSource::workspace)));
    EXPECT_EQ(store->toastMessage(), std::nullopt);  // its data was there this time
}

// Both launches send a request event, but only the first successful one adds the milestone event,
// although the second opens another clone. The milestone belongs to website clones as a kind, not
// to the single clone.
TEST_F(WebsiteCloneOperationTest, FirstLaunchMarksTheWebsiteMilestoneOnce) {
    analytics->events.clear();  // the start-up validation's outcome
    ASSERT_TRUE(awaitWithin(clones().launchWebsiteClone(mail.id, AnalyticsSource::workspace)));
    ASSERT_TRUE(awaitWithin(clones().launchWebsiteClone(chat.id, AnalyticsSource::workspace)));
    std::vector<AnalyticsEvent> expected{
        AnalyticsCloneLaunchRequested{AnalyticsCloneType::website, AnalyticsSource::workspace, std::nullopt},
        AnalyticsCloneFirstLaunchSucceeded{AnalyticsCloneType::website, std::nullopt},
        AnalyticsCloneLaunchRequested{AnalyticsCloneType::website, AnalyticsSource::workspace, std::nullopt}};
    EXPECT_EQ(analytics->events, expected);
    // A second milestone store over the same settings finds the key already marked, so the mark
    // lies in the settings and would outlast the store that set it.
    EXPECT_FALSE(AnalyticsMilestoneStore(milestones).markIfFirst("first-clone-launch.direct.website"));
}

TEST_F(WebsiteCloneOperationTest, AFailedWindowShowsTheLaunchToastAndLeavesTheEntriesNotRunning) {
    // The double then fails before it notes the window or reports it open, so the entry is never
    // marked running by a callback.
    windows->failure = WebsiteCloneError::windowCreationFailed;
    EXPECT_FALSE(awaitWithin(clones().launchWebsiteClone(mail.id, AnalyticsSource::workspace)));
    EXPECT_EQ(store->toastMessage(), text("website_clone.error.launch"_key));
    EXPECT_EQ(mailEntry().launchState, LaunchState::notRunning);
    EXPECT_EQ(analytics->events.back(), AnalyticsEvent(AnalyticsCloneLaunchFailed{
                                            AnalyticsCloneType::website, AnalyticsFailureReason::webViewFailed, std::nullopt}));
}

TEST_F(WebsiteCloneOperationTest, ACloneWhoseRemovalBeginsDuringTheLaunchGetsNoWindow) {
    // While the stores are listed (Chat), and while the window opens (Docs).
    for (auto [id, duringListing] : {std::pair{chat.id, true}, std::pair{docs.id, false}}) {
        SCOPED_TRACE(duringListing ? "listing" : "opening");
        // Declared outside the hook, because the removal begun there has to live on after the hook
        // returns; it is awaited only once the launch is over.
        std::optional<QCoro::Task<Expected<void, WebsiteCloneError>>> removal;
        auto removeOnce = [&, id = id] {
            // The removal runs at once up to its first suspension, so the clone is already being
            // deleted when the launch goes on. The check keeps a hook that runs again from
            // starting a second removal.
            if (!removal) removal.emplace(clones().removeWebsiteClone(id));
        };
        // Each round sets one hook and clears the other. The hooks refer to the `removal` of their
        // own round, so the one from the listing round must not be left in place for the next.
        dataStores->whileListing = duringListing ? std::function<void()>(removeOnce) : nullptr;
        windows->whileOpening = duringListing ? nullptr : std::function<void()>(removeOnce);
        bool launched = awaitWithin(clones().launchWebsiteClone(id, AnalyticsSource::workspace));
        EXPECT_FALSE(launched);
        // In the opening round the double still opens its window after the hook has run, so this
        // holds only because the window is closed again afterwards.
        EXPECT_FALSE(windows->isWindowOpen(id));
        // The user asked for the removal, so the launch that gives way to it shows no message.
        EXPECT_EQ(store->toastMessage(), std::nullopt);
        ASSERT_TRUE(removal.has_value());
        EXPECT_TRUE(awaitWithin(std::move(*removal)).hasValue());
        EXPECT_FALSE(dataStores->present.contains(id));
    }
}

TEST_F(WebsiteCloneOperationTest, LaunchingADeletingCloneIsRefusedSilently) {
    // The data can't be deleted, so the removal fails and the clone stays behind in its deleting
    // state, which is the state the launch meets below.
    dataStores->failing.insert(mail.id);
    ASSERT_FALSE(awaitWithin(clones().removeWebsiteClone(mail.id)).hasValue());
    EXPECT_FALSE(awaitWithin(clones().launchWebsiteClone(mail.id, AnalyticsSource::workspace)));
    EXPECT_EQ(analytics->events.back(), AnalyticsEvent(AnalyticsCloneLaunchFailed{
                                            AnalyticsCloneType::website, AnalyticsFailureReason::invalidInput, std::nullopt}));
    EXPECT_EQ(store->toastMessage(), std::nullopt);
    EXPECT_TRUE(windows->opened.empty());
    auto available = windows->callbacks.availableWebsiteClones();
    EXPECT_EQ(available.size(), 2u);  // the deleting one is never offered
}

TEST_F(WebsiteCloneOperationTest, ASecondRemovalWaitsForTheFirst) {
    // The counter goes up with each removal and never down, so `mostAtOnce` ends as the number of
    // removals that ran at all.
    int removalsAtOnce = 0, mostAtOnce = 0;
    dataStores->whileRemoving = [&] { mostAtOnce = std::max(mostAtOnce, ++removalsAtOnce); };
    // Both removals are started before either is awaited. The second succeeds with the first, and
    // the data store is asked to remove Mail just once.
    auto first = clones().removeWebsiteClone(mail.id);
    auto second = clones().removeWebsiteClone(mail.id);
    EXPECT_TRUE(awaitWithin(std::move(second)).hasValue());
    EXPECT_TRUE(awaitWithin(std::move(first)).hasValue());
    EXPECT_EQ(std::ranges::count(dataStores->calls, "remove " + mail.id.text()), 1);
    EXPECT_EQ(mostAtOnce, 1);
}

TEST_F(WebsiteCloneOperationTest, WindowCallbacksKeepThePresetAndOpenFromAWindow) {
    // The fixture shares ownership of the windows double, so this reference stays usable after the
    // store is gone.
    auto& callbacks = windows->callbacks;
    auto before = fileBytes(file);
    EXPECT_TRUE(callbacks.onDevicePresetChange(mail.id, WebsiteCloneDevicePreset::adaptive));
    EXPECT_EQ(fileBytes(file), before);  // the same preset saves nothing
    EXPECT_TRUE(callbacks.onDevicePresetChange(mail.id, WebsiteCloneDevicePreset::phoneStandard));
    EXPECT_EQ(savedState().websiteClones.front().devicePreset, WebsiteCloneDevicePreset::phoneStandard);
    failWrites(true);
    // When the change can't be saved, the callback answers false and the clone keeps
    // phoneStandard, the last preset that was saved.
    EXPECT_FALSE(callbacks.onDevicePresetChange(mail.id, WebsiteCloneDevicePreset::padPortrait));
    EXPECT_EQ(clones().websiteClones().front().devicePreset, WebsiteCloneDevicePreset::phoneStandard);
    failWrites(false);

    // An empty answer means that the window opened. Otherwise the answer is the text to show, the
    // same one for a failed window and for a clone that doesn't exist.
    EXPECT_EQ(awaitWithin(callbacks.openExistingWebsiteClone(chat.id)), std::nullopt);
    EXPECT_TRUE(windows->isWindowOpen(chat.id));
    windows->failure = WebsiteCloneError::windowCreationFailed;
    EXPECT_EQ(awaitWithin(callbacks.openExistingWebsiteClone(docs.id)),
              std::optional(text("website_clone.error.launch"_key)));
    EXPECT_EQ(awaitWithin(callbacks.openExistingWebsiteClone(Uuid::random())),
              std::optional(text("website_clone.error.launch"_key)));

    // The callbacks must not reach into the destroyed store: a preset change is refused, the list
    // of clones is empty, and opening still answers with a message instead of the empty result
    // that would mean success.
    store.reset();  // callbacks that outlive the store answer without it
    EXPECT_FALSE(callbacks.onDevicePresetChange(mail.id, WebsiteCloneDevicePreset::phoneLarge));
    EXPECT_TRUE(callbacks.availableWebsiteClones().empty());
    EXPECT_TRUE(awaitWithin(callbacks.openExistingWebsiteClone(mail.id)).has_value());
}

}  // namespace
}  // namespace velmar::app::testing
