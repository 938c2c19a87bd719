/*
 * Carries one edit of a clone from the user's draft to a settled record. The steps before the
 * daemon's call run without suspending and end the run at the first failure; only the last of them
 * saves anything to the clone's record. One operation ID ties together the staged picture, the
 * pending edit in the record and the daemon's call, so that an inventory can later tell whether
 * this edit took place. A failed or unsettled answer goes to the store's recovery, which decides
 * between completing the edit, reverting it and leaving it pending.
 */
#include "app/store/CloneEditRun.h"

#include <QString>
#include <algorithm>

#include "app/model/CloneIconRenderer.h"
#include "app/catalog/ApplicationIcons.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;

// Passed to the renderer for badged icons only; a custom picture keeps the size it came with.
constexpr int renderedIconSide = 512;

}  // namespace

// The run holds its own share of the client, so a call in progress does not depend on the store
// for it. alive_ watches the same object that store_ refers to.
CloneEditRun::CloneEditRun(CloneStore& store, Uuid cloneID, std::string displayName, CloneIconDraft iconDraft)
    : store_(store), alive_(&store), cloneID_(cloneID), displayName_(std::move(displayName)),
      iconDraft_(std::move(iconDraft)), operationID_(Uuid::random()), client_(store.services_.helperClient) {}

QCoro::Task<CloneOperationResult<CloneProfile>> CloneEditRun::run() {
    VELMAR_CO_TRY_STATUS(checkEditable());
    VELMAR_CO_TRY_STATUS(makeIcon());
    VELMAR_CO_TRY_STATUS(stageCustomIcon());
    // Comes after staging because the saved record names the staged file, which must exist by
    // then.
    VELMAR_CO_TRY_STATUS(markEditing());

    auto editing = requestEdit();
    auto answer = co_await std::move(editing);
    // The store may have been destroyed during the wait, which leaves store_ dangling; nothing may
    // go through it before this check.
    if (!alive_) co_return unexpected(storeClosed());
    // Closes the progress that requestEdit opened, whether the answer is a success or a failure.
    store_.endOperationProgress(operationID_);
    if (auto failed = takeIn(answer)) {
        auto recovering = store_.recoverFailedEdit(cloneID_, operationID_, *preEdit_, *pending_, std::move(*failed));
        co_return co_await std::move(recovering);
    }
    store_.setToast(std::nullopt);
    // Read anew from the store: preEdit_ still holds the old name and icon.
    co_return store_.requireClone(cloneID_);
}

Expected<void, CloneOperationError> CloneEditRun::checkEditable() {
    const auto& clones = store_.clones_;
    auto found = std::ranges::find(clones, cloneID_, &CloneProfile::id);
    // Past this point client_ is not null, which requestEdit relies on.
    if (found == clones.end() || !client_) return unexpected(CloneOperationError(HelperConnectionError::notInstalled));
    // A copy, since markEditing replaces the list; recovery puts this record back when it reverts.
    preEdit_ = *found;
    // Also refuses a second edit while one is pending, as markEditing leaves the record in the
    // updating state.
    if (preEdit_->installationState != CloneInstallationState::ready)
        return unexpected(
            CloneOperationError(store_.storeFailure(HelperErrorCode::invalidRequest, "helper.error.invalid_request"_key)));
    // Only the ends are trimmed: "  My Mail " becomes "My Mail", while "   " becomes empty and is
    // refused.
    targetName_ = QString::fromStdString(displayName_).trimmed().toStdString();
    if (targetName_.empty()) return unexpected(CloneOperationError(CloneDraftError::incomplete));
    const auto& applications = store_.registeredApplications();
    if (std::ranges::find(applications, preEdit_->sourceApplicationID, &ApplicationDescriptor::id) ==
        applications.end())
        return unexpected(CloneOperationError(CloneDraftError::sourceApplicationNotFound));
    return {};
}

// A custom picture as the user gave it; otherwise the source application's icon, badged.
Expected<void, CloneOperationError> CloneEditRun::makeIcon() {
    if (iconDraft_.mode == CloneIconMode::custom) {
        // Refused even if the clone already has a custom picture: the draft has to bring the bytes
        // itself.
        if (!iconDraft_.customIconPNGData)
            return unexpected(CloneOperationError(CloneIconRenderingError::invalidCustomIcon));
        iconData_ = *iconDraft_.customIconPNGData;
        return {};
    }
    const Uuid& sourceID = preEdit_->sourceApplicationID;
    // Resolved even when the icon is cached, so an application that cannot be resolved ends the
    // edit in either case.
    auto resolution = VELMAR_TRY(store_.registrations().resolveSourceApplication(sourceID));
    QImage icon;
    if (auto cached = store_.registrations().applicationIcons().find(sourceID); cached != store_.registrations().applicationIcons().end())
        icon = cached->second;
    else if (!store_.services_.applicationAccessService)
        return unexpected(CloneOperationError(
            store_.storeFailure(HelperErrorCode::sourceUnavailable, "helper.error.source_unavailable"_key)));
    else
        icon = applicationIconImage(resolution.url);
    iconData_ = VELMAR_TRY(CloneIconRenderer::renderBadgedIcon(icon, iconDraft_, renderedIconSide));
    return {};
}

// For other icon modes stagedName_ stays empty, and the pending edit then names no picture.
Expected<void, CloneOperationError> CloneEditRun::stageCustomIcon() {
    if (iconDraft_.mode != CloneIconMode::custom) return {};
    const CloneIconAssetRepository icons{store_.cloneIconsFolder()};
    stagedName_ = VELMAR_TRY(icons.stagePendingAsset(iconData_, operationID_));
    return {};
}

Expected<void, CloneOperationError> CloneEditRun::markEditing() {
    const CloneProfile& preEdit = *preEdit_;
    // Holds both the former and the target values, enough to complete the edit without this run.
    // The target badge is kept in badge mode only.
    pending_ = PendingCloneEdit{operationID_,
                                preEdit.name,
                                targetName_,
                                preEdit.iconMode,
                                iconDraft_.mode,
                                stagedName_,
                                preEdit.badge,
                                iconDraft_.mode == CloneIconMode::badge ? iconDraft_.badge : std::nullopt,
                                preEdit.customIconAssetName};
    auto clones = store_.clones_;
    // Found for certain: checkEditable saw the clone, and the run has not suspended since.
    auto& updating = *std::ranges::find(clones, cloneID_, &CloneProfile::id);
    updating.installationState = CloneInstallationState::updating;
    updating.pendingEdit = pending_;
    if (!store_.commitClones(std::move(clones))) {
        // No saved record names the staged picture, so nothing else would lead to it.
        if (stagedName_) (void)CloneIconAssetRepository{store_.cloneIconsFolder()}.removeAssetIfPresent(*stagedName_);
        return unexpected(CloneOperationError(StorePersistenceError::saveFailed));
    }
    // Held through recovery as well, so the inventory reconciliation, which asks whether an
    // operation is awaited, can see that this one still is.
    awaited_ = store_.awaitOperation(operationID_);
    return {};
}

QCoro::Task<HelperResult<protocol::EditCloneResponse>> CloneEditRun::requestEdit() {
    const CloneProfile& preEdit = *preEdit_;
    protocol::EditCloneRequest request{preEdit.id, preEdit.shortID, preEdit.bundleIdentifier, targetName_, iconData_};
    auto editing = client_->call<HelperOperation::editClone>(std::move(request), {operationID_, store_.beginOperationProgress(operationID_)});
    co_return co_await std::move(editing);
}

// Returns nothing once the edit is settled. A failed save in completeCloneEdit counts as a failure
// too, so recovery may try the completion a second time with the same pending edit.
std::optional<CloneOperationError> CloneEditRun::takeIn(const HelperResult<protocol::EditCloneResponse>& answer) {
    if (!answer) return CloneOperationError(answer.error());
    const CloneProfile& preEdit = *preEdit_;
    if (answer->cloneID != preEdit.id || answer->shortID != preEdit.shortID ||
        answer->bundleIdentifier != preEdit.bundleIdentifier)
        return CloneOperationError(
            store_.storeFailure(HelperErrorCode::verificationFailed, "helper.error.application_unsupported"_key));
    // The daemon rebuilt the clone's launcher with the current protection.
    store_.removeUnprotectedCloneID(cloneID_);
    if (auto completed = store_.completeCloneEdit(cloneID_, *pending_); !completed)
        return std::move(completed).error();
    return std::nullopt;
}

}  // namespace velmar::app
