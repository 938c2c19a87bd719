#include <QPointer>

#include "app/store/VelmarStore.h"

namespace velmar::app {

void VelmarStore::setCloneProgress(std::optional<protocol::HelperProgressUpdate> progress,
                                   std::optional<Uuid> creatingCloneID) {
    if (!progress) creatingCloneID.reset();
    if (cloneProgress_ == progress && cloneProgressCreatingCloneID_ == creatingCloneID) return;
    cloneProgress_ = std::move(progress);
    cloneProgressCreatingCloneID_ = creatingCloneID;
    emit cloneProgressChanged();
}

void VelmarStore::handleCloneProgress(const protocol::HelperProgressUpdate& update) {
    // Updates may arrive on the client's thread; the store is touched only on its own. An
    // update still queued when its operation has ended is dropped.
    QPointer<VelmarStore> store(this);
    QMetaObject::invokeMethod(
        this,
        [store, update] {
            if (store && store->isOperationProgressShown(update.operationID)) store->setCloneProgress(update);
        },
        Qt::QueuedConnection);
}

}  // namespace velmar::app
