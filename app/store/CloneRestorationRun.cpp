/*
 * Rebuilds an unavailable clone through the daemon while keeping its saved record in step with the
 * work. run() drives the steps, which hand data on through members: findClone fills snapshot_,
 * makeRequest turns it into request_, requestRestoration gives that away, and takeIn holds the
 * answer against snapshot_. One operationID_ ties the saved pending record, the daemon's request,
 * its progress and its answer together. The store may be destroyed during a wait, so alive_ is
 * tested after each daemon answer before store_ is touched again.
 */
#include "app/store/CloneRestorationRun.h"

#include <algorithm>

#include "app/model/ApplicationRegistry.h"
#include "app/store/CloneRebuildChecks.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/Capabilities.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using protocol::HelperCapability;
using protocol::HelperErrorCode;
using protocol::HelperOperation;

constexpr std::int64_t restorationProtocolVersion = 4;
constexpr char whatsAppBundleIdentifier[] = "net.whatsapp.whatsapp";
constexpr char whatsAppWebAddress[] = "https://web.whatsapp.com/";

// An absent list counts as one that lacks the item, so a daemon that does not report its
// operations or capabilities is treated as not having them.
template <class Item>
bool lists(const std::optional<std::vector<Item>>& list, Item item) {
    return list && std::ranges::find(*list, item) != list->end();
}

// All three conditions must hold: version 3 is refused whatever it lists, and version 5 is refused
// too when it does not list the transactional capability.
bool canRestore(const protocol::HelperStatusResponse& status) {
    return status.protocolVersion >= restorationProtocolVersion &&
           lists(status.supportedOperations, HelperOperation::restoreClone) &&
           lists(status.capabilities, HelperCapability::transactionalCloneRestoration);
}

}  // namespace

CloneRestorationRun::CloneRestorationRun(CloneStore& store, Uuid cloneID)
    : store_(store), alive_(&store), cloneID_(cloneID), operationID_(Uuid::random()),
      client_(store.services_.helperClient) {}

QCoro::Task<CloneOperationResult<CloneProfile>> CloneRestorationRun::run() {
    if (auto ready = store_.siblings_.helperReadiness().requireReadyHelper(); !ready)
        co_return unexpected(CloneOperationError(ready.error()));
    if (!client_) co_return unexpected(CloneOperationError(HelperConnectionError::notInstalled));
    auto checking = checkDaemon();
    VELMAR_CO_TRY_STATUS(co_await std::move(checking));
    VELMAR_CO_TRY(const bool restorable, findClone());
    // A clone that is ready, perhaps only since checkDaemon's reconciliation, is a success: its
    // record is returned and no restoration is requested.
    if (!restorable) co_return store_.requireClone(cloneID_);
    // The request is built before the record is marked, so a missing source or icon ends the run
    // with the record as it was.
    VELMAR_CO_TRY_STATUS(makeRequest());
    VELMAR_CO_TRY_STATUS(markRestoring());

    auto requesting = requestRestoration();
    auto answer = co_await std::move(requesting);
    // store_ is a plain reference and would dangle here if the store went away during the wait;
    // alive_ is what can be asked.
    if (!alive_) co_return unexpected(storeClosed());
    // Progress ends for a success and a failure alike, before the answer is judged.
    store_.endOperationProgress(operationID_);
    if (auto failed = takeIn(answer)) {
        // The reconciliation of the recovery settles this restoration's record itself.
        awaited_.reset();
        auto recovering = store_.recoverFailedRestoration(cloneID_, operationID_, std::move(*failed));
        co_return co_await std::move(recovering);
    }
    store_.setToast(Toast::done(store_.localizedText("clone.restore.success"_key)));
    // The record is read from the store again, since takeIn has replaced the one that snapshot_
    // was copied from.
    co_return store_.requireClone(cloneID_);
}

QCoro::Task<Expected<void, CloneOperationError>> CloneRestorationRun::checkDaemon() {
    auto asking = client_->call<HelperOperation::status>({});
    auto status = co_await std::move(asking);
    if (!alive_) co_return unexpected(storeClosed());
    if (!status) co_return unexpected(CloneOperationError(status.error()));
    // Tested before the inventory is asked for, so an outdated daemon gets no further request. The
    // same failure goes to the readiness state and to the caller.
    if (!canRestore(*status)) {
        auto outdated =
            store_.storeFailure(HelperErrorCode::helperVersionIncompatible, "helper.error.update_required"_key);
        store_.siblings_.helperReadiness().applyHelperError(outdated, true);
        co_return unexpected(CloneOperationError(outdated));
    }
    auto listing = client_->call<HelperOperation::inventory>(protocol::InventoryRequest{});
    auto inventory = co_await std::move(listing);
    if (!alive_) co_return unexpected(storeClosed());
    if (!inventory) co_return unexpected(CloneOperationError(inventory.error()));
    // Reconciliation may change the clone's state, which is why findClone looks at the list only
    // after this.
    VELMAR_CO_TRY_STATUS(store_.reconcileInventory(*inventory));
    co_return Expected<void, CloneOperationError>{};
}

// Three outcomes: an unknown clone, or one neither ready nor unavailable (one already updating,
// say), is an invalid request; a ready one gives false; an unavailable one is copied to snapshot_
// and gives true.
Expected<bool, CloneOperationError> CloneRestorationRun::findClone() {
    const auto& clones = store_.clones_;
    auto found = std::ranges::find(clones, cloneID_, &CloneProfile::id);
    auto invalid = [this] {
        return CloneOperationError(store_.storeFailure(HelperErrorCode::invalidRequest, "helper.error.invalid_request"_key));
    };
    if (found == clones.end()) return unexpected(invalid());
    if (found->installationState == CloneInstallationState::ready) return false;
    if (found->installationState != CloneInstallationState::unavailable) return unexpected(invalid());
    // A copy, because the store's list can be replaced while the daemon works and takeIn still
    // needs the clone as it was before markRestoring.
    snapshot_ = *found;
    return true;
}

// Needs snapshot_, so findClone must have returned true first. It saves nothing; request_ is set
// only once each check has passed.
Expected<void, CloneOperationError> CloneRestorationRun::makeRequest() {
    const CloneProfile& snapshot = *snapshot_;
    auto sourceMissing = [this] {
        return CloneOperationError(
            store_.storeFailure(HelperErrorCode::sourceUnavailable, "clone.upgrade.source_missing"_key));
    };
    const auto& applications = store_.registeredApplications();
    auto source = std::ranges::find(applications, snapshot.sourceApplicationID, &ApplicationDescriptor::id);
    // A matching registration id is not enough: the bundle identifier recorded on the clone must
    // also equal the registration's, so that the clone is not rebuilt from another application.
    // The recorded path is required because takeIn writes it back.
    if (source == applications.end() || !snapshot.sourceApplicationBundleIdentifier ||
        snapshot.sourceApplicationBundleIdentifier->empty() ||
        *snapshot.sourceApplicationBundleIdentifier != source->bundleIdentifier || !snapshot.applicationPath ||
        snapshot.applicationPath->empty())
        return unexpected(sourceMissing());
    const ApplicationDescriptor application = *source;
    // Case is ignored here, so "NET.WhatsApp.WhatsApp" is turned away too, with the website
    // recommended instead of a rebuild.
    if (equalIgnoringCase(application.bundleIdentifier, whatsAppBundleIdentifier))
        return unexpected(CloneOperationError(
            ApplicationCloneCompatibilityError{WebsiteCloneRecommendation{"WhatsApp", whatsAppWebAddress}}));
    auto resolution = store_.registrations().resolveSourceApplication(application.id);
    if (!resolution) return unexpected(sourceMissing());
    auto icon = VELMAR_TRY(store_.iconPNGDataForRequest(snapshot, application));
    request_ = protocol::RestoreCloneRequest{snapshot.id,
                                             snapshot.shortID,
                                             snapshot.bundleIdentifier,
                                             resolution->url.string(),
                                             *snapshot.sourceApplicationBundleIdentifier,
                                             snapshot.name,
                                             std::move(icon)};
    return {};
}

// Changes a copy of the list and lets commitClones publish it only once written, so a failed save
// leaves the shown clone unavailable and the daemon unasked.
Expected<void, CloneOperationError> CloneRestorationRun::markRestoring() {
    auto clones = store_.clones_;
    // The result is used unchecked: findClone has just found this id, and run() does not suspend
    // between the two steps.
    auto& restoring = *std::ranges::find(clones, cloneID_, &CloneProfile::id);
    restoring.installationState = CloneInstallationState::updating;
    // The recorded identifier lets progress updates be matched to this clone's row.
    restoring.pendingRestoration = PendingCloneRestoration{operationID_};
    if (!store_.commitClones(std::move(clones))) return unexpected(CloneOperationError(StorePersistenceError::saveFailed));
    // Taken only after the save succeeded; from here a reconciliation leaves the pending record
    // alone until awaited_ is reset.
    awaited_ = store_.awaitOperation(operationID_);
    return {};
}

// Moves request_ out, so it can be called once per run.
QCoro::Task<HelperResult<protocol::RestoreCloneResponse>> CloneRestorationRun::requestRestoration() {
    auto requesting =
        client_->call<HelperOperation::restoreClone>(std::move(*request_), {operationID_, store_.beginOperationProgress(operationID_)});
    co_return co_await std::move(requesting);
}

// Returns nothing only when the answer matches and the ready record is saved. A daemon error, a
// mismatched answer, a clone gone from the list and a failed save all come back as a failure,
// which run() passes to the recovery.
std::optional<CloneOperationError> CloneRestorationRun::takeIn(
    const HelperResult<protocol::RestoreCloneResponse>& answer) {
    if (!answer) return CloneOperationError(answer.error());
    const CloneProfile& snapshot = *snapshot_;
    auto unsupported = [this] {
        return CloneOperationError(
            store_.storeFailure(HelperErrorCode::verificationFailed, "helper.error.application_unsupported"_key));
    };
    if (!rebuildAnswerMatches(*answer, operationID_, snapshot)) return unsupported();
    // The list may have changed during the wait, so the clone is looked up again in a fresh copy.
    auto clones = store_.clones_;
    auto restored = std::ranges::find(clones, cloneID_, &CloneProfile::id);
    if (restored == clones.end()) return unsupported();
    restored->version = answer->sourceVersion;
    // The path comes from the snapshot, whatever the list holds for the clone by now.
    restored->applicationPath = snapshot.applicationPath;
    // The pending mark goes in the same save that makes the clone ready, so no saved state has one
    // without the other.
    restored->pendingRestoration.reset();
    restored->installationState = CloneInstallationState::ready;
    if (!store_.commitClones(std::move(clones))) return CloneOperationError(StorePersistenceError::saveFailed);
    return std::nullopt;
}

}  // namespace velmar::app
