/*
 * Carries one clone upgrade from the first check to a settled result. The checks fill the
 * snapshot, offer, source, path and icon; the record is then committed as updating, the helper is
 * asked to do the work, and its answer is verified and applied. The order is fixed, since later
 * steps read the optional members without checking them. A failure after the commit goes to the
 * store's recovery together with the snapshot and the pending entry.
 */
#include "app/store/CloneContentUpgradeRun.h"

#include <algorithm>

#include "app/store/CloneRebuildChecks.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;

}  // namespace

// The operation ID made here ties together the pending entry, the progress, the request and the
// check of the answer.
CloneContentUpgradeRun::CloneContentUpgradeRun(CloneStore& store, Uuid cloneID)
    : store_(store), alive_(&store), cloneID_(cloneID), operationID_(Uuid::random()),
      client_(store.services_.helperClient) {}

QCoro::Task<CloneOperationResult<CloneProfile>> CloneContentUpgradeRun::run() {
    // The checks read the registered applications, so their resolutions are refreshed first.
    store_.registrations().refreshApplicationResolutions(cloneID_);
    // A failure in either of these two steps is returned directly, because no record has been
    // committed as updating yet.
    VELMAR_CO_TRY_STATUS(checkUpgradable());
    VELMAR_CO_TRY_STATUS(markUpdating());

    auto requesting = requestUpgrade();
    auto answer = co_await std::move(requesting);
    // The store reference may dangle after the await, so this check has to come before any use of
    // it.
    if (!alive_) co_return unexpected(storeClosed());
    store_.endOperationProgress(operationID_);
    auto failed = takeIn(answer);
    if (!failed) {
        // Read back from the store because the snapshot still holds the clone as it was before the
        // upgrade. A clone that is gone by now sends its error into recovery.
        auto upgraded = store_.requireClone(cloneID_);
        if (upgraded) {
            store_.setToast(Toast::done(
                store_.localizedText("clone.upgrade.success"_key, {upgraded->name, upgrade_->targetVersion})));
            co_return upgraded;
        }
        failed = std::move(upgraded).error();
    }
    auto recovering = store_.recoverFailedUpgrade(cloneID_, *snapshot_, *pending_, std::move(*failed));
    co_return co_await std::move(recovering);
}

Expected<void, CloneOperationError> CloneContentUpgradeRun::checkUpgradable() {
    auto invalid = [this] {
        return unexpected(
            CloneOperationError(store_.storeFailure(HelperErrorCode::invalidRequest, "helper.error.invalid_request"_key)));
    };
    const auto& clones = store_.clones_;
    auto found = std::ranges::find(clones, cloneID_, &CloneProfile::id);
    if (found == clones.end()) return invalid();
    upgrade_ = store_.availableContentUpgrade(cloneID_);
    if (!upgrade_) return invalid();
    source_ = matchedCloneSource(store_.registeredApplications(), *found);
    if (!source_ || !client_) return invalid();
    VELMAR_TRY(store_.siblings_.helperReadiness().requireReadyHelper());

    // Copied before the record is marked, so the request and the recovery work from the clone in
    // its ready state.
    snapshot_ = *found;
    if (!snapshot_->applicationPath)
        return unexpected(CloneOperationError(
            store_.storeFailure(HelperErrorCode::sourceUnavailable, "helper.error.source_unavailable"_key)));
    auto resolution = VELMAR_TRY(store_.registrations().resolveSourceApplication(source_->id));
    sourcePath_ = resolution.url.string();
    iconData_ = VELMAR_TRY(store_.iconPNGDataForRequest(*snapshot_, *source_));
    return {};
}

Expected<void, CloneOperationError> CloneContentUpgradeRun::markUpdating() {
    pending_ = PendingCloneContentUpgrade{operationID_, snapshot_->version, upgrade_->targetVersion};
    auto clones = store_.clones_;
    // Dereferenced without a check: checkUpgradable has found this clone, and nothing is awaited
    // between the two steps.
    auto& upgrading = *std::ranges::find(clones, cloneID_, &CloneProfile::id);
    upgrading.installationState = CloneInstallationState::updating;
    upgrading.pendingContentUpgrade = pending_;
    if (!store_.commitClones(std::move(clones)))
        return unexpected(CloneOperationError(StorePersistenceError::saveFailed));
    // Registered after the commit, so a failed save leaves no awaited operation behind.
    awaited_ = store_.awaitOperation(operationID_);
    return {};
}

QCoro::Task<HelperResult<protocol::UpgradeCloneContentResponse>> CloneContentUpgradeRun::requestUpgrade() {
    const CloneProfile& snapshot = *snapshot_;
    protocol::UpgradeCloneContentRequest request{snapshot.id,
                                                 snapshot.shortID,
                                                 snapshot.bundleIdentifier,
                                                 sourcePath_,
                                                 source_->bundleIdentifier,
                                                 upgrade_->targetVersion,
                                                 snapshot.name,
                                                 iconData_};
    // Progress begins under the run's operation ID, and run() ends it under the same ID once the
    // answer is in.
    auto upgrading = client_->call<HelperOperation::upgradeCloneContent>(
        std::move(request), {operationID_, store_.beginOperationProgress(operationID_)});
    co_return co_await std::move(upgrading);
}

std::optional<CloneOperationError> CloneContentUpgradeRun::takeIn(
    const HelperResult<protocol::UpgradeCloneContentResponse>& answer) {
    if (!answer) return CloneOperationError(answer.error());
    // A successful answer can still be refused: with 2.1 as the target, a source version of 2.0 is
    // a verification failure, and the stored clone is left for recovery.
    if (!rebuildAnswerMatches(*answer, operationID_, *snapshot_) || answer->sourceVersion != upgrade_->targetVersion)
        return CloneOperationError(
            store_.storeFailure(HelperErrorCode::verificationFailed, "helper.error.application_unsupported"_key));
    // The result is applied after the answer has passed the checks; an error from applying it is
    // reported like a failed request.
    if (auto applied = store_.applyContentUpgradeResult(cloneID_, *pending_); !applied) return std::move(applied).error();
    return std::nullopt;
}

}  // namespace velmar::app
