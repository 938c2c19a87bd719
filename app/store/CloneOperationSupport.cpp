// What the store's edits, restorations and content upgrades share: the marks of operations
// in flight, their progress, and writing changed clone records.
#include <QPointer>

#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

std::shared_ptr<void> CloneStore::awaitOperation(const Uuid& operationID) {
    awaitedOperationIDs_.insert(operationID);
    QPointer<CloneStore> store(this);
    // Owns nothing; its deleter ends the mark once the last copy goes.
    return std::shared_ptr<void>(nullptr, [store, operationID](void*) {
        if (store) store->awaitedOperationIDs_.erase(operationID);
    });
}

HelperProgressHandler CloneStore::beginOperationProgress(const Uuid& operationID) {
    progressOperationIDs_.insert(operationID);
    QPointer<CloneStore> store(this);
    return [store](const protocol::HelperProgressUpdate& update) {
        if (store) store->handleCloneProgress(update);
    };
}

void CloneStore::endOperationProgress(const Uuid& operationID) {
    progressOperationIDs_.erase(operationID);
    // Another operation's progress stays on screen.
    if (!cloneProgress_ || cloneProgress_->operationID == operationID) setCloneProgress(std::nullopt);
}

bool CloneStore::commitClones(std::vector<CloneProfile> clones) {
    if (!commit({siblings_.workspaceStore().workspaces(), registeredApplications(), clones, siblings_.websiteCloneProfiles()})) return false;
    publishClones(std::move(clones));
    return true;
}

protocol::HelperFailure CloneStore::storeFailure(protocol::HelperErrorCode code, TextKey key) const {
    return {code, localizedText(key), std::nullopt, std::nullopt};
}

void CloneStore::applyCloneOperationError(const CloneOperationError& error) {
    if (const auto* helperError = std::get_if<HelperClientError>(&error)) siblings_.helperReadiness().applyHelperError(*helperError, true);
}

}  // namespace velmar::app
