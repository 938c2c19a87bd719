#pragma once

#include <optional>
#include <string>

#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/CommandRunning.h"
#include "helper/shared/EngineResult.h"
#include "helper/cloneengine/StagingTransaction.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/ClonePathLayout.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Uuid.h"

// Rebuilds a broken clone under its own identity from the source application and carries
// its "UserData" over. The old clone folder is set aside under a restoration name, a new one
// is created, the data moved in and the old folder removed; on failure the old folder comes
// back. A clone that is intact is answered as it is.
namespace velmar::helper {

class CloneEngine;

class CloneRestoration {
public:
    CloneRestoration(const CloneEngine& engine, const protocol::RestoreCloneRequest& request, const Uuid& operationID,
                     const ProgressReporter& progress, const CancellationCheck& isCancelled)
        : engine_(engine), request_(request), operationID_(operationID), progress_(progress), isCancelled_(isCancelled) {}

    TransactionResult<protocol::RestoreCloneResponse> run();

private:
    // The source checked, the clones folder opened and earlier runs settled; nothing of this
    // clone has changed yet.
    EngineResult<void> prepare();
    // The clone's manifest when its folder, bundle and signature are all sound.
    std::optional<protocol::HelperCloneManifest> intactManifest() const;
    // Sets the old clone folder aside, when there is one.
    EngineResult<void> setOldFolderAside();
    EngineResult<void> settleLeftovers(int cloneFolderFd) const;
    // Creation of the new folder and the data carried over; a failure is rolled back.
    TransactionResult<void> rebuild();
    EngineResult<void> carryDataOver() const;
    // Puts the old folder back; the errors of the steps that could not be done.
    std::optional<std::string> rollBack() const;
    protocol::RestoreCloneResponse answer(std::string sourceVersion) const;

    const CloneEngine& engine_;
    const protocol::RestoreCloneRequest& request_;
    const Uuid& operationID_;
    const ProgressReporter& progress_;
    const CancellationCheck& isCancelled_;

    protocol::CloneIdentity identity_;
    std::optional<CloneOperationClaims::Claim> claim_;
    protocol::ClonePathLayout layout_;
    std::string sourceURL_;
    std::string sourceVersion_;
    fs::UniqueFd clonesFd_;
    std::string restorationName_;
    bool movedAside_ = false;
};

}  // namespace velmar::helper
