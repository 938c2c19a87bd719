#pragma once

#include <filesystem>
#include <memory>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/clonedeletion/CloneDeletionEngine.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneLaunchAuthorizationRegistry.h"
#include "helper/service/HelperListenerDelegate.h"
#include "helper/service/UnavailableEngines.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

// The clone engine of one caller as the request handler calls it. Operations the engine
// does not offer yet answer as a daemon built without them.
class CloneEngineService final : public UnavailableCloneEngine {
public:
    explicit CloneEngineService(std::shared_ptr<const CloneEngine> engine) : engine_(std::move(engine)) {}

    OperationResult<protocol::PreflightCloneResponse> preflightClone(
        const std::string& sourcePath, const std::string& expectedBundleIdentifier) override;
    OperationResult<protocol::CreateCloneResponse> createClone(const protocol::CreateCloneRequest& request,
                                                               const Uuid& operationID,
                                                               const std::optional<Uuid>& restorationOperationID,
                                                               const ProgressReporter& progress,
                                                               const CancellationCheck& isCancelled) override;
    OperationResult<protocol::RestoreCloneResponse> restoreClone(const protocol::RestoreCloneRequest& request,
                                                                 const Uuid& operationID,
                                                                 const ProgressReporter& progress,
                                                                 const CancellationCheck& isCancelled) override;
    OperationResult<protocol::EditCloneResponse> editClone(const protocol::EditCloneRequest& request,
                                                           const Uuid& operationID, const ProgressReporter& progress,
                                                           const CancellationCheck& isCancelled) override;
    OperationResult<protocol::UpgradeCloneContentResponse> upgradeCloneContent(
        const protocol::UpgradeCloneContentRequest& request, const Uuid& operationID,
        const ProgressReporter& progress, const CancellationCheck& isCancelled) override;
    OperationResult<protocol::UpgradeCloneLaunchProtectionResponse> upgradeCloneLaunchProtection(
        const protocol::UpgradeCloneLaunchProtectionRequest& request, const Uuid& operationID) override;
    OperationResult<protocol::LaunchCloneResponse> launchClone(const protocol::LaunchCloneRequest& request) override;
    OperationResult<void> terminateClone(const protocol::TerminateCloneRequest& request) override;
    OperationResult<DeleteCloneResult> deleteClone(const protocol::DeleteCloneRequest& request) override;

    OperationResult<InventoryResult> performInventory(const std::set<Uuid>& activeOperationIDs) override;

private:
    std::shared_ptr<const CloneEngine> engine_;
};

// The clone deletion engine of one caller as the request handler calls it.
class CloneDeletionService final : public CloneDeletionServing {
public:
    explicit CloneDeletionService(std::shared_ptr<const CloneDeletionEngine> engine) : engine_(std::move(engine)) {}

    OperationResult<protocol::InspectCloneDeletionResponse> inspect(
        const protocol::InspectCloneDeletionRequest& request) override;
    OperationResult<std::vector<protocol::CloneDeletionItemResult>> execute(
        const protocol::ExecuteCloneDeletionRequest& request) override;

private:
    std::shared_ptr<const CloneDeletionEngine> engine_;
};

// The application uninstall engine of one caller as the request handler calls it.
class ApplicationUninstallService final : public ApplicationUninstallServing {
public:
    explicit ApplicationUninstallService(std::shared_ptr<const ApplicationUninstallEngine> engine)
        : engine_(std::move(engine)) {}

    OperationResult<protocol::InspectApplicationUninstallResponse> inspect(
        const protocol::InspectApplicationUninstallRequest& request, bool userSelected,
        const CancellationCheck& isCancelled) override;
    OperationResult<void> terminateApplication(const protocol::TerminateApplicationUninstallRequest& request) override;
    OperationResult<std::vector<protocol::ApplicationUninstallItemResult>> execute(
        const protocol::ExecuteApplicationUninstallRequest& request, const CancellationCheck& isCancelled) override;

private:
    std::shared_ptr<const ApplicationUninstallEngine> engine_;
};

// The daemon's engines for an accepted caller: a clone engine for the caller's home, user
// and group, whose tools run through `tools`, and the clone deletion engine over it, whose
// plans go to the daemon's one registry.
EngineMaking cloneEngineMaker(SystemPaths paths, SystemTools tools,
                              std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry);

}  // namespace velmar::helper
