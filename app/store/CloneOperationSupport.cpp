// What the store's edits, restorations and content upgrades share: the marks of operations
// in flight, their progress, and writing changed clone records.
#include <QPointer>

#include "app/store/VelmarStore.h"

namespace velmar::app {

std::shared_ptr<void> VelmarStore::awaitOperation(const Uuid& operationID) {
    awaitedOperationIDs_.insert(operationID);
    QPointer<VelmarStore> store(this);
    // Owns nothing; its deleter ends the mark once the last copy goes.
    return std::shared_ptr<void>(nullptr, [store, operationID](void*) {
        if (store) store->awaitedOperationIDs_.erase(operationID);
    });
}

HelperProgressHandler VelmarStore::beginOperationProgress(const Uuid& operationID) {
    progressOperationIDs_.insert(operationID);
    QPointer<VelmarStore> store(this);
    return [store](const protocol::HelperProgressUpdate& update) {
        if (store) store->handleCloneProgress(update);
    };
}

void VelmarStore::endOperationProgress(const Uuid& operationID) {
    progressOperationIDs_.erase(operationID);
    // Another operation's progress stays on screen.
    if (!cloneProgress_ || cloneProgress_->operationID == operationID) setCloneProgress(std::nullopt);
}

bool VelmarStore::commitClones(std::vector<CloneProfile> clones) {
    if (!commit({workspaces_->workspaces(), applications_, clones, websiteClones_->websiteClones()})) return false;
    publishClones(std::move(clones));
    return true;
}

protocol::HelperFailure VelmarStore::storeFailure(protocol::HelperErrorCode code, TextKey key) const {
    return {code, localizedText(key), std::nullopt, std::nullopt};
}

void VelmarStore::applyCloneOperationError(const CloneOperationError& error) {
    if (const auto* helperError = std::get_if<HelperClientError>(&error)) helper_->applyHelperError(*helperError, true);
}

}  // namespace velmar::app
