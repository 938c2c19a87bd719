// Editing a clone through the store with a scripted daemon: the pending record saved
// before the request, the answer's checks, the recovery from the inventory, the custom
// pictures' lifetimes and the progress shown meanwhile.
#include <gtest/gtest.h>

#include <QImage>

#include "tests/app/store/CloneOperationTestSupport.h"
#include "tests/app/store/ListModelWatch.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;

// The picture is one flat color, so a later test can tell which picture a file holds by reading a
// single pixel. The renderer's optional result is dereferenced unchecked: the rendering has to
// succeed for this helper to be usable.
Bytes pngOf(QColor color) {
    QImage image(512, 512, QImage::Format_RGBA8888);
    image.fill(color);
    return *CloneIconRenderer::pngData(image, std::nullopt, 512);
}

class CloneEditing : public CloneOperationFixture {
protected:
    CloneIconDraft badgeDraft() const {
        CloneIconDraft draft;
        draft.mode = CloneIconMode::badge;
        draft.badge = CloneBadge::standard();
        return draft;
    }
    // Mode and picture bytes go together here. A draft in custom mode without the bytes is one of
    // the refused cases further down.
    CloneIconDraft customDraft(QColor color) const {
        CloneIconDraft draft;
        draft.mode = CloneIconMode::custom;
        draft.customIconPNGData = pngOf(color);
        return draft;
    }
    // Built from the fixture's record at the moment of the call, so it repeats the identity the
    // store sent. Changing a single field of it is enough to make an answer the store cannot
    // verify. The clone must have an application path, since the optional is dereferenced.
    protocol::EditCloneResponse matchingAnswer() const {
        return {clone.id, clone.shortID, clone.bundleIdentifier, *clone.applicationPath};
    }
    // The clone with a custom picture on disk.
    void startWithCustomIcon() {
        // The picture is written before the store starts, so the record never names a file that is
        // not there yet.
        auto name = CloneIconAssetRepository::assetFileName(clone.id);
        fs::create_directories(icons);
        writeBytes(icons / name, textOf(pngOf(Qt::red)));
        start([&](PersistedCloneRecord& record) {
            record.iconMode = CloneIconMode::custom;
            record.customIconAssetName = name;
        });
    }
    // The final picture is named after the clone, so a new custom picture lands on the same path
    // as the former one.
    fs::path customIcon() const { return icons / CloneIconAssetRepository::assetFileName(clone.id); }
    // The staged picture is named after the operation instead, in a subfolder, so it can lie
    // beside the clone's current picture until the edit is decided.
    fs::path stagedIcon(const Uuid& operationID) const {
        return icons / ".pending" / CloneIconAssetRepository::assetFileName(operationID);
    }
    // With an operation's ID the daemon reports that edit as the last one it finished on the
    // clone; with nullopt the clone is listed but the edit is not credited to it.
    protocol::InventoryResponse listingWithEdit(std::optional<Uuid> lastEdit) const {
        auto listed = manifest();
        listed.lastEditOperationID = lastEdit;
        return listing({listed});
    }
};

TEST_F(CloneEditing, AnEditIsSavedPendingBeforeTheRequestAndCompletedFromTheVerifiedAnswer) {
    start();
    // Set beforehand so that the check near the end can see the completed edit clear the mark;
    // without this the set would be empty anyway.
    store->clones().setUnprotectedCloneIDs({clone.id});
    std::optional<protocol::EditCloneRequest> sent;
    std::optional<PersistedCloneRecord> savedMeanwhile;
    bool awaitedMeanwhile = false;
    // Both values have to be captured while the request is in flight: completion overwrites the
    // pending record on disk and ends the wait.
    client->whileRunning = [&](const Uuid& operationID) {
        savedMeanwhile = saved();
        awaitedMeanwhile = store->clones().isCloneOperationAwaited(operationID);
    };
    client->onEdit = [&](const protocol::EditCloneRequest& request, Uuid) {
        sent = request;
        return HelperResult<protocol::EditCloneResponse>(matchingAnswer());
    };

    // The surrounding blanks and the newline must be gone both from the request and from the
    // pending record: "  Personal \n" becomes "Personal" in each.
    auto edited = finished(store->clones().editClone(clone.id, "  Personal \n", badgeDraft()));

    ASSERT_TRUE(edited) << describe(std::get<HelperClientError>(edited.error()));
    const auto operationID = client->operationIDs.at(0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->displayName, "Personal");
    EXPECT_EQ(sent->shortID, clone.shortID);
    EXPECT_EQ(sent->bundleIdentifier, clone.bundleIdentifier);
    // A badge edit sends picture data as well, although its draft holds no PNG.
    EXPECT_TRUE(sent->iconPNGData && !sent->iconPNGData->empty());
    ASSERT_TRUE(savedMeanwhile && savedMeanwhile->pendingEdit);
    EXPECT_EQ(savedMeanwhile->installationState, CloneInstallationState::updating);
    EXPECT_EQ(savedMeanwhile->pendingEdit->operationID, operationID);
    EXPECT_EQ(savedMeanwhile->pendingEdit->targetName, "Personal");
    EXPECT_TRUE(awaitedMeanwhile);
    EXPECT_FALSE(store->clones().isCloneOperationAwaited(operationID));

    EXPECT_EQ(edited->name, "Personal");
    EXPECT_EQ(edited->iconMode, CloneIconMode::badge);
    EXPECT_EQ(edited->badge, CloneBadge::standard());
    EXPECT_EQ(edited->installationState, CloneInstallationState::ready);
    EXPECT_FALSE(edited->pendingEdit);
    EXPECT_EQ(saved().name, "Personal");
    EXPECT_FALSE(saved().pendingEdit);
    // Only the clone's own entry takes the new name.
    const auto& entries = store->workspaces().workspaces().front().entries;
    EXPECT_EQ(entries[1].title, "Personal");
    EXPECT_EQ(entries[0].title, "Sample");
    EXPECT_TRUE(store->clones().unprotectedCloneIDs().empty());
    EXPECT_FALSE(store->clones().launchProtectionNoticeMessage());
    // A matching answer is enough by itself: no inventory is asked for on this path.
    EXPECT_EQ(client->calls, std::vector<std::string>{"editClone"});
}

TEST_F(CloneEditing, AnEditAndItsProgressChangeTheClonesRowAlone) {
    start();
    StoreListWatch watch(*store);
    // The default ID stands for the running operation: the scripted client reports this update
    // under the ID of the edit in flight, which the test cannot know in advance.
    client->progress = {{Uuid{}, protocol::HelperProgressStage::signing, 0.5}};
    bool followedWhileRunning = false;
    // Compared during the request as well as at the end, so a list that only catches up once the
    // edit is over would fail.
    client->whileRunning = [&](const Uuid&) { followedWhileRunning = bool(watch.followsTheStore()); };
    client->onEdit = [&](const protocol::EditCloneRequest&, Uuid) {
        return HelperResult<protocol::EditCloneResponse>(matchingAnswer());
    };

    auto edited = finished(store->clones().editClone(clone.id, "Personal", badgeDraft()));
    // Changes still queued when the edit returns are delivered first, otherwise the row counts
    // below could miss them.
    drainEvents();

    ASSERT_TRUE(edited);
    // Pending, the progress shown and taken down, the completed record: all on row 0.
    EXPECT_GE(watch.cloneRows.changedRows.size(), 3u);
    for (int row : watch.cloneRows.changedRows) EXPECT_EQ(row, 0);
    // One sum covers the four kinds of structural change: a single reset, insertion, removal or
    // move makes it nonzero.
    EXPECT_EQ(watch.cloneRows.resets + watch.cloneRows.inserted + watch.cloneRows.removed + watch.cloneRows.moved, 0);
    EXPECT_TRUE(followedWhileRunning);
    EXPECT_EQ(watch.clones->row(0).clone.name, "Personal");
    EXPECT_TRUE(watch.followsTheStore());
}

TEST_F(CloneEditing, RefusedEditsChangeNothingAndSendNothing) {
    // One row per refusal. An empty shape leaves the record as the fixture made it, and the two
    // flags select what the draft or the clone ID lacks.
    struct Case {
        const char* name;
        std::function<void(PersistedCloneRecord&)> shape;
        std::string displayName;
        bool customWithoutPicture;
        bool unknownClone;
        std::function<bool(const CloneOperationError&)> expected;
    };
    auto isFailure = [](HelperErrorCode code) {
        return [code](const CloneOperationError& error) { return failureCode(error) == code; };
    };
    // Builds a predicate from an expected value. The error is a variant, and get_if yields null
    // when it holds another type, so a wrong kind of error fails the expectation instead of
    // throwing.
    auto is = [](auto value) {
        return [value](const CloneOperationError& error) {
            const auto* held = std::get_if<decltype(value)>(&error);
            return held && *held == value;
        };
    };
    const std::vector<Case> cases{
        {"updating clone", [](auto& c) { c.installationState = CloneInstallationState::updating; }, "New", false, false,
         isFailure(HelperErrorCode::invalidRequest)},
        {"blank name", {}, " \n\t", false, false, is(CloneDraftError::incomplete)},
        {"custom mode without picture", {}, "New", true, false, is(CloneIconRenderingError::invalidCustomIcon)},
        {"source not registered",
         [](auto& c) {
             // Both the ID and the bundle identifier are replaced, so neither of them leads to the
             // registered application.
             c.sourceApplicationID = Uuid::random();
             c.sourceApplicationBundleIdentifier = "com.example.gone";
         },
         "New", false, false,
         is(CloneDraftError::sourceApplicationNotFound)},
        {"unknown clone", {}, "New", false, true,
         [](const CloneOperationError& error) {
             return std::get<HelperClientError>(error) == HelperClientError(HelperConnectionError::notInstalled);
         }},
    };
    const auto original = clone;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The record is put back before each case, so that a state shaped for one, such as
        // updating, does not reach the next. The call log is emptied before the start, so the
        // final check covers calls made by the start too.
        clone = original;
        client->calls.clear();
        start(item.shape);
        // Taken after the start, so the baseline already contains the case's shape and a
        // difference can only come from the edit.
        auto before = store->clones().clones();
        CloneIconDraft draft = badgeDraft();
        // The mode alone is switched: the draft keeps its badge but has no picture data.
        if (item.customWithoutPicture) draft.mode = CloneIconMode::custom;
        auto edited = finished(store->clones().editClone(item.unknownClone ? Uuid::random() : clone.id, item.displayName, draft));
        ASSERT_FALSE(edited);
        EXPECT_TRUE(item.expected(edited.error()));
        EXPECT_EQ(store->clones().clones(), before);
        EXPECT_TRUE(client->calls.empty());
    }
}

TEST_F(CloneEditing, AFailedSaveBeforeTheRequestKeepsTheRecordAndRemovesTheStagedPicture) {
    start();
    // Writes fail from here on, after the store has loaded, so the first save to hit this is the
    // one that should record the pending edit.
    failWrites(true);
    auto edited = finished(store->clones().editClone(clone.id, "New", customDraft(Qt::blue)));
    ASSERT_FALSE(edited);
    EXPECT_EQ(std::get<StorePersistenceError>(edited.error()), StorePersistenceError::saveFailed);
    EXPECT_TRUE(client->calls.empty());
    // The record in memory is back to ready and its old name, in step with the file that could not
    // be written.
    EXPECT_EQ(published().installationState, CloneInstallationState::ready);
    EXPECT_EQ(published().name, "Work");
    EXPECT_TRUE(store->persistenceErrorMessage());
    // Passes when the staging folder is missing or empty. The existence test comes first because
    // is_empty throws for a missing path.
    EXPECT_FALSE(fs::exists(icons / ".pending") && !fs::is_empty(icons / ".pending"));
}

// What the inventory says after a failed or unverified answer decides the record.
struct RecoveryCase {
    const char* name;
    std::optional<HelperErrorCode> refusal;  // none: an answer naming another short identifier
    bool doneByDaemon;                       // the first inventory names the edit
    bool listedWithoutEdit;                  // the inventories list the clone without it
    bool stillRunning;                       // the inventory lists the edit as unfinished
    bool succeeds;
    CloneInstallationState state;
    const char* nameAfter;
    bool stagedKept;
};

class CloneEditRecovery : public CloneEditing, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(CloneEditRecovery, TheRecordFollowsTheInventory) {
    const auto& item = GetParam();
    start();
    // The inventory replies are queued inside the handler because the operation's ID is known only
    // once the request arrives. A case with none of the three flags queues nothing, which plays
    // the daemon that can no longer be reached.
    client->onEdit = [&](const protocol::EditCloneRequest&, Uuid operationID) -> HelperResult<protocol::EditCloneResponse> {
        if (item.doneByDaemon) client->inventoryReplies.push_back(listingWithEdit(operationID));
        if (item.listedWithoutEdit)
            for (int i = 0; i < 2; ++i) client->inventoryReplies.push_back(listingWithEdit(std::nullopt));
        if (item.stillRunning) client->inventoryReplies.push_back(listing({manifest()}, {operationID}));
        if (item.refusal) return unexpected(daemonFailure(*item.refusal));
        auto answer = matchingAnswer();
        // The rest of the answer still matches, so this one field decides that it is not accepted.
        answer.shortID = "ffffffffffffffff";
        return answer;
    };

    auto edited = finished(store->clones().editClone(clone.id, "Personal", customDraft(Qt::blue)));

    const auto operationID = client->operationIDs.at(0);
    EXPECT_EQ(bool(edited), item.succeeds);
    // The caller gets the daemon's original refusal, not whatever the inventory request afterwards
    // ran into.
    if (!item.succeeds && item.refusal) {
        EXPECT_EQ(failureCode(edited.error()), item.refusal);
    }
    EXPECT_EQ(published().installationState, item.state);
    EXPECT_EQ(published().name, item.nameAfter);
    EXPECT_EQ(saved().installationState, item.state);
    // A pending edit is present exactly while the record is updating; a record that settled either
    // way no longer carries one.
    EXPECT_EQ(bool(published().pendingEdit), item.state == CloneInstallationState::updating);
    EXPECT_EQ(fs::exists(stagedIcon(operationID)), item.stagedKept);
    // On success the staged picture has moved to the clone's own path: it is gone from staging, as
    // checked above, and exists here.
    if (item.succeeds) {
        EXPECT_TRUE(fs::exists(customIcon()));
    } else {
        EXPECT_TRUE(store->helper().helperErrorMessage());
    }
}

// Three outcomes are covered. An edit the inventory names is completed, even after a lost or
// mismatched answer. A clone listed without the edit returns to ready as "Work" and the staged
// picture is dropped. When the inventory is unavailable or shows the edit unfinished, the record
// stays updating and the staged picture is kept, since completion may still need it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloneEditRecovery,
    ::testing::Values(
        RecoveryCase{"unverified answer of a finished edit", std::nullopt, true, false, false, true,
                     CloneInstallationState::ready, "Personal", false},
        RecoveryCase{"lost answer of a finished edit", HelperErrorCode::internalFailure, true, false, false, true,
                     CloneInstallationState::ready, "Personal", false},
        RecoveryCase{"running clone", HelperErrorCode::cloneRunning, false, true, false, false,
                     CloneInstallationState::ready, "Work", false},
        RecoveryCase{"daemon unreachable afterwards", HelperErrorCode::internalFailure, false, false, false, false,
                     CloneInstallationState::updating, "Work", true},
        RecoveryCase{"edit still running in the daemon", HelperErrorCode::internalFailure, false, false, true, false,
                     CloneInstallationState::updating, "Work", true}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest does not accept spaces in parameter names, so "running clone" becomes
        // "running_clone". The cast matters because isalnum is undefined for negative char values.
        std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST_F(CloneEditing, TheFormerCustomPictureGoesOnlyAfterTheSaveThatStopsNamingIt) {
    startWithCustomIcon();
    client->onEdit = [&](const protocol::EditCloneRequest&, Uuid operationID) -> HelperResult<protocol::EditCloneResponse> {
        // The inventory confirms the edit, so the recovery also tries to complete it and the
        // failing save is the sole obstacle. Writes are stopped inside the handler because the
        // pending record has to be saved before the request.
        client->inventoryReplies.push_back(listingWithEdit(operationID));
        failWrites(true);  // the completion's save and the recovery's fail
        return matchingAnswer();
    };
    auto edited = finished(store->clones().editClone(clone.id, "Personal", badgeDraft()));
    ASSERT_FALSE(edited);
    EXPECT_EQ(std::get<StorePersistenceError>(edited.error()), StorePersistenceError::saveFailed);
    // The saved record still names this picture, so removing it now would leave a record pointing
    // at nothing after a restart.
    EXPECT_TRUE(fs::exists(customIcon()));
    ASSERT_TRUE(published().pendingEdit);
    EXPECT_EQ(published().customIconAssetName, CloneIconAssetRepository::assetFileName(clone.id));

    failWrites(false);
    // The pending edit kept in the record is all the completion needs: it can be run again later
    // without another request to the daemon.
    ASSERT_TRUE(store->clones().completeCloneEdit(clone.id, *published().pendingEdit));
    EXPECT_FALSE(fs::exists(customIcon()));
    EXPECT_FALSE(published().customIconAssetName);
    EXPECT_EQ(published().iconMode, CloneIconMode::badge);
}

TEST_F(CloneEditing, AKeptCustomPictureIsReplacedInPlaceAndACompletionRunTwiceUsesIt) {
    startWithCustomIcon();
    client->onEdit = [&](const protocol::EditCloneRequest&, Uuid) {
        return HelperResult<protocol::EditCloneResponse>(matchingAnswer());
    };
    auto edited = finished(store->clones().editClone(clone.id, "Personal", customDraft(Qt::blue)));
    ASSERT_TRUE(edited);
    ASSERT_TRUE(fs::exists(customIcon()));
    // Read back from disk: the file started out red, so a blue pixel shows that its content was
    // replaced under the unchanged name.
    QImage written(QString::fromStdString(customIcon().string()));
    EXPECT_EQ(written.pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_EQ(edited->customIconAssetName, CloneIconAssetRepository::assetFileName(clone.id));

    // Again, with the staged picture already moved: the promoted one is used and kept.
    PendingCloneEdit again{Uuid::random(), "Work", "Personal", CloneIconMode::custom, CloneIconMode::custom,
                           ".pending/" + CloneIconAssetRepository::assetFileName(Uuid::random()), std::nullopt,
                           std::nullopt, CloneIconAssetRepository::assetFileName(clone.id)};
    // The staged name in this edit is random, so no such file exists. The former picture and the
    // promoted one share a name here, so a completion that removed the former without regard to
    // this would delete the picture in use.
    ASSERT_TRUE(store->clones().completeCloneEdit(clone.id, again));
    EXPECT_TRUE(fs::exists(customIcon()));
    EXPECT_EQ(published().customIconAssetName, CloneIconAssetRepository::assetFileName(clone.id));
}

TEST_F(CloneEditing, TheResultIsTheEditedCloneWhereverTheListMovedIt) {
    auto other = cloneRecord(sample, "Other");
    // Given its own identifiers so that the two clones cannot be confused by anything but their
    // position in the list.
    other.shortID = "ffeeddccbbaa0011";
    other.bundleIdentifier = "com.ostry.velma.clone." + other.shortID;
    start();
    client->onEdit = [&](const protocol::EditCloneRequest&, Uuid) {
        // Another window's work put a clone before this one meanwhile.
        auto state = savedState();
        // The edited clone moves from index 0 to index 1 while the request runs. A position
        // remembered from before would now return "Other". The state was read from disk
        // mid-request, so it carries the pending edit along through the reload.
        state.clones.insert(state.clones.begin(), other);
        writeState(state);
        store->loadPersistentState();
        return HelperResult<protocol::EditCloneResponse>(matchingAnswer());
    };
    auto edited = finished(store->clones().editClone(clone.id, "Personal", badgeDraft()));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->id, clone.id);
    EXPECT_EQ(edited->name, "Personal");
    EXPECT_EQ(store->clones().clones().front().name, "Other");
}

TEST_F(CloneEditing, ProgressIsShownOnlyForTheEditInFlightAndTakenDownWhenItEnds) {
    start();
    protocol::HelperProgressUpdate own{{}, protocol::HelperProgressStage::signing, 0.5};
    protocol::HelperProgressUpdate foreign{Uuid::random(), protocol::HelperProgressStage::copying, 0.9};
    // The foreign update arrives last and with the higher fraction. If updates were not matched by
    // operation ID, copying at 0.9 would replace signing at 0.5 in what is captured below.
    client->progress = {own, foreign};
    std::optional<protocol::HelperProgressUpdate> shown;
    client->whileRunning = [&](const Uuid&) { shown = store->clones().cloneProgress(); };
    client->onEdit = [&](const protocol::EditCloneRequest&, Uuid) {
        // A last update still queued when the answer comes.
        store->clones().handleCloneProgress({client->operationIDs.back(), protocol::HelperProgressStage::finished, 1.0});
        return HelperResult<protocol::EditCloneResponse>(matchingAnswer());
    };
    ASSERT_TRUE(finished(store->clones().editClone(clone.id, "Personal", badgeDraft())));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->operationID, client->operationIDs.at(0));
    EXPECT_EQ(shown->stage, protocol::HelperProgressStage::signing);
    // The queue is emptied before looking, so an update delivered late would show up here if it
    // could bring the progress back.
    drainEvents();
    EXPECT_FALSE(store->clones().cloneProgress());
}

TEST_F(CloneEditing, QuittingTheCloneComesFirstAndItsFailureStopsTheEdit) {
    start();
    client->onEdit = [&](const protocol::EditCloneRequest&, Uuid) {
        return HelperResult<protocol::EditCloneResponse>(matchingAnswer());
    };
    // The edit itself is scripted to succeed, so the refusal can only come from quitting the
    // clone.
    client->terminateReply = unexpected(daemonFailure(HelperErrorCode::internalFailure));
    auto refused = finished(store->clones().terminateCloneForEdit(clone.id, "Personal", badgeDraft()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(failureCode(refused.error()), HelperErrorCode::internalFailure);
    EXPECT_EQ(client->calls, std::vector<std::string>{"terminateClone"});
    EXPECT_TRUE(store->helper().helperErrorMessage());

    client->terminateReply = protocol::TerminateCloneResponse{};
    auto edited = finished(store->clones().terminateCloneForEdit(clone.id, "Personal", badgeDraft()));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->name, "Personal");
    // The log runs across both attempts: one termination from the refused one, then termination
    // followed by the edit.
    EXPECT_EQ(client->calls, (std::vector<std::string>{"terminateClone", "terminateClone", "editClone"}));
}

}  // namespace
}  // namespace velmar::app::testing
