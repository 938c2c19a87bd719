#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "helper/shared/CommandRunning.h"
#include "helper/cloneengine/StagingTransaction.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Failures.h"
#include "helper/protocol/Progress.h"
#include "helper/protocol/ProtocolError.h"
#include "helper/protocol/UninstallMessages.h"
#include "platform/values/Expected.h"

// What the request handler asks of the engines that do the work for one caller. The
// handler is their only caller; it gives the long operations a progress reporter and a
// cancellation check, and turns whatever they fail with into the wire failure.
namespace velmar::helper {

// Everything that can reach the handler as an error. A staging quarantine is answered as
// such only by the operations that stage; `Error` is any other error: it becomes the
// internal failure, with its message as the detail.
using OperationError = std::variant<protocol::HelperFailure, protocol::HelperProtocolError, StagingQuarantine, Error>;

template <class T>
using OperationResult = Expected<T, OperationError>;

struct InventoryResult {
    std::vector<protocol::HelperCloneManifest> clones;
    std::vector<Uuid> incompleteOperationIDs;
};

struct DeleteCloneResult {
    bool removedApplication = false;
    std::vector<std::string> removedDataPaths;
};

class CloneEngineServing {
public:
    virtual ~CloneEngineServing() = default;

    virtual OperationResult<protocol::PreflightCloneResponse> preflightClone(
        const std::string& sourcePath, const std::string& expectedBundleIdentifier) = 0;
    virtual OperationResult<protocol::CreateCloneResponse> createClone(
        const protocol::CreateCloneRequest& request, const Uuid& operationID,
        const std::optional<Uuid>& restorationOperationID, const ProgressReporter& progress,
        const CancellationCheck& isCancelled) = 0;
    virtual OperationResult<protocol::RestoreCloneResponse> restoreClone(const protocol::RestoreCloneRequest& request,
                                                                         const Uuid& operationID,
                                                                         const ProgressReporter& progress,
                                                                         const CancellationCheck& isCancelled) = 0;
    virtual OperationResult<protocol::EditCloneResponse> editClone(const protocol::EditCloneRequest& request,
                                                                   const Uuid& operationID,
                                                                   const ProgressReporter& progress,
                                                                   const CancellationCheck& isCancelled) = 0;
    virtual OperationResult<protocol::UpgradeCloneContentResponse> upgradeCloneContent(
        const protocol::UpgradeCloneContentRequest& request, const Uuid& operationID,
        const ProgressReporter& progress, const CancellationCheck& isCancelled) = 0;
    virtual OperationResult<protocol::UpgradeCloneLaunchProtectionResponse> upgradeCloneLaunchProtection(
        const protocol::UpgradeCloneLaunchProtectionRequest& request, const Uuid& operationID) = 0;
    virtual OperationResult<protocol::LaunchCloneResponse> launchClone(const protocol::LaunchCloneRequest& request) = 0;
    virtual OperationResult<void> terminateClone(const protocol::TerminateCloneRequest& request) = 0;
    virtual OperationResult<DeleteCloneResult> deleteClone(const protocol::DeleteCloneRequest& request) = 0;
    // `activeOperationIDs`: operations still running or quarantined, whose staging folders
    // recovery must leave alone.
    virtual OperationResult<InventoryResult> performInventory(const std::set<Uuid>& activeOperationIDs) = 0;
};

class CloneDeletionServing {
public:
    virtual ~CloneDeletionServing() = default;

    virtual OperationResult<protocol::InspectCloneDeletionResponse> inspect(
        const protocol::InspectCloneDeletionRequest& request) = 0;
    virtual OperationResult<std::vector<protocol::CloneDeletionItemResult>> execute(
        const protocol::ExecuteCloneDeletionRequest& request) = 0;
};

class ApplicationUninstallServing {
public:
    virtual ~ApplicationUninstallServing() = default;

    virtual OperationResult<protocol::InspectApplicationUninstallResponse> inspect(
        const protocol::InspectApplicationUninstallRequest& request, bool userSelected,
        const CancellationCheck& isCancelled) = 0;
    virtual OperationResult<void> terminateApplication(
        const protocol::TerminateApplicationUninstallRequest& request) = 0;
    virtual OperationResult<std::vector<protocol::ApplicationUninstallItemResult>> execute(
        const protocol::ExecuteApplicationUninstallRequest& request, const CancellationCheck& isCancelled) = 0;
};

}  // namespace velmar::helper
