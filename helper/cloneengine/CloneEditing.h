#pragma once

#include <optional>
#include <string>

#include "helper/cloneengine/InstalledClone.h"
#include "helper/shared/EngineResult.h"
#include "helper/cloneengine/StagedToolRuns.h"
#include "helper/cloneengine/StagingTransaction.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/ClonePathLayout.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"

// A new name and icon for an existing clone. The edited bundle is built, signed and verified
// beside the clone in a folder only the daemon can enter ("Clone.app.editing-<id>"), then put
// in place: the previous bundle waits as "Clone.app.backup-<id>" until the new manifest is
// written, and any failure before that puts it back. What a stopped daemon leaves is settled
// by the next inventory.
namespace velmar::helper {

class CloneEngine;

class CloneEditing {
public:
    CloneEditing(const CloneEngine& engine, const protocol::EditCloneRequest& request, const Uuid& operationID,
                 const ProgressReporter& progress, const CancellationCheck& isCancelled);

    // A failure, or a tool whose end was not confirmed (the edit was undone all the same).
    StepResult<protocol::EditCloneResponse> run();

private:
    EngineResult<void> prepare();
    StepResult<protocol::EditCloneResponse> editAndSwap();
    EngineResult<void> makeEditingFolder();
    EngineResult<void> configure();
    EngineResult<void> verify() const;
    EngineResult<void> swap();
    EngineResult<void> writeManifest() const;
    StepFailure rollBack(StepFailure cause) const;
    EngineResult<void> restoreBackup() const;

    EngineResult<void> cancellationCheck() const;
    void report(protocol::HelperProgressStage stage, double fraction) const;
    // The edited bundle inside the editing folder, through its descriptor.
    std::filesystem::path editedBundle() const;

    const CloneEngine& engine_;
    const protocol::EditCloneRequest& request_;
    const Uuid& operationID_;
    const ProgressReporter& progress_;
    const CancellationCheck& isCancelled_;

    InstalledClone clone_;
    fs::UniqueFd editingFd_;
    std::string editingName_;
    std::string backupName_;
    std::optional<std::string> payloadName_;
    bool movedAside_ = false;
};

}  // namespace velmar::helper
