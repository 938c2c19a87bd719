#pragma once

#include <string>

#include "helper/service/EngineServing.h"

// Engines of a daemon built without them: every operation reaches its engine through the
// handler's gates and fails there as an unexpected error would.
namespace velmar::helper {

// Not final, so a subclass can override single operations while the others go on failing. A pure
// virtual operation added to CloneEngineServing needs an override here too, or this class becomes
// abstract and can no longer be created.
class UnavailableCloneEngine : public CloneEngineServing {
public:
    OperationResult<protocol::PreflightCloneResponse> preflightClone(const std::string&, const std::string&) override;
    OperationResult<protocol::CreateCloneResponse> createClone(const protocol::CreateCloneRequest&, const Uuid&,
                                                               const std::optional<Uuid>&, const ProgressReporter&,
                                                               const CancellationCheck&) override;
    OperationResult<protocol::RestoreCloneResponse> restoreClone(const protocol::RestoreCloneRequest&, const Uuid&,
                                                                 const ProgressReporter&,
                                                                 const CancellationCheck&) override;
    OperationResult<protocol::EditCloneResponse> editClone(const protocol::EditCloneRequest&, const Uuid&,
                                                           const ProgressReporter&, const CancellationCheck&) override;
    OperationResult<protocol::UpgradeCloneContentResponse> upgradeCloneContent(
        const protocol::UpgradeCloneContentRequest&, const Uuid&, const ProgressReporter&,
        const CancellationCheck&) override;
    OperationResult<protocol::UpgradeCloneLaunchProtectionResponse> upgradeCloneLaunchProtection(
        const protocol::UpgradeCloneLaunchProtectionRequest&, const Uuid&) override;
    OperationResult<protocol::LaunchCloneResponse> launchClone(const protocol::LaunchCloneRequest&) override;
    OperationResult<void> terminateClone(const protocol::TerminateCloneRequest&) override;
    OperationResult<DeleteCloneResult> deleteClone(const protocol::DeleteCloneRequest&) override;
    OperationResult<InventoryResult> performInventory(const std::set<Uuid>&) override;
};

// Closed to derivation, unlike the other two classes, so neither operation can be replaced on its
// own.
class UnavailableCloneDeletionEngine final : public CloneDeletionServing {
public:
    OperationResult<protocol::InspectCloneDeletionResponse> inspect(
        const protocol::InspectCloneDeletionRequest&) override;
    OperationResult<std::vector<protocol::CloneDeletionItemResult>> execute(
        const protocol::ExecuteCloneDeletionRequest&) override;
};

// Also open to derivation: a subclass that overrides inspect alone still refuses to terminate
// applications or to execute an uninstall.
class UnavailableApplicationUninstallEngine : public ApplicationUninstallServing {
public:
    OperationResult<protocol::InspectApplicationUninstallResponse> inspect(const protocol::InspectApplicationUninstallRequest&,
                                                                           bool, const CancellationCheck&) override;
    OperationResult<void> terminateApplication(const protocol::TerminateApplicationUninstallRequest&) override;
    OperationResult<std::vector<protocol::ApplicationUninstallItemResult>> execute(
        const protocol::ExecuteApplicationUninstallRequest&, const CancellationCheck&) override;
};

}  // namespace velmar::helper
