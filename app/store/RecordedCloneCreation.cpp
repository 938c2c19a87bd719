/*
 * Carries one clone creation through as a chain of steps, where a failing step ends the run with
 * its error and a flag telling whether the daemon may hold a clone. The steps hand data on through
 * members, so their order is fixed: the source path and icon data go into the creation request,
 * and the checked answer turns the saved record into `ready_`, which the last steps complete, save
 * and publish. The diagnostics stage moves along with the steps, so after a failure it names the
 * work that stopped.
 */
#include "app/store/RecordedCloneCreation.h"

#include <QPointer>
#include <algorithm>

#include "app/model/CloneIconAssetRepository.h"
#include "app/model/CloneIconRenderer.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "app/store/WorkspaceEntryFactory.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;
using protocol::HelperFailure;

constexpr int clonedIconSide = 512;

// A failed creation request leaves no clone behind unless the daemon says it may have (a
// rollback or internal failure) or the answer never came.
bool mayHoldClone(const HelperClientError& error) {
    // An error that is not a HelperFailure counts as a missing answer and gives true. A
    // HelperFailure with the code `cancelled` gives false.
    const auto* failure = std::get_if<HelperFailure>(&error);
    return !failure || failure->code == HelperErrorCode::rollbackFailed ||
           failure->code == HelperErrorCode::internalFailure;
}

// For failures before the creation request. The flag is set by hand because `mayHoldClone` would
// give true for a failed icon drawing, whose error is a plain Error and not a HelperFailure.
Unexpected<CloneCreationAttemptFailure> keepsNoClone(CloneCreationError error) {
    return unexpected(CloneCreationAttemptFailure{std::move(error), false});
}
// For failures after the daemon has reported the clone as made.
Unexpected<CloneCreationAttemptFailure> mayHoldOne(CloneCreationError error) {
    return unexpected(CloneCreationAttemptFailure{std::move(error), true});
}

}  // namespace

// The client is shared and held from here on, so the preflight, the request and a later deletion
// all go through the same one.
RecordedCloneCreation::RecordedCloneCreation(CloneStore& store, CloneDraft draft, ApplicationDescriptor source,
                                             CloneProfile record, std::shared_ptr<CloneCreationDiagnostics> diagnostics,
                                             CancellationToken cancellation)
    : store_(store), draft_(std::move(draft)), source_(std::move(source)), record_(std::move(record)),
      diagnostics_(std::move(diagnostics)), cancellation_(std::move(cancellation)),
      client_(store.services_.helperClient) {}

QCoro::Task<Expected<CloneProfile, CloneCreationAttemptFailure>> RecordedCloneCreation::run() {
    VELMAR_CO_TRY_STATUS(resolveSource());
    VELMAR_CO_TRY_STATUS(drawIcon());
    auto checking = preflight();
    VELMAR_CO_TRY_STATUS(co_await std::move(checking));
    auto requesting = requestCreation();
    VELMAR_CO_TRY(const auto created, co_await std::move(requesting));
    VELMAR_CO_TRY_STATUS(checkAnswer(created));
    VELMAR_CO_TRY_STATUS(storeCustomIcon());
    auto saving = save();
    VELMAR_CO_TRY_STATUS(co_await std::move(saving));
    // Reached only when each step before it succeeded; after a failure the progress and the toast
    // are left as they are for the caller.
    store_.setCloneProgress(std::nullopt);
    store_.siblings_.setHighlightedCloneID(ready_.id);
    store_.setToast(std::nullopt);
    co_return ready_;
}

Expected<void, CloneCreationAttemptFailure> RecordedCloneCreation::resolveSource() {
    diagnostics_->stage = "source-resolution";
    auto resolution = store_.registrations().resolveSourceApplication(source_.id);
    if (!resolution) return keepsNoClone(HelperClientError(resolution.error()));
    // The preflight and the creation request both send this path, so it has to be set before
    // either.
    sourcePath_ = resolution->url.string();
    return {};
}

// A custom picture as given; the source application's icon, badged, when it has one.
Expected<void, CloneCreationAttemptFailure> RecordedCloneCreation::drawIcon() {
    diagnostics_->stage = "icon-rendering";
    if (draft_.iconDraft.mode == CloneIconMode::custom) {
        // A custom draft without a picture leaves this empty, and the request then goes out
        // without icon data.
        iconData_ = draft_.iconDraft.customIconPNGData;
        return {};
    }
    auto icon = store_.registrations().applicationIcons().find(source_.id);
    // A source with no icon, or a null one, does not fail the creation: `iconData_` stays empty
    // and the run goes on.
    if (icon == store_.registrations().applicationIcons().end() || icon->second.isNull()) return {};
    auto rendered = CloneIconRenderer::renderBadgedIcon(icon->second, draft_.iconDraft, clonedIconSide);
    if (!rendered) return keepsNoClone(HelperClientError(Error{"the clone's icon could not be drawn"}));
    iconData_ = std::move(rendered).value();
    return {};
}

QCoro::Task<Expected<void, CloneCreationAttemptFailure>> RecordedCloneCreation::preflight() {
    diagnostics_->stage = "preflight";
    auto checking = client_->call<HelperOperation::preflightClone>({sourcePath_, source_.bundleIdentifier});
    auto checked = co_await std::move(checking);
    if (!checked) co_return keepsNoClone(checked.error());
    // The version found here goes to the diagnostics only; the ready clone keeps the version of
    // its record.
    diagnostics_->context.sourceVersion = checked->version;
    co_return Expected<void, CloneCreationAttemptFailure>{};
}

QCoro::Task<Expected<protocol::CreateCloneResponse, CloneCreationAttemptFailure>>
RecordedCloneCreation::requestCreation() {
    diagnostics_->stage = "helper-request";
    // Cancelled before the request left: nothing was asked of the daemon.
    if (cancellation_.isCancelled())
        co_return keepsNoClone(HelperClientError(HelperFailure{
            HelperErrorCode::cancelled, store_.localizedText("helper.error.cancelled"_key), std::nullopt, std::nullopt}));
    protocol::CreateCloneRequest request{record_.id,   record_.shortID, sourcePath_, source_.bundleIdentifier,
                                         record_.name, iconData_};
    // Captures the snapshot, a guarded store pointer and the id, but not `this`, so an update that
    // comes late does not reach into this object. The QPointer turns null once the store is
    // destroyed.
    auto progress = [snapshot = diagnostics_->progress, store = QPointer<CloneStore>(&store_),
                     id = record_.id](const protocol::HelperProgressUpdate& update) {
        CloneStore::handleCloneCreationProgress(update, snapshot, store, id);
    };
    // The token travels with the call, so a cancellation can still come after the check above. The
    // resulting error is then judged by `mayHoldClone` like any other.
    auto creating = client_->call<HelperOperation::createClone>(std::move(request), {.progress = std::move(progress), .cancellation = cancellation_});
    auto created = co_await std::move(creating);
    if (!created) co_return unexpected(Failure{created.error(), mayHoldClone(created.error())});
    co_return std::move(created).value();
}

Expected<void, CloneCreationAttemptFailure> RecordedCloneCreation::checkAnswer(
    const protocol::CreateCloneResponse& created) {
    diagnostics_->stage = "verifying";
    // The daemon answered with success, so a mismatch in any of the three identifiers still means
    // that it may hold something.
    if (created.cloneID != record_.id || created.shortID != record_.shortID ||
        created.bundleIdentifier != record_.bundleIdentifier)
        return mayHoldOne(HelperClientError(HelperFailure{HelperErrorCode::verificationFailed,
                                                          store_.localizedText("helper.error.application_unsupported"_key),
                                                          std::nullopt, std::nullopt}));
    // Filled only after the answer has passed, from the record plus the ready state and the path
    // the daemon gave.
    ready_ = record_;
    ready_.installationState = CloneInstallationState::ready;
    ready_.applicationPath = created.applicationPath;
    return {};
}

Expected<void, CloneCreationAttemptFailure> RecordedCloneCreation::storeCustomIcon() {
    // Set before the early return, because `save` sets no stage of its own and runs under this
    // one.
    diagnostics_->stage = "saving";
    const auto& iconDraft = draft_.iconDraft;
    if (iconDraft.mode != CloneIconMode::custom || !iconDraft.customIconPNGData) return {};
    const CloneIconAssetRepository icons{CloneStore::cloneIconsDirectory()};
    auto staged = icons.stagePendingAsset(*iconDraft.customIconPNGData, record_.id);
    // A staging error is passed on as the promotion's result, so one check below covers both
    // steps.
    auto promoted = staged ? icons.promotePendingAsset(*staged, record_.id)
                           : Expected<std::string, CloneIconAssetError>(unexpected(staged.error()));
    if (!promoted) return mayHoldOne(HelperClientError(Error{"the clone's icon could not be stored"}));
    // `save` writes this name with the clone, and uses it to remove the picture again when the
    // commit fails.
    ready_.customIconAssetName = *promoted;
    return {};
}

QCoro::Task<Expected<void, CloneCreationAttemptFailure>> RecordedCloneCreation::save() {
    // Found by identifier: other work may have changed both lists while the daemon worked. A
    // record taken out meanwhile is added back, since the daemon made the clone.
    auto clones = store_.clones_;
    if (auto kept = std::ranges::find(clones, record_.id, &CloneProfile::id); kept != clones.end())
        *kept = ready_;
    else
        clones.push_back(ready_);
    auto workspaces = store_.siblings_.workspaceStore().workspaces();
    std::optional<std::size_t> entryRow;
    if (draft_.workspaceID) {
        // A workspace deleted in the meantime is no failure: the clone is saved without an entry
        // and `entryRow` stays empty. An entry added to the third workspace gives row 2.
        if (auto target = WorkspaceStore::findWorkspace(workspaces, *draft_.workspaceID); target != workspaces.end()) {
            target->entries.push_back(makeCloneEntry(ready_, &source_));
            entryRow = std::size_t(target - workspaces.begin());
        }
    }
    // The edits so far were made on copies, and publishing waits for this commit, so a failed save
    // publishes neither list.
    if (!store_.commit({workspaces, store_.registeredApplications(), clones, store_.siblings_.websiteCloneProfiles()})) {
        auto deleting = client_->call<HelperOperation::deleteClone>(
            {ready_.id, ready_.shortID, ready_.bundleIdentifier, protocol::CloneDeletionMode::cleanKnownData});
        auto deleted = co_await std::move(deleting);
        protocol::FailureDiagnostic persistence{.code = "persistence-failed"};
        // The deletion's outcome goes to the diagnostics only; the caller gets the same error and
        // raised flag either way.
        persistence.rollback = deleted ? "succeeded" : "failed";
        diagnostics_->context.failure = std::move(persistence);
        if (ready_.customIconAssetName)
            (void)CloneIconAssetRepository{CloneStore::cloneIconsDirectory()}.removeAssetIfPresent(
                *ready_.customIconAssetName);
        co_return mayHoldOne(StorePersistenceError::saveFailed);
    }
    // Both lists are moved away from here on, which is possible only because the commit has
    // finished reading them.
    store_.publishClones(std::move(clones));
    if (entryRow)
        store_.siblings_.workspaceStore().publishAppendedEntries(std::move(workspaces), *entryRow);
    else
        store_.siblings_.workspaceStore().publishWorkspaces(std::move(workspaces));
    co_return Expected<void, CloneCreationAttemptFailure>{};
}

}  // namespace velmar::app
