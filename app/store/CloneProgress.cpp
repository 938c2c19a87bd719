#include <QPointer>

#include "app/store/CloneStore.h"

namespace velmar::app {

void CloneStore::setCloneProgress(std::optional<protocol::HelperProgressUpdate> progress,
                                   std::optional<Uuid> creatingCloneID) {
    if (!progress) creatingCloneID.reset();
    if (cloneProgress_ == progress && cloneProgressCreatingCloneID_ == creatingCloneID) return;
    auto before = progressRow(cloneProgress_, cloneProgressCreatingCloneID_);
    cloneProgress_ = std::move(progress);
    cloneProgressCreatingCloneID_ = creatingCloneID;
    // The rows that showed the progress before and show it now; one row when it stays on one clone.
    auto after = progressRow(cloneProgress_, cloneProgressCreatingCloneID_);
    if (before) emit cloneChanged(*before);
    if (after && after != before) emit cloneChanged(*after);
    emit cloneProgressChanged();
}

void CloneStore::handleCloneProgress(const protocol::HelperProgressUpdate& update) {
    // Updates may arrive on the client's thread; the store is touched only on its own. An
    // update still queued when its operation has ended is dropped.
    QPointer<CloneStore> store(this);
    QMetaObject::invokeMethod(
        this,
        [store, update] {
            if (store && store->isOperationProgressShown(update.operationID)) store->setCloneProgress(update);
        },
        Qt::QueuedConnection);
}

}  // namespace velmar::app
