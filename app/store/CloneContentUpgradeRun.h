#pragma once

#include <QPointer>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneProfile.h"
#include "app/store/CloneContentUpgrade.h"
#include "app/store/CloneOperationError.h"
#include "helper/protocol/CloneMessages.h"

namespace velmar::app {

class HelperClient;
class CloneStore;

// One content upgrade of a ready clone, step by step: the clone, its offer and its source
// checked and the request's parts made, the record marked as updating, the daemon's work, and
// its answer taken in (or the failure recovered from). Lives in the frame of the store's
// upgradeCloneContent.
class CloneContentUpgradeRun {
public:
    CloneContentUpgradeRun(CloneStore& store, Uuid cloneID);

    QCoro::Task<CloneOperationResult<CloneProfile>> run();

private:
    Expected<void, CloneOperationError> checkUpgradable();
    Expected<void, CloneOperationError> markUpdating();
    QCoro::Task<HelperResult<protocol::UpgradeCloneContentResponse>> requestUpgrade();
    // The failure when the answer does not settle the upgrade.
    std::optional<CloneOperationError> takeIn(const HelperResult<protocol::UpgradeCloneContentResponse>& answer);

    CloneStore& store_;
    QPointer<CloneStore> alive_;
    const Uuid cloneID_;
    const Uuid operationID_;
    std::shared_ptr<HelperClient> client_;
    std::optional<CloneProfile> snapshot_;
    std::optional<CloneContentUpgrade> upgrade_;
    std::optional<ApplicationDescriptor> source_;
    std::string sourcePath_;
    Bytes iconData_;
    std::optional<PendingCloneContentUpgrade> pending_;
    std::shared_ptr<void> awaited_;  // the operation is awaited until the run ends
};

}  // namespace velmar::app
