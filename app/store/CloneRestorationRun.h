#pragma once

#include <QPointer>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/model/CloneProfile.h"
#include "app/store/CloneOperationError.h"
#include "helper/protocol/CloneMessages.h"

namespace velmar::app {

class HelperClient;
class CloneStore;

// One restoration of an unavailable clone from its source application, step by step: the
// daemon's fitness and inventory, the clone and its source found again, the request made,
// the record marked as restoring, the daemon's work, and its answer taken in (or the
// failure recovered from). Lives in the frame of the store's restoreClone.
class CloneRestorationRun {
public:
    CloneRestorationRun(CloneStore& store, Uuid cloneID);

    QCoro::Task<CloneOperationResult<CloneProfile>> run();

private:
    // The daemon can restore, and the store's clones are in line with its inventory.
    QCoro::Task<Expected<void, CloneOperationError>> checkDaemon();
    // True when the clone needs restoring, false when it is ready already.
    Expected<bool, CloneOperationError> findClone();
    Expected<void, CloneOperationError> makeRequest();
    Expected<void, CloneOperationError> markRestoring();
    QCoro::Task<HelperResult<protocol::RestoreCloneResponse>> requestRestoration();
    // The failure when the answer does not settle the restoration.
    std::optional<CloneOperationError> takeIn(const HelperResult<protocol::RestoreCloneResponse>& answer);

    CloneStore& store_;
    QPointer<CloneStore> alive_;
    const Uuid cloneID_;
    const Uuid operationID_;
    std::shared_ptr<HelperClient> client_;
    std::optional<CloneProfile> snapshot_;
    std::optional<protocol::RestoreCloneRequest> request_;
    std::shared_ptr<void> awaited_;  // the operation is awaited until this is reset
};

}  // namespace velmar::app
