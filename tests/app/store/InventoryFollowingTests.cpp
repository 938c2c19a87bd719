// What the store does after a validation accepted the daemon: bringing known clones up to
// the current launch protection, and adopting clones the daemon lists that the store lacks.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <qcoro/qcorotask.h>

#include "app/model/ErrorTexts.h"
#include "app/store/HelperClientFactory.h"
#include "helper/protocol/CloneIdentity.h"
#include "tests/app/store/InventoryClientDouble.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using protocol::HelperCloneManifest;
using protocol::HelperErrorCode;
using protocol::InventoryResponse;
using State = CloneInstallationState;

// The same constant is given to the daemon's status reply and to the services as the build the
// store requires, so the two stay equal when the number changes.
constexpr std::int64_t requiredBuild = 11;

// A sound manifest of a clone of `source`, launch-protected.
HelperCloneManifest protectedManifest(const Uuid& id, const std::string& source = "com.example.notes") {
    // The order of assignments matters: the short ID is derived from the clone ID, and the bundle
    // identifier, display name and path are built from the short ID. A test that replaces shortID
    // afterwards leaves those three on the old value.
    HelperCloneManifest manifest;
    manifest.cloneID = id;
    manifest.shortID = protocol::shortIDFor(id);
    manifest.sourceBundleIdentifier = source;
    manifest.cloneBundleIdentifier = protocol::cloneBundleIdentifierFor(manifest.shortID);
    manifest.displayName = "Notes " + manifest.shortID.substr(0, 4);
    manifest.applicationPath = "/home/me/Library/Application Support/Velmar/Clones/c" + manifest.shortID + "/Clone.app";
    manifest.createdAt = Timestamp::fromUnixSeconds(1'700'000'000);
    manifest.payloadExecutableName = "Notes";
    // In these tests 9 counts as protected and 8 as unprotected. InventoryClientDouble::upgraded()
    // answers 9 as well, so a change of the current launcher version has to reach all of these
    // places.
    manifest.launchGatekeeperVersion = 9;
    manifest.sourceVersion = "3.1";
    return manifest;
}

// Takes the manifest by value, so the caller's copy keeps version 9. Nothing but the launcher
// version differs, which lets the identifiers in an upgrade request be compared with those of the
// protected original.
HelperCloneManifest unprotected(HelperCloneManifest manifest) {
    manifest.launchGatekeeperVersion = 8;
    return manifest;
}

// Builds the stored counterpart of a manifest. Identifiers, name and path are copied so that state
// file and inventory agree: the case "AllKnown" expects the file to stay byte for byte the same
// after a validation that lists both clones.
PersistedCloneRecord recordOf(const HelperCloneManifest& manifest, const PersistedApplicationRecord& source) {
    PersistedCloneRecord record;
    record.id = manifest.cloneID;
    record.shortID = manifest.shortID;
    record.bundleIdentifier = manifest.cloneBundleIdentifier;
    record.sourceApplicationID = source.id;
    record.sourceApplicationBundleIdentifier = source.bundleIdentifier;
    record.name = manifest.displayName;
    record.installationState = State::ready;
    record.applicationPath = manifest.applicationPath;
    return record;
}

// Finds applications by bundle identifier: the ones in `failing` not at all, the others
// reading what `current` holds for them.
struct ResolverByBundle final : ApplicationResolving {
    // Both containers are looked up by exact spelling, letter case included. A test has to use the
    // spelling of the identifier it expects the store to ask for, which for a new source is the
    // one in the manifest.
    std::unordered_set<std::string> failing;
    std::map<std::string, PersistedApplicationRecord> current;
    Expected<ApplicationResolution> resolve(const ApplicationDescriptor& application) override {
        if (failing.contains(application.bundleIdentifier)) return failure("missing");
        // Without an entry in `current` the resolution carries just this path, such as
        // /Applications/com.example.notes.app, and no record read from the application.
        ApplicationResolution resolution{"/Applications/" + application.bundleIdentifier + ".app"};
        if (auto found = current.find(application.bundleIdentifier); found != current.end())
            resolution.currentRecord = found->second;
        return resolution;
    }
};

// A store over a state file with two known clones of Notes, and a daemon whose status is
// acceptable and whose inventory lists what a test sets.
class FollowingTest : public ::testing::Test, public StoreFixture {
public:
    // Shared with the store's services, so a test can change replies or read the recorded requests
    // while the store is running.
    std::shared_ptr<InventoryClientDouble> client = std::make_shared<InventoryClientDouble>();
    std::shared_ptr<ResolverByBundle> sources = std::make_shared<ResolverByBundle>();
    PersistedApplicationRecord notes = applicationRecord("Notes", "com.example.notes");
    HelperCloneManifest first = protectedManifest(Uuid::random());
    HelperCloneManifest second = protectedManifest(Uuid::random());
    // Declared last and therefore destroyed first, while the client, the resolver and the
    // manifests it was used with still exist.
    std::unique_ptr<VelmarStore> store;

    FollowingTest() {
        client->statusReply = capableHelperStatus(requiredBuild);
        // By default the inventory lists exactly the two clones that writeKnownClones() stores,
        // both protected, so a plain start finds nothing to upgrade or adopt. Without
        // writeKnownClones() before the start, both would be unknown to the store.
        client->inventoryReplies = {InventoryResponse{{first, second}, {}}};
        moreServices = [this](StoreServices& services) {
            services.helperClient = client;
            services.helperRequests = helperRequestsThrough(client);
            services.requiredHelperBuild = requiredBuild;
            services.applicationResolver = sources;
        };
    }

    void writeKnownClones() {
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        // Both clones refer to this single application by its ID. The adoption tests subtract it
        // when they count newly registered applications.
        state.applications = {notes};
        state.clones = {recordOf(first, notes), recordOf(second, notes)};
        // One workspace without entries, so that an entry added by an adoption would show.
        state.workspaces = {{Uuid::random(), "Main", WorkspaceAccent::indigo, {}}};
        writeState(state);
    }
    // The store made and its first validation (with everything that follows it) finished.
    void startStore() {
        // May be called again within a test: a new store is made from whatever the state file
        // holds by then and replaces the earlier one.
        store = makeStore();
        store->setAppLanguage(AppLanguage::english);
        awaitWithin(store->helper().validateHelper());
    }
    std::string english(TextKey key) { return store->localizedText(key); }
    // Gives null for an unknown ID. The pointer leads into the store's own list, so use it at once
    // and do not keep it across an adoption or a reconciliation.
    const CloneProfile* published(const Uuid& id) const {
        auto found = std::ranges::find(store->clones().clones(), id, &CloneProfile::id);
        return found == store->clones().clones().end() ? nullptr : &*found;
    }
};

// ---- Launch protection ----

enum class Reply { upgraded, running, refused, oldLauncher, otherPath };
// Where the expected text comes from: a fixed text for a running clone, the daemon's own message
// for a refusal, a verification failure for a reply that does not fit the clone, and a fixed text
// when the refreshed inventory still lists an unprotected clone.
enum class Notice { none, running, refused, unsupported, unprotected };
// What the inventory asked for after the upgrades says: both clones on version 9, the first one
// back on 8, or a failure instead of a list.
enum class Refresh { protectedNow, stillUnprotected, fails };

struct ProtectionCase {
    const char* name;
    std::vector<Reply> replies;  // of the first and second clone, both unprotected; none: both protected
    Refresh refresh;
    // True in the cases where at least one upgrade succeeded. When none did, nothing can have
    // changed and the store does not ask for the inventory again.
    bool expectInventory;
    std::vector<int> expectedUnprotected;  // 0: first, 1: second
    Notice expectedNotice;
};

// Two plain TEST_F tests below use this fixture too. They run without a parameter and must not
// call GetParam().
class LaunchProtectionTest : public FollowingTest, public ::testing::WithParamInterface<ProtectionCase> {};

TEST_P(LaunchProtectionTest, UpgradesTheKnownClonesOneByOneAndPublishesWhatStaysUnprotected) {
    const auto& param = GetParam();
    writeKnownClones();
    startStore();
    // A notice of an earlier run is replaced.
    store->clones().setUnprotectedCloneIDs({Uuid::random()});
    // The position in this list ties everything together: replies[i] belongs to known[i], and so
    // do the indexes in expectedUnprotected. Replies cover the clones from the front, so the i-th
    // recorded request is compared with known[i] as well.
    const std::vector<HelperCloneManifest*> known{&first, &second};
    std::vector<HelperCloneManifest> manifests;
    for (std::size_t i = 0; i < known.size(); ++i) {
        // A clone without a scripted reply is passed on protected, and no request is expected for
        // it.
        if (i >= param.replies.size()) {
            manifests.push_back(*known[i]);
            continue;
        }
        manifests.push_back(unprotected(*known[i]));
        auto reply = InventoryClientDouble::upgraded(*known[i]);
        // The replies fail in two ways. For `running` and `refused` the request itself fails; for
        // `oldLauncher` and `otherPath` it succeeds, but the reply contradicts the clone that was
        // asked about, and the store has to notice that by comparing.
        switch (param.replies[i]) {
        case Reply::upgraded: client->upgradeReplies[known[i]->cloneID] = reply; break;
        case Reply::running:
            client->upgradeReplies[known[i]->cloneID] = unexpected(InventoryClientDouble::failure(HelperErrorCode::cloneRunning));
            break;
        case Reply::refused:
            client->upgradeReplies[known[i]->cloneID] =
                unexpected(InventoryClientDouble::failure(HelperErrorCode::internalFailure, "daemon says no"));
            break;
        case Reply::oldLauncher:
            reply.launchGatekeeperVersion = 8;
            client->upgradeReplies[known[i]->cloneID] = reply;
            break;
        case Reply::otherPath:
            // The path now ends in "Clone.appx" while the identifiers and the version still fit,
            // so the path alone decides the case.
            reply.applicationPath += "x";
            client->upgradeReplies[known[i]->cloneID] = reply;
            break;
        }
    }
    // A clone the store does not know is never upgraded.
    manifests.push_back(unprotected(protectedManifest(Uuid::random())));
    InventoryResponse refreshed{{first, second}, {}};
    if (param.refresh == Refresh::stillUnprotected) refreshed.clones[0] = unprotected(first);
    client->inventoryReplies = {param.refresh == Refresh::fails
                                    ? HelperResult<InventoryResponse>(unexpected(
                                          InventoryClientDouble::failure(HelperErrorCode::internalFailure)))
                                    : HelperResult<InventoryResponse>(refreshed)};
    // Drops the status and inventory requests of the start, so that what follows is compared with
    // the requests of the upgrade run alone.
    client->requests.clear();
    std::unordered_set<Uuid> knownIDs{first.cloneID, second.cloneID};

    awaitWithin(store->clones().upgradeLaunchProtection(manifests, knownIDs, client));

    // One request is expected per scripted reply, so a failure does not stop the run. With
    // {refused, running} both clones are asked for and no inventory follows; with {upgraded,
    // refused} the list is two upgrades and then "inventory".
    std::vector<std::string> expectedRequests(param.replies.size(), "upgradeCloneLaunchProtection");
    if (param.expectInventory) expectedRequests.push_back("inventory");
    EXPECT_EQ(client->requests, expectedRequests);
    for (std::size_t i = 0; i < client->upgradeRequests.size(); ++i) {
        EXPECT_EQ(client->upgradeRequests[i].cloneID, known[i]->cloneID);
        EXPECT_EQ(client->upgradeRequests[i].shortID, known[i]->shortID);
        EXPECT_EQ(client->upgradeRequests[i].bundleIdentifier, known[i]->cloneBundleIdentifier);
    }
    // The whole set is compared, so the random ID planted above must be gone too, even in
    // "NothingToUpgrade", where no request is sent.
    std::unordered_set<Uuid> expectedIDs;
    for (int index : param.expectedUnprotected) expectedIDs.insert(known[std::size_t(index)]->cloneID);
    EXPECT_EQ(store->clones().unprotectedCloneIDs(), expectedIDs);
    // The expected text goes through the store's own translation of daemon errors, so the test
    // fixes which error is shown and not how it is worded.
    auto failureText = [&](HelperErrorCode code, std::string message) {
        return store->helper().messageForHelperError(HelperClientError(protocol::HelperFailure{code, message, {}, {}}));
    };
    std::optional<std::string> expectedNotice;
    switch (param.expectedNotice) {
    case Notice::none: break;
    case Notice::running: expectedNotice = english("store.launch_protection.running"_key); break;
    case Notice::refused: expectedNotice = failureText(HelperErrorCode::internalFailure, "daemon says no"); break;
    case Notice::unsupported:
        expectedNotice =
            failureText(HelperErrorCode::verificationFailed, english("helper.error.application_unsupported"_key));
        break;
    case Notice::unprotected: expectedNotice = english("store.launch_protection.unprotected"_key); break;
    }
    EXPECT_EQ(store->clones().launchProtectionNoticeMessage(), expectedNotice);
    // No error of these reaches the daemon's state.
    EXPECT_FALSE(store->helper().helperErrorMessage());
    EXPECT_TRUE(store->helper().helperStatus().isInstalled());
}

// The running text wins in either order of the replies; otherwise the first failure gives the
// text. In "UpgradedThenTheRefreshFails" the first clone counts as protected on the strength of
// its reply alone, so {1} remains. The notice is the second clone's "daemon says no"; the failed
// refresh carries the message "refused" and would be told apart.
INSTANTIATE_TEST_SUITE_P(
    Runs, LaunchProtectionTest,
    ::testing::Values(
        ProtectionCase{"NothingToUpgrade", {}, Refresh::protectedNow, false, {}, Notice::none},
        ProtectionCase{"RunningFirst", {Reply::running, Reply::refused}, Refresh::protectedNow, false, {0, 1},
                       Notice::running},
        ProtectionCase{"RunningSecond", {Reply::refused, Reply::running}, Refresh::protectedNow, false, {0, 1},
                       Notice::running},
        ProtectionCase{"FirstFailureGivesTheText", {Reply::refused, Reply::oldLauncher}, Refresh::protectedNow,
                       false, {0, 1}, Notice::refused},
        ProtectionCase{"ReplyWithAnOldLauncher", {Reply::oldLauncher}, Refresh::protectedNow, false, {0},
                       Notice::unsupported},
        ProtectionCase{"ReplyAboutAnotherPath", {Reply::otherPath}, Refresh::protectedNow, false, {0},
                       Notice::unsupported},
        ProtectionCase{"UpgradedAndProtectedNow", {Reply::upgraded, Reply::upgraded}, Refresh::protectedNow, true, {},
                       Notice::none},
        ProtectionCase{"UpgradedButStillListedUnprotected", {Reply::upgraded}, Refresh::stillUnprotected, true, {0},
                       Notice::unprotected},
        ProtectionCase{"UpgradedThenTheRefreshFails", {Reply::upgraded, Reply::refused}, Refresh::fails, true, {1},
                       Notice::refused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchProtectionTest, TheRefreshedInventoryIsReconciledAndClonesGoneMeanwhileAreLeftOut) {
    writeKnownClones();
    startStore();
    client->upgradeReplies[first.cloneID] = InventoryClientDouble::upgraded(first);
    auto moved = first;
    moved.applicationPath = "/elsewhere/c" + first.shortID + "/Clone.app";
    // The refreshed list differs from the stored state in two ways: the first clone has a new
    // path, which must be published, and the second is still unprotected, which must not be,
    // because its ID is not in knownIDs.
    client->inventoryReplies = {InventoryResponse{{moved, unprotected(second)}, {}}};
    client->requests.clear();
    // The second clone was known when the validation began, but is no longer in the store.
    std::unordered_set<Uuid> knownIDs{first.cloneID, Uuid::random()};

    // The random ID in knownIDs matches no manifest and causes no request. One upgrade is
    // therefore sent, for the first clone.
    awaitWithin(store->clones().upgradeLaunchProtection({unprotected(first), unprotected(second)}, knownIDs, client));

    EXPECT_EQ(client->requests, (std::vector<std::string>{"upgradeCloneLaunchProtection", "inventory"}));
    EXPECT_EQ(published(first.cloneID)->applicationPath, moved.applicationPath);
    EXPECT_TRUE(store->clones().unprotectedCloneIDs().empty());
    EXPECT_EQ(store->clones().launchProtectionNoticeMessage(), std::nullopt);
}

TEST_F(LaunchProtectionTest, TheValidationUpgradesKnownClonesAndAnEditOrDeletionTakesTheLastNoticeAway) {
    writeKnownClones();
    // No upgrade replies are set, so both requests of the validation fail with "no answer set".
    // Both clones stay unprotected and a notice appears, yet the daemon still counts as installed.
    client->inventoryReplies = {InventoryResponse{{unprotected(first), unprotected(second)}, {}}};
    startStore();
    ASSERT_TRUE(store->helper().helperStatus().isInstalled()) << store->helper().helperErrorMessage().value_or("");
    EXPECT_EQ(store->clones().unprotectedCloneIDs(), (std::unordered_set<Uuid>{first.cloneID, second.cloneID}));
    ASSERT_TRUE(store->clones().launchProtectionNoticeMessage());

    // Created after the start, so the signals of the validation are not in the count of three
    // below; that count covers both removals together.
    QSignalSpy changed(&store->clones(), &CloneStore::launchProtectionChanged);
    store->clones().removeUnprotectedCloneID(first.cloneID);
    // One unprotected clone is left, so the notice stays until the second removal empties the set.
    EXPECT_TRUE(store->clones().launchProtectionNoticeMessage());
    store->clones().removeUnprotectedCloneID(second.cloneID);
    EXPECT_TRUE(store->clones().unprotectedCloneIDs().empty());
    EXPECT_EQ(store->clones().launchProtectionNoticeMessage(), std::nullopt);
    EXPECT_EQ(changed.count(), 3);
}

// ---- Adoption ----

TEST_F(FollowingTest, TheValidationAdoptsANewCloneAsTheDaemonDescribesIt) {
    writeKnownClones();
    // The manifest spells the identifier with a capital M, the application on disk with a small
    // one. A difference in letter case alone must still count as the same application.
    auto found = protectedManifest(Uuid::random(), "com.example.Mail");
    sources->current["com.example.Mail"] = applicationRecord("Mail", "com.example.mail");
    sources->current["com.example.Mail"].version = "16.0";
    // The new clone is listed between the known ones but is expected at the end of the store's
    // list, which is why back() finds it.
    client->inventoryReplies = {InventoryResponse{{first, found, second}, {}}};
    startStore();

    ASSERT_EQ(store->clones().clones().size(), 3u);
    const auto& adopted = store->clones().clones().back();
    EXPECT_EQ(adopted.id, found.cloneID);
    EXPECT_EQ(adopted.shortID, found.shortID);
    EXPECT_EQ(adopted.bundleIdentifier, found.cloneBundleIdentifier);
    EXPECT_EQ(adopted.sourceApplicationBundleIdentifier, "com.example.Mail");
    // The clone keeps the source version of its manifest, 3.1, while the application registered
    // for it below has the 16.0 read from disk.
    EXPECT_EQ(adopted.version, "3.1");
    EXPECT_EQ(adopted.name, found.displayName);
    EXPECT_EQ(adopted.iconMode, CloneIconMode::custom);
    EXPECT_FALSE(adopted.badge || adopted.customIconAssetName);
    EXPECT_EQ(adopted.installationState, State::ready);
    EXPECT_EQ(adopted.applicationPath, found.applicationPath);
    EXPECT_EQ(adopted.createdAt, found.createdAt);
    // Its source is registered under the manifest's spelling, with the name found on disk.
    const auto& registered = store->applications().availableApplications().back();
    EXPECT_EQ(adopted.sourceApplicationID, registered.id);
    EXPECT_EQ(adopted.sourceApplicationName, "Mail");
    EXPECT_EQ(registered.bundleIdentifier, "com.example.Mail");
    EXPECT_EQ(registered.version, "16.0");
    EXPECT_EQ(registered.locator, ApplicationLocator::launchServices("com.example.Mail"));
    EXPECT_FALSE(store->applications().unavailableApplicationIDs().contains(registered.id));
    // No workspace entry, and what is published is what was saved.
    EXPECT_EQ(store->workspaces().workspaces().front().entries.size(), 0u);
    EXPECT_EQ(savedState().clones.size(), 3u);
    EXPECT_EQ(store->clones().automaticCloneAdoptionNoticeKey(), std::nullopt);
}

struct AdoptionCase {
    const char* name;
    // Runs after the known clones were written and before the store is made. It can therefore
    // block writes without hindering the setup, and the resolver is ready when the validation
    // starts.
    std::function<void(FollowingTest&, InventoryResponse&)> arrange;
    std::vector<std::string> adoptedNames;  // display names, in order
    std::optional<std::string> notice;
    int newApplications = 0;
    // Compared with the size of the whole set of unavailable applications, as Notes itself is
    // expected to be available.
    int newlyUnavailable = 0;
};

class AdoptionTest : public FollowingTest, public ::testing::WithParamInterface<AdoptionCase> {};

TEST_P(AdoptionTest, AdoptsTheAvailableManifestsOnlyAndReportsTheOutcomeAsAKey) {
    const auto& param = GetParam();
    writeKnownClones();
    InventoryResponse inventory{{first, second}, {}};
    param.arrange(*this, inventory);
    client->inventoryReplies = {inventory};
    auto stateBefore = fileBytes(file);

    startStore();

    std::vector<std::string> adopted;
    // Positions 0 and 1 hold the known clones, and adopted ones follow in the order of the
    // inventory.
    for (std::size_t i = 2; i < store->clones().clones().size(); ++i) adopted.push_back(store->clones().clones()[i].name);
    EXPECT_EQ(adopted, param.adoptedNames);
    EXPECT_EQ(store->clones().automaticCloneAdoptionNoticeKey(), param.notice);
    EXPECT_EQ(int(store->applications().availableApplications().size()) - 1, param.newApplications);
    EXPECT_EQ(int(store->applications().unavailableApplicationIDs().size()), param.newlyUnavailable);
    // Where nothing is adopted the state file must not change by a single byte, so a needless save
    // that alters it fails the test.
    if (param.adoptedNames.empty()) {
        EXPECT_EQ(fileBytes(file), stateBefore);
    }
    // Every adopted clone refers to a registered source.
    for (const auto& clone : store->clones().clones())
        EXPECT_TRUE(std::ranges::find(store->applications().availableApplications(), clone.sourceApplicationID,
                                      &ApplicationDescriptor::id) != store->applications().availableApplications().end());
}

// Gives a manifest a fixed name. The default one contains part of a random short ID and could not
// be listed in a case.
HelperCloneManifest named(HelperCloneManifest manifest, std::string name) {
    manifest.displayName = std::move(name);
    return manifest;
}

INSTANTIATE_TEST_SUITE_P(
    Inventories, AdoptionTest,
    ::testing::Values(
        AdoptionCase{"AllKnown", [](FollowingTest&, InventoryResponse&) {}, {}, std::nullopt},
        AdoptionCase{"TwoOfOneNewSource",
                     [](FollowingTest&, InventoryResponse& inventory) {
                         // Both clones name the same unregistered source: the first one brings its
                         // registration and the second reuses it, hence one new application for
                         // two clones.
                         inventory.clones.push_back(named(protectedManifest(Uuid::random(), "com.example.mail"), "A"));
                         inventory.clones.push_back(named(protectedManifest(Uuid::random(), "com.example.mail"), "B"));
                     },
                     {"A", "B"}, std::nullopt, 1},
        AdoptionCase{"SourceKnownInOtherLetterCase",
                     [](FollowingTest&, InventoryResponse& inventory) {
                         auto manifest = named(protectedManifest(Uuid::random(), "COM.Example.Notes"), "A");
                         // A manifest without a source version is adopted all the same.
                         manifest.sourceVersion.reset();
                         inventory.clones.push_back(manifest);
                     },
                     {"A"}, std::nullopt, 0},
        AdoptionCase{"SourceNotFound",
                     [](FollowingTest& test, InventoryResponse& inventory) {
                         // A source that cannot be found does not hold back its clone. The
                         // application is registered and marked unavailable, which gives the
                         // counts 1 and 1.
                         test.sources->failing.insert("com.example.gone");
                         inventory.clones.push_back(named(protectedManifest(Uuid::random(), "com.example.gone"), "A"));
                     },
                     {"A"}, std::nullopt, 1, 1},
        AdoptionCase{"AnotherApplicationWhereTheSourceWas",
                     [](FollowingTest& test, InventoryResponse& inventory) {
                         // The resolver finds an application, but with an identifier that differs
                         // by more than letter case, so the source is treated like one that is
                         // missing.
                         test.sources->current["com.example.moved"] = applicationRecord("Other", "com.example.other");
                         inventory.clones.push_back(named(protectedManifest(Uuid::random(), "com.example.moved"), "A"));
                     },
                     {"A"}, std::nullopt, 1, 1},
        AdoptionCase{"TwoSharingAShortIdentifier",
                     [](FollowingTest&, InventoryResponse& inventory) {
                         auto one = named(protectedManifest(Uuid::random()), "A");
                         auto twin = named(protectedManifest(Uuid::random()), "B");
                         // Neither of the two clones sharing the short ID is preferred: both are
                         // left out and cause the notice, while the unrelated C is still adopted.
                         twin.shortID = one.shortID;
                         inventory.clones.push_back(one);
                         inventory.clones.push_back(twin);
                         inventory.clones.push_back(named(protectedManifest(Uuid::random()), "C"));
                     },
                     {"C"}, "clone_adoption.automatic.unavailable"},
        AdoptionCase{"UnfinishedOperation",
                     [](FollowingTest&, InventoryResponse& inventory) {
                         inventory.clones.push_back(named(protectedManifest(Uuid::random()), "A"));
                         // A single unfinished operation holds back the whole adoption, even of a
                         // clone that is otherwise fine.
                         inventory.incompleteOperationIDs.push_back(Uuid::random());
                     },
                     {}, "clone_adoption.error.busy"},
        AdoptionCase{"SaveFails",
                     [](FollowingTest& test, InventoryResponse& inventory) {
                         inventory.clones.push_back(named(protectedManifest(Uuid::random(), "com.example.gone"), "A"));
                         test.sources->failing.insert("com.example.gone");
                         // The unfound source would count as new and unavailable, as in
                         // "SourceNotFound". Both counts are expected to be 0 here, because a
                         // failed save must publish neither the clone nor its application.
                         test.failWrites(true);
                     },
                     {}, "store.persistence.save_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FollowingTest, AnInventoryThatCannotBeLoadedOrAStateThatWasNotReadAdoptsNothing) {
    writeKnownClones();
    // The validation's inventory answers, the adoption's does not.
    client->inventoryReplies = {InventoryResponse{{first, second, protectedManifest(Uuid::random())}, {}},
                                unexpected(InventoryClientDouble::failure(HelperErrorCode::internalFailure))};
    startStore();
    EXPECT_EQ(store->clones().clones().size(), 2u);
    EXPECT_EQ(store->clones().automaticCloneAdoptionNoticeKey(), "clone_adoption.error.load");

    // The second start reads a state file that cannot be parsed. The daemon offers a clone, but
    // adopting it would mean saving over a state that was never read, so the store reports the
    // failed load instead.
    writeBytes(file, "not a state");
    client->inventoryReplies = {InventoryResponse{{protectedManifest(Uuid::random())}, {}}};
    startStore();
    EXPECT_TRUE(store->isPersistentStateLoadBlocked());
    EXPECT_TRUE(store->clones().clones().empty());
    EXPECT_EQ(store->clones().automaticCloneAdoptionNoticeKey(), "store.persistence.load_failed");
}

TEST_F(FollowingTest, AnAdoptionStartedWhileOneRunsReturnsAtOnce) {
    writeKnownClones();
    startStore();
    auto fresh = protectedManifest(Uuid::random());
    client->inventoryReplies = {InventoryResponse{{first, second, fresh}, {}}};
    client->requests.clear();

    // A QCoro task runs at once up to its first suspension. By the time this line is done,
    // "status" is recorded and the adoption is marked as running, so the next call finds it so.
    auto running = store->clones().adoptExistingClones();  // waits for the daemon's status
    auto another = store->clones().adoptExistingClones();
    awaitWithin(std::move(another));
    // Still one request: the second call returned without asking the daemon anything.
    EXPECT_EQ(client->requests, std::vector<std::string>{"status"});
    awaitWithin(std::move(running));
    EXPECT_EQ(client->requests, (std::vector<std::string>{"status", "inventory"}));
    EXPECT_EQ(store->clones().clones().size(), 3u);

    // The flag is down again: a later adoption runs.
    awaitWithin(store->clones().adoptExistingClones());
    EXPECT_EQ(client->requests.size(), 4u);
}

TEST_F(FollowingTest, AdoptingGivenManifestsChecksThemAgainstTheInventory) {
    writeKnownClones();
    startStore();
    auto fresh = protectedManifest(Uuid::random());
    InventoryResponse inventory{{first, fresh}, {}};

    // Known ones and repeats are skipped.
    auto counts = store->clones().adoptCloneManifests({first, fresh, fresh}, inventory);
    ASSERT_TRUE(counts);
    // Of the three manifests `fresh` is adopted once; `first`, already known, and the repeated
    // `fresh` make up the two skipped.
    EXPECT_EQ(*counts, (CloneAdoptionCounts{1, 2}));
    EXPECT_EQ(store->clones().clones().size(), 3u);

    // A manifest the inventory does not hold as it is, or one that is not available.
    auto other = protectedManifest(Uuid::random());
    auto changed = other;
    // Same clone ID as the listed manifest but another name, so a comparison by ID alone would let
    // it through.
    changed.displayName = "Changed";
    auto conflicting = protectedManifest(Uuid::random());
    // Listed exactly as given, but it shares its short ID with `first`. A manifest that was asked
    // for explicitly and is not available is refused with an error, where the automatic adoption
    // leaves it out and goes on.
    conflicting.shortID = first.shortID;
    for (const auto& [manifests, listed] :
         std::vector<std::pair<std::vector<HelperCloneManifest>, std::vector<HelperCloneManifest>>>{
             {{changed}, {other}}, {{conflicting}, {first, conflicting}}}) {
        auto refused = store->clones().adoptCloneManifests(manifests, {listed, {}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), CloneAdoptionError(ExistingCloneAdoptionError::inventoryChanged));
    }
    auto busy = store->clones().adoptCloneManifests({other}, {{other}, {Uuid::random()}});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), CloneAdoptionError(ExistingCloneAdoptionError::inventoryBusy));

    // Cancelled before the save: nothing is saved or published.
    CancellationToken cancellation;
    // Cancelled before the call, with a manifest that is listed as it is and no unfinished
    // operation, so the cancellation is the one reason left to refuse it.
    cancellation.cancel();
    auto cancelled = store->clones().adoptCloneManifests({other}, {{other}, {}}, cancellation);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), CloneAdoptionError(CloneAdoptionCancelled{}));
    EXPECT_EQ(store->clones().clones().size(), 3u);
    // Three are the two known clones and `fresh` from the start of this test; none of the refused
    // calls added to the file.
    EXPECT_EQ(savedState().clones.size(), 3u);
}

}  // namespace
}  // namespace velmar::app::testing
