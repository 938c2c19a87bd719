// The clone records against the daemon's inventory: each state and pending operation, the
// operations still running, custom pictures, and what the store saves and publishes.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <qcoro/qcorotask.h>

#include "app/store/CloneInventorySettlement.h"
#include "tests/app/store/InventoryClientDouble.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

using protocol::HelperCloneManifest;
using protocol::InventoryResponse;
using State = CloneInstallationState;

// Runs settleCloneInventory, and the store around it, against hand-made daemon inventories. The
// first part calls the function directly: each table row becomes one clone record, one workspace
// entry and at most one manifest, and the settled copies are compared with the row. A second
// fixture follows the picture files of an edit through the same call. The last fixture writes a
// state file, builds a VelmarStore on it and reconciles, watching the saved file, the change
// signals and the icon folder. Records start at oldPath while manifests name listedPath, so a
// result's path tells whether the manifest was taken over.
const std::string oldPath = "/Users/me/Applications/Velmar/Old.app";
const std::string listedPath = "/Users/me/Applications/Velmar/Notes.app";

// The record sits at oldPath with version 1.0, while manifestFor reports listedPath and 2.0 for
// the same clone, so either field tells which side a settled value came from. Name and identifiers
// agree on both sides.
CloneProfile makeClone(State state) {
    CloneProfile clone;
    clone.id = Uuid::random();
    clone.shortID = "0011223344556677";
    clone.bundleIdentifier = "com.ostry.velma.clone.0011223344556677";
    clone.version = "1.0";
    clone.name = "Notes";
    clone.installationState = state;
    clone.applicationPath = oldPath;
    return clone;
}

// Copies the clone's id, short id and bundle identifier, which makes the manifest count as this
// clone's; a test that wants a mismatch changes one of them afterwards. The last-operation ids
// stay unset, so a pending operation counts as not done until a test names it.
HelperCloneManifest manifestFor(const CloneProfile& clone) {
    HelperCloneManifest manifest;
    manifest.cloneID = clone.id;
    manifest.shortID = clone.shortID;
    manifest.sourceBundleIdentifier = "com.example.notes";
    manifest.cloneBundleIdentifier = clone.bundleIdentifier;
    manifest.displayName = clone.name;
    manifest.applicationPath = listedPath;
    manifest.sourceVersion = "2.0";
    return manifest;
}

// A record carries at most one pending operation. With none, a clone in the updating state has
// nothing to match against a manifest, which the two UpdatingWithoutRecord rows cover.
enum class Pending { none, restoration, contentUpgrade, edit };
// The last two values list the clone's id with one other identifier altered. The rows that use
// them expect the same as for an absent listing: a ready clone becomes unavailable.
enum class Listing { none, listed, otherShortID, otherBundleIdentifier };

// One row: what goes into the record and the inventory, then what must come out. The defaults
// describe a changed record that keeps version 1.0 and the name Notes, so a row spells out only
// where it differs. The designated initialisers in the table must follow the order of these
// fields.
struct SettlementCase {
    const char* name;
    State state;
    Pending pending;
    Listing listing;
    bool manifestNamesOperation = false;  // the manifest's last operation of that kind is the pending one
    // Goes into the manifest's sourceVersion; nullopt gives a manifest without a version. The
    // record starts at 1.0, so an expectedVersion of 2.0 means that the manifest's version was
    // adopted.
    std::optional<std::string> listedVersion = "2.0";
    bool listedIncomplete = false;  // the pending operation is among the inventory's unfinished ones
    bool stillAwaited = false;      // the store still waits for the pending operation or the creation
    // Expected; no state: the record is gone.
    std::optional<State> expectedState;
    // False demands more than an unset flag: the test then compares the whole record with the
    // input, pending operation included.
    bool changed = true;
    std::string expectedVersion = "1.0";
    std::string expectedName = "Notes";
};

// The repository is there because settleCloneInventory takes one; no row names a picture. The
// folder is declared first, so it exists before the repository takes its path and is removed after
// the repository is gone.
class CloneSettlementTest : public ::testing::TestWithParam<SettlementCase> {
protected:
    QTemporaryDir iconsFolder;
    CloneIconAssetRepository icons{iconsFolder.path().toStdString()};
};

TEST_P(CloneSettlementTest, SettlesTheRecordByItsStateAndPendingOperation) {
    const auto& param = GetParam();
    auto clone = makeClone(param.state);
    auto operationID = Uuid::random();
    // Gives the record an operation under operationID, the same id that the manifest, the
    // unfinished list and the in-flight predicate may carry below. The rows differ in which of
    // those three repeat it.
    switch (param.pending) {
    case Pending::none: break;
    case Pending::restoration: clone.pendingRestoration = PendingCloneRestoration{operationID}; break;
    // The upgrade goes from 1.0 to 2.0, and the listed version counts as well as the operation id.
    // ContentUpgradeNamedWithOtherVersion names this operation but lists 1.5, and the record comes
    // out ready and still at 1.0, as for an upgrade that was not done.
    case Pending::contentUpgrade: clone.pendingContentUpgrade = PendingCloneContentUpgrade{operationID, "1.0", "2.0"}; break;
    case Pending::edit:
        // Only a done edit moves the record from Notes to Renamed; EditNotDone and EditGone keep
        // Notes.
        clone.pendingEdit = PendingCloneEdit{.operationID = operationID, .originalName = "Notes", .targetName = "Renamed"};
        break;
    }
    InventoryResponse inventory;
    auto manifest = manifestFor(clone);
    manifest.sourceVersion = param.listedVersion;
    if (param.manifestNamesOperation) {
        // Sets all three kinds at once: the record holds at most one pending operation, so the
        // other two ids have nothing to match.
        manifest.lastRestorationOperationID = manifest.lastContentUpgradeOperationID = manifest.lastEditOperationID =
            operationID;
    }
    // The clone's id still matches here and in the next line, so a settlement that looked at the
    // id alone would wrongly keep the record ready.
    if (param.listing == Listing::otherShortID) manifest.shortID = "ffffffffffffffff";
    if (param.listing == Listing::otherBundleIdentifier) manifest.cloneBundleIdentifier += "x";
    if (param.listing != Listing::none) inventory.clones.push_back(manifest);
    // In the CreatingStillStagedByTheDaemon row this id appears nowhere in the record, because
    // that clone has no pending operation to carry it. The row still expects the record to stay,
    // so an unfinished operation that the record cannot name is reason enough not to drop a
    // creating clone.
    if (param.listedIncomplete) inventory.incompleteOperationIDs.push_back(operationID);
    // The first predicate is asked with a clone's id, for a creation the store waits for, the
    // second with an operation's id. stillAwaited switches both on, and each answers true only for
    // this row's own id.
    CloneOperationsInFlight inFlight{[&](const Uuid& id) { return param.stillAwaited && id == clone.id; },
                                     [&](const Uuid& id) { return param.stillAwaited && id == operationID; }};
    // One entry refers to the clone, because workspaces are settled along with the records: the
    // entry goes when the record goes, and its title follows the name when an edit is done.
    Workspace workspace{Uuid::random(), "Main", WorkspaceAccent::indigo,
                        {{.id = Uuid::random(), .kind = WorkspaceEntryKind::clone, .title = "Notes", .referenceID = clone.id}}};

    // The record goes in as a copy, so clone is still the input afterwards and can be compared
    // with the result.
    auto settled = settleCloneInventory({clone}, {workspace}, inventory, inFlight, icons);

    EXPECT_EQ(settled.changed, param.changed);
    // Only CreatingGone expects no state: a creation that is neither listed nor under way is
    // dropped together with its workspace entry. The return keeps the code below from reading the
    // empty optional and the empty lists.
    if (!param.expectedState) {
        EXPECT_TRUE(settled.clones.empty());
        EXPECT_TRUE(settled.workspaces.front().entries.empty());
        return;
    }
    // Ends the test on a wrong count, since front() on an empty vector is undefined.
    ASSERT_EQ(settled.clones.size(), 1u);
    const auto& result = settled.clones.front();
    EXPECT_EQ(result.installationState, *param.expectedState);
    EXPECT_EQ(result.version, param.expectedVersion);
    EXPECT_EQ(result.name, param.expectedName);
    EXPECT_EQ(settled.workspaces.front().entries.front().title, param.expectedName);
    // A record left as it was keeps its path; one made ready takes the listed one.
    bool madeReady = *param.expectedState == State::ready && param.changed;
    // ReadyMoved goes from oldPath to listedPath. ReadyGone changes too, but to unavailable, so it
    // keeps oldPath, as do the rows with changed false.
    EXPECT_EQ(result.applicationPath, madeReady ? listedPath : oldPath);
    if (!param.changed) {
        EXPECT_EQ(result, clone);
    } else {
        // A settled record must hold no pending operation, whether the operation was done or not;
        // otherwise the next inventory would have to settle the same one again.
        EXPECT_FALSE(result.pendingRestoration || result.pendingContentUpgrade || result.pendingEdit);
    }
}

// With an operation pending, being awaited or unfinished outranks the listing:
// RestorationStillStaged is named by the manifest and stays updating. A creating clone differs, as
// CreatingInFlightListed becomes ready while still awaited. Operations not done end differently
// too: RestorationNotDone makes the clone unavailable, while ContentUpgradeNotDone and EditNotDone
// leave it ready at version 1.0. Only UnavailableBack, RestorationDone and ContentUpgradeDone take
// version 2.0 from the manifest.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloneSettlementTest,
    ::testing::Values(
        SettlementCase{.name = "CreatingListed", .state = State::creating, .pending = Pending::none,
                       .listing = Listing::listed, .expectedState = State::ready},
        SettlementCase{.name = "CreatingGone", .state = State::creating, .pending = Pending::none,
                       .listing = Listing::none, .expectedState = std::nullopt},
        SettlementCase{.name = "CreatingInFlightNotYetListed", .state = State::creating, .pending = Pending::none,
                       .listing = Listing::none, .stillAwaited = true, .expectedState = State::creating,
                       .changed = false},
        SettlementCase{.name = "CreatingStillStagedByTheDaemon", .state = State::creating, .pending = Pending::none,
                       .listing = Listing::none, .listedIncomplete = true, .expectedState = State::creating,
                       .changed = false},
        SettlementCase{.name = "CreatingInFlightListed", .state = State::creating, .pending = Pending::none,
                       .listing = Listing::listed, .stillAwaited = true, .expectedState = State::ready},
        SettlementCase{.name = "ReadyMoved", .state = State::ready, .pending = Pending::none,
                       .listing = Listing::listed, .expectedState = State::ready},
        SettlementCase{.name = "ReadyGone", .state = State::ready, .pending = Pending::none,
                       .listing = Listing::none, .expectedState = State::unavailable},
        SettlementCase{.name = "ReadyListedWithOtherShortID", .state = State::ready, .pending = Pending::none,
                       .listing = Listing::otherShortID, .expectedState = State::unavailable},
        SettlementCase{.name = "ReadyListedWithOtherBundleIdentifier", .state = State::ready,
                       .pending = Pending::none, .listing = Listing::otherBundleIdentifier,
                       .expectedState = State::unavailable},
        SettlementCase{.name = "UnavailableBack", .state = State::unavailable, .pending = Pending::none,
                       .listing = Listing::listed, .expectedState = State::ready, .expectedVersion = "2.0"},
        SettlementCase{.name = "UnavailableBackWithoutVersion", .state = State::unavailable,
                       .pending = Pending::none, .listing = Listing::listed, .listedVersion = std::nullopt,
                       .expectedState = State::ready},
        SettlementCase{.name = "UnavailableStillGone", .state = State::unavailable, .pending = Pending::none,
                       .listing = Listing::none, .expectedState = State::unavailable, .changed = false},
        SettlementCase{.name = "DeletingGone", .state = State::deleting, .pending = Pending::none,
                       .listing = Listing::none, .expectedState = State::deleting, .changed = false},
        SettlementCase{.name = "DeletingListed", .state = State::deleting, .pending = Pending::none,
                       .listing = Listing::listed, .expectedState = State::deleting, .changed = false},
        SettlementCase{.name = "RestorationDone", .state = State::updating, .pending = Pending::restoration,
                       .listing = Listing::listed, .manifestNamesOperation = true, .expectedState = State::ready,
                       .expectedVersion = "2.0"},
        SettlementCase{.name = "RestorationNotDone", .state = State::updating, .pending = Pending::restoration,
                       .listing = Listing::listed, .expectedState = State::unavailable},
        SettlementCase{.name = "RestorationGone", .state = State::updating, .pending = Pending::restoration,
                       .listing = Listing::none, .expectedState = State::unavailable},
        SettlementCase{.name = "RestorationStillStaged", .state = State::updating, .pending = Pending::restoration,
                       .listing = Listing::listed, .manifestNamesOperation = true, .listedIncomplete = true,
                       .expectedState = State::updating, .changed = false},
        SettlementCase{.name = "RestorationStillAwaited", .state = State::updating, .pending = Pending::restoration,
                       .listing = Listing::none, .stillAwaited = true, .expectedState = State::updating,
                       .changed = false},
        SettlementCase{.name = "ContentUpgradeDone", .state = State::updating, .pending = Pending::contentUpgrade,
                       .listing = Listing::listed, .manifestNamesOperation = true, .expectedState = State::ready,
                       .expectedVersion = "2.0"},
        SettlementCase{.name = "ContentUpgradeNamedWithOtherVersion", .state = State::updating,
                       .pending = Pending::contentUpgrade, .listing = Listing::listed,
                       .manifestNamesOperation = true, .listedVersion = "1.5", .expectedState = State::ready},
        SettlementCase{.name = "ContentUpgradeNotDone", .state = State::updating, .pending = Pending::contentUpgrade,
                       .listing = Listing::listed, .expectedState = State::ready},
        SettlementCase{.name = "ContentUpgradeGone", .state = State::updating, .pending = Pending::contentUpgrade,
                       .listing = Listing::none, .expectedState = State::unavailable},
        SettlementCase{.name = "ContentUpgradeStillStaged", .state = State::updating,
                       .pending = Pending::contentUpgrade, .listing = Listing::listed, .listedIncomplete = true,
                       .expectedState = State::updating, .changed = false},
        SettlementCase{.name = "ContentUpgradeStillAwaited", .state = State::updating,
                       .pending = Pending::contentUpgrade, .listing = Listing::listed, .stillAwaited = true,
                       .expectedState = State::updating, .changed = false},
        SettlementCase{.name = "EditDone", .state = State::updating, .pending = Pending::edit,
                       .listing = Listing::listed, .manifestNamesOperation = true, .expectedState = State::ready,
                       .expectedName = "Renamed"},
        SettlementCase{.name = "EditNotDone", .state = State::updating, .pending = Pending::edit,
                       .listing = Listing::listed, .expectedState = State::ready},
        SettlementCase{.name = "EditGone", .state = State::updating, .pending = Pending::edit,
                       .listing = Listing::none, .expectedState = State::unavailable},
        SettlementCase{.name = "EditStillStaged", .state = State::updating, .pending = Pending::edit,
                       .listing = Listing::listed, .manifestNamesOperation = true, .listedIncomplete = true,
                       .expectedState = State::updating, .changed = false},
        SettlementCase{.name = "EditStillAwaited", .state = State::updating, .pending = Pending::edit,
                       .listing = Listing::listed, .stillAwaited = true, .expectedState = State::updating,
                       .changed = false},
        SettlementCase{.name = "UpdatingWithoutRecordListed", .state = State::updating, .pending = Pending::none,
                       .listing = Listing::listed, .expectedState = State::ready},
        SettlementCase{.name = "UpdatingWithoutRecordGone", .state = State::updating, .pending = Pending::none,
                       .listing = Listing::none, .expectedState = State::unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

// The manifest reports version 2.0 and the record has 1.0, yet nothing changes: for a ready clone
// a differing version alone is no reason to touch the record. UnavailableBack is a case where the
// version does come over.
TEST(CloneSettlement, AReadyCloneAtItsListedPathIsLeftAlone) {
    auto clone = makeClone(State::ready);
    clone.applicationPath = listedPath;
    // The inventory holds one manifest and no unfinished operation, and the default in-flight
    // value awaits nothing. No picture is involved, so the repository's folder need not exist.
    auto settled = settleCloneInventory({clone}, {}, {{manifestFor(clone)}, {}}, {}, CloneIconAssetRepository{"/nonexistent"});
    EXPECT_FALSE(settled.changed);
    EXPECT_EQ(settled.clones, std::vector{clone});
}

// Two manifests carry the same clone id, the first with a foreign short id and the second matching
// in full. The clone still becomes unavailable: the first one decides, and the second is not tried
// in its place.
TEST(CloneSettlement, OnlyTheFirstListingOfAnIdentifierCounts) {
    auto clone = makeClone(State::ready);
    auto first = manifestFor(clone);
    first.shortID = "ffffffffffffffff";
    auto settled = settleCloneInventory({clone}, {}, {{first, manifestFor(clone)}, {}}, {},
                                        CloneIconAssetRepository{"/nonexistent"});
    EXPECT_EQ(settled.clones.front().installationState, State::unavailable);
}

// An edit's pictures: the staged one of a done edit is promoted at once; pictures the
// records stop naming are only listed for removal; a kept picture is never listed.
class EditPictureTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    CloneIconAssetRepository icons{folder.path().toStdString()};
    // Starts as an updating clone with a custom picture, and the inventory names its edit as done.
    // Tests change clone or inventory first and call settle() last, because it reads both at the
    // time of the call.
    CloneProfile clone = makeClone(State::updating);
    Uuid operationID = Uuid::random();
    InventoryResponse inventory;

    // The picture's file name is derived from the clone's id, so a clone has one final name and a
    // new picture takes the place of the old one. The bytes "former" let a test tell this file
    // from a staged "new".
    void SetUp() override {
        auto manifest = manifestFor(clone);
        manifest.lastEditOperationID = operationID;
        inventory.clones = {manifest};
        clone.iconMode = CloneIconMode::custom;
        clone.customIconAssetName = CloneIconAssetRepository::assetFileName(clone.id);
        writeBytes(*icons.assetURL(*clone.customIconAssetName), "former");
    }
    // Copies the clone's present picture name as the original, so it must be called after SetUp
    // has set that name. It names no staged picture: a custom target then means that the present
    // picture is kept, and a test with a new picture adds pendingCustomIconAssetName itself.
    PendingCloneEdit edit(CloneIconMode target) {
        return {.operationID = operationID, .originalName = "Notes", .targetName = "Renamed",
                .originalIconMode = CloneIconMode::custom, .targetIconMode = target,
                .targetBadge = CloneBadge{}, .originalCustomIconAssetName = clone.customIconAssetName};
    }
    // Passes no workspaces and awaits nothing, so whether the edit counts as done depends on the
    // inventory alone.
    CloneInventorySettlement settle() { return settleCloneInventory({clone}, {}, inventory, {}, icons); }
};

TEST_F(EditPictureTest, ANewCustomPictureReplacesTheFormerOneUnderTheSameName) {
    clone.pendingEdit = edit(CloneIconMode::custom);
    // The picture is staged under its own pending name, so the clone's file still holds the former
    // bytes when settle() begins.
    clone.pendingEdit->pendingCustomIconAssetName = *icons.stagePendingAsset(Bytes{'n', 'e', 'w'}, clone.id);
    auto settled = settle();
    EXPECT_EQ(settled.clones.front().customIconAssetName, clone.customIconAssetName);
    // The file has to be read, because the record names the same asset before and after and cannot
    // show that the staged bytes moved in.
    EXPECT_EQ(fileBytes(*icons.assetURL(*clone.customIconAssetName)), "new");
    // The former name now belongs to the new picture; listing it would have a later clean-up
    // delete the picture just promoted.
    EXPECT_TRUE(settled.unreferencedIconNames.empty());
}

// This is the state after a settlement that moved the file but whose record was not saved. The
// record names a staged file that this test never creates, while the file from SetUp stands under
// the final name. The edit must finish with that final name instead of failing on the absent
// staged one.
TEST_F(EditPictureTest, AStagedPictureAlreadyPromotedIsRecordedUnderItsFinalName) {
    // The clone has no picture of its own here, so the name and mode expected below can come only
    // from the settlement.
    clone.customIconAssetName.reset();
    clone.iconMode = CloneIconMode::source;
    auto pending = edit(CloneIconMode::custom);
    pending.originalCustomIconAssetName.reset();
    pending.pendingCustomIconAssetName = ".pending/" + CloneIconAssetRepository::assetFileName(clone.id);
    clone.pendingEdit = pending;
    auto settled = settle();
    EXPECT_EQ(settled.clones.front().customIconAssetName, CloneIconAssetRepository::assetFileName(clone.id));
    EXPECT_EQ(settled.clones.front().iconMode, CloneIconMode::custom);
}

// A custom target without a staged name keeps the present picture. The name therefore has to
// survive in the record and stay off the removal list, although the edit itself is done and
// renames the clone.
TEST_F(EditPictureTest, AKeptCustomPictureIsNeverListedForRemoval) {
    clone.pendingEdit = edit(CloneIconMode::custom);
    auto settled = settle();
    EXPECT_EQ(settled.clones.front().name, "Renamed");
    EXPECT_EQ(settled.clones.front().customIconAssetName, clone.customIconAssetName);
    EXPECT_TRUE(settled.unreferencedIconNames.empty());
}

// The settlement drops the name from the record but leaves the file, since the state on disk goes
// on naming it until the caller has saved. The store test with the failed save shows the file
// going only after a save that worked.
TEST_F(EditPictureTest, LeavingTheCustomPictureListsItButKeepsTheFileForNow) {
    clone.pendingEdit = edit(CloneIconMode::badge);
    auto settled = settle();
    const auto& result = settled.clones.front();
    EXPECT_EQ(result.iconMode, CloneIconMode::badge);
    EXPECT_EQ(result.badge, CloneBadge{});
    EXPECT_FALSE(result.customIconAssetName);
    // The fixture's clone is the untouched input and still has the name that the result has lost.
    EXPECT_EQ(settled.unreferencedIconNames, std::vector{*clone.customIconAssetName});
    EXPECT_TRUE(std::filesystem::exists(*icons.assetURL(*clone.customIconAssetName)));
}

TEST_F(EditPictureTest, AnEditNotDoneListsItsStagedPictureAndKeepsTheClonesOwn) {
    // Another id in the manifest means that its last edit was a different one, so this pending
    // edit counts as not done although the clone is listed.
    inventory.clones.front().lastEditOperationID = Uuid::random();
    clone.pendingEdit = edit(CloneIconMode::custom);
    clone.pendingEdit->pendingCustomIconAssetName = *icons.stagePendingAsset(Bytes{'n', 'e', 'w'}, clone.id);
    auto settled = settle();
    const auto& result = settled.clones.front();
    EXPECT_EQ(result.name, "Notes");
    EXPECT_EQ(result.customIconAssetName, clone.customIconAssetName);
    // Once the pending edit is cleared no record names the staged file, so that is the one to
    // list. The clone's own picture keeps its name and its bytes.
    EXPECT_EQ(settled.unreferencedIconNames, std::vector{*clone.pendingEdit->pendingCustomIconAssetName});
    EXPECT_EQ(fileBytes(*icons.assetURL(*clone.customIconAssetName)), "former");
}

// The store: one save of the settled records, published only after it.
class StoreReconciliationTest : public ::testing::Test, public StoreFixture {
protected:
    QTemporaryDir iconsFolder;
    std::shared_ptr<InventoryClientDouble> client = std::make_shared<InventoryClientDouble>();
    // Declared before the clone records, whose initialisers take it as their source.
    PersistedApplicationRecord source = applicationRecord("Notes", "com.example.notes");
    PersistedCloneRecord ready = cloneRecord(source, "Ready");
    PersistedCloneRecord creating = cloneRecord(source, "Creating");
    PersistedCloneRecord deleting = cloneRecord(source, "Deleting");
    PersistedCloneRecord edited = cloneRecord(source, "Edited");
    Uuid editID = Uuid::random();
    std::string formerIcon;
    // Declared last and so destroyed first, while the client and the icon folder given to it still
    // exist.
    std::unique_ptr<VelmarStore> store;

    // Saves four records in four different states and starts a store on the file. Order matters:
    // the records must be complete before they are copied into the state, and the state file, the
    // picture and moreServices must be in place before makeStore.
    void SetUp() override {
        creating.installationState = State::creating;
        deleting.installationState = State::deleting;
        deleting.pendingDeletionMode = protocol::CloneDeletionMode::preserveData;
        edited.installationState = State::updating;
        formerIcon = CloneIconAssetRepository::assetFileName(edited.id);
        edited.iconMode = CloneIconMode::custom;
        edited.customIconAssetName = formerIcon;
        // The edit leaves the custom picture for the source's icon. If it is done, the picture's
        // file has no further use; if it is not, the clone still needs it. iconPresent() tells
        // which happened.
        edited.pendingEdit = PendingCloneEdit{.operationID = editID, .originalName = "Edited", .targetName = "Renamed",
                                              .originalIconMode = CloneIconMode::custom,
                                              .targetIconMode = CloneIconMode::source,
                                              .originalCustomIconAssetName = formerIcon};
        for (auto* record : {&ready, &creating, &deleting, &edited}) {
            // Eight characters of the id and eight zeros make a 16-character short id. The bundle
            // identifier follows from it and the path from the name; listed() repeats all three,
            // so an inventory built with it agrees with the records.
            record->shortID = record->id.text().substr(0, 8) + "00000000";
            record->bundleIdentifier = "com.ostry.velma.clone." + record->shortID;
            record->applicationPath = "/Apps/" + record->name + ".app";
        }
        writeBytes(iconsFolder.filePath(QString::fromStdString(formerIcon)).toStdString(), "former");
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        state.applications = {source};
        state.clones = {ready, creating, deleting, edited};
        // Gets one entry per clone, in the order Ready, Creating, Deleting, Edited. An entry
        // stores only the clone's id, so the titles that entryTitles() reads must come from the
        // clone records.
        PersistedWorkspaceRecord main{Uuid::random(), "Main", WorkspaceAccent::indigo, {}};
        for (const auto& clone : state.clones)
            main.entries.push_back({Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}});
        state.workspaces = {main};
        writeState(state);
        moreServices = [this](StoreServices& services) {
            services.helperClient = client;
            services.cloneIconsFolder = iconsFolder.path().toStdString();
        };
        // The store starts without a daemon to validate; then the scripted daemon answers.
        store = makeStore();
        client->answerOperations();
    }

    // Repeats the record's identifiers and path and leaves the version and the operation ids
    // unset. An edit listed this way counts as not done; a test that wants it done adds the id.
    // The record must have a path, as it is dereferenced.
    HelperCloneManifest listed(const PersistedCloneRecord& record) {
        HelperCloneManifest manifest;
        manifest.cloneID = record.id;
        manifest.shortID = record.shortID;
        manifest.cloneBundleIdentifier = record.bundleIdentifier;
        manifest.sourceBundleIdentifier = source.bundleIdentifier;
        manifest.applicationPath = *record.applicationPath;
        return manifest;
    }
    // Gives null for a clone that is no longer published. Look the clone up again after a
    // reconciliation instead of keeping the pointer, which refers into a list the store may have
    // replaced.
    const CloneProfile* published(const Uuid& id) const {
        auto found = std::ranges::find(store->clones().clones(), id, &CloneProfile::id);
        return found == store->clones().clones().end() ? nullptr : &*found;
    }
    bool iconPresent() const { return QFile::exists(iconsFolder.filePath(QString::fromStdString(formerIcon))); }
    std::vector<std::string> entryTitles() const {
        std::vector<std::string> titles;
        for (const auto& entry : store->workspaces().workspaces().front().entries) titles.push_back(entry.title);
        return titles;
    }
};

TEST_F(StoreReconciliationTest, ACustomPictureIsReadFromTheStoresIconsFolder) {
    const auto* clone = published(edited.id);
    ASSERT_NE(clone, nullptr);
    // SetUp put these bytes in the fixture's folder, so reading them back shows that the store
    // uses the folder named in its services.
    auto data = store->clones().cloneIconData(*clone);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "former");
}

TEST_F(StoreReconciliationTest, AnEmptyInventorySavesThenPublishesTheSettledRecords) {
    // The spies start once the store is up, so they count only what this reconciliation emits.
    QSignalSpy clonesChanged(&store->clones(), &CloneStore::clonesChanged);
    QSignalSpy workspacesChanged(&store->workspaces(), &WorkspaceStore::workspacesChanged);
    // An inventory that lists nothing and has nothing unfinished settles three of the four
    // records: Ready and Edited become unavailable, Creating is dropped. Deleting is left as it
    // is.
    ASSERT_TRUE(store->clones().reconcileInventory({}));

    EXPECT_EQ(published(ready.id)->installationState, State::unavailable);
    EXPECT_EQ(published(creating.id), nullptr);
    EXPECT_EQ(published(deleting.id)->installationState, State::deleting);
    EXPECT_EQ(published(edited.id)->installationState, State::unavailable);
    EXPECT_EQ(entryTitles(), (std::vector<std::string>{"Ready", "Deleting", "Edited"}));
    // One signal from each store although three records changed: the result is published as a
    // whole, not record by record.
    EXPECT_EQ(clonesChanged.count(), 1);
    EXPECT_EQ(workspacesChanged.count(), 1);
    auto saved = savedState();
    // Four records less the dropped one; its workspace entry is gone from the file as well.
    EXPECT_EQ(saved.clones.size(), 3u);
    EXPECT_EQ(saved.workspaces.front().entries.size(), 3u);
    EXPECT_EQ(store->persistenceErrorMessage(), std::nullopt);
    EXPECT_TRUE(iconPresent());  // the edit was not done: the clone keeps its picture
}

TEST_F(StoreReconciliationTest, AMatchingInventoryWritesAndPublishesNothing) {
    // The creation and the edit are settled once; the same inventory then finds nothing to do.
    InventoryResponse inventory{{listed(ready), listed(creating), listed(deleting), listed(edited)}, {}};
    // listed() names no edit, so Edited is settled as not done, and Creating becomes ready. Only
    // after this pass do the records agree with the inventory.
    ASSERT_TRUE(store->clones().reconcileInventory(inventory));
    EXPECT_EQ(published(creating.id)->installationState, State::ready);
    // With the state file gone, a save in the second pass would bring it back, which makes a
    // needless write visible.
    std::filesystem::remove(file);
    QSignalSpy clonesChanged(&store->clones(), &CloneStore::clonesChanged);
    QSignalSpy workspacesChanged(&store->workspaces(), &WorkspaceStore::workspacesChanged);

    ASSERT_TRUE(store->clones().reconcileInventory(inventory));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(clonesChanged.count(), 0);
    EXPECT_EQ(workspacesChanged.count(), 0);
}

TEST_F(StoreReconciliationTest, AFailedSaveChangesNothingPublishedAndKeepsTheFormerPicture) {
    // Creating is left out and Edited is named as done below, so success would drop one clone,
    // rename another and give up a picture. None of that may show while the save fails.
    InventoryResponse inventory{{listed(ready), listed(edited)}, {}};
    // The last manifest in the list is the one for edited.
    inventory.clones.back().lastEditOperationID = editID;
    // Copies, not references, so that they still hold the old values after the attempt.
    auto clonesBefore = store->clones().clones();
    auto workspacesBefore = store->workspaces().workspaces();
    failWrites(true);

    auto reconciled = store->clones().reconcileInventory(inventory);
    ASSERT_FALSE(reconciled);
    EXPECT_EQ(reconciled.error(), StorePersistenceError::saveFailed);
    EXPECT_EQ(store->clones().clones(), clonesBefore);
    EXPECT_EQ(store->workspaces().workspaces(), workspacesBefore);
    EXPECT_EQ(store->persistenceErrorMessage(), store->localizedText("store.persistence.save_failed"_key));
    // The saved record still names the picture.
    EXPECT_TRUE(iconPresent());

    failWrites(false);
    // The same inventory succeeds on the second try because the failed one left the pending edit
    // and the creating clone in place.
    ASSERT_TRUE(store->clones().reconcileInventory(inventory));
    EXPECT_EQ(published(edited.id)->name, "Renamed");
    EXPECT_EQ(published(edited.id)->iconMode, CloneIconMode::source);
    EXPECT_FALSE(published(edited.id)->customIconAssetName);
    EXPECT_EQ(entryTitles(), (std::vector<std::string>{"Ready", "Deleting", "Renamed"}));
    EXPECT_EQ(savedState().clones.back().name, "Renamed");
    // The file goes only now that the saved state no longer names it.
    EXPECT_FALSE(iconPresent());
    EXPECT_EQ(store->persistenceErrorMessage(), std::nullopt);
}

// requests is the exact list of calls the client must have received, in order. A failing status
// ends the refresh, so that row has no inventory call.
struct RefreshCase {
    const char* name;
    bool statusFails;
    bool inventoryFails;
    std::vector<std::string> requests;
    bool reconciled;
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class StoreRefreshTest : public StoreReconciliationTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(StoreRefreshTest, AsksTheDaemonThenReconcilesOrTakesInItsError) {
    const auto& param = GetParam();
    auto refused = InventoryClientDouble::failure(protocol::HelperErrorCode::internalFailure, "daemon says no");
    // Failures are scripted before the refresh starts; a call that is not scripted here gets the
    // double's own answer.
    if (param.statusFails) client->statusReply = unexpected(refused);
    if (param.inventoryFails) client->inventoryReplies = {unexpected(refused)};

    awaitWithin(store->clones().refreshCloneInventory());

    EXPECT_EQ(client->requests, param.requests);
    // Ready turning unavailable is the sign that an inventory was taken in. When either call fails
    // the record must stay as it was, since an error says nothing about which clones exist.
    EXPECT_EQ(published(ready.id)->installationState, param.reconciled ? State::unavailable : State::ready);
    EXPECT_EQ(store->helper().helperErrorMessage().has_value(), !param.reconciled);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, StoreRefreshTest,
                         ::testing::Values(RefreshCase{"Reconciled", false, false, {"status", "inventory"}, true},
                                           RefreshCase{"StatusFails", true, false, {"status"}, false},
                                           RefreshCase{"InventoryFails", false, true, {"status", "inventory"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreReconciliationTest, ARefreshWithoutADaemonClientDoesNothing) {
    // Replaces the hook from SetUp with one that sets no client; the second store then starts on
    // the same state file.
    moreServices = [this](StoreServices& services) { services.cloneIconsFolder = iconsFolder.path().toStdString(); };
    store = makeStore();
    awaitWithin(store->clones().refreshCloneInventory());
    EXPECT_EQ(published(ready.id)->installationState, State::ready);
    EXPECT_TRUE(client->requests.empty());
}

}  // namespace
}  // namespace velmar::app::testing
