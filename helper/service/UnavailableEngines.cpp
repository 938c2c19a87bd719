/*
 * Every operation here fails at once with a message naming the engine that is absent, whatever its
 * arguments. The three classes share one helper for the failure and keep no state, so calls need
 * no order and leave nothing to undo.
 */
#include "helper/service/UnavailableEngines.h"

namespace velmar::helper {

namespace {

// The result carries just the error, with no value type, so it converts to the OperationResult of
// each operation, void included. For the clone engine the message reads "the clone engine is not
// part of this build".
Unexpected<Error> notBuilt(const char* engine) {
    return failure(std::string("the ") + engine + " is not part of this build");
}

// These names are placed after "the " in the message, so they carry no article and start in lower
// case.
constexpr char cloneEngine[] = "clone engine";
constexpr char cloneDeletionEngine[] = "clone deletion engine";
constexpr char uninstallEngine[] = "application uninstall engine";

}  // namespace

OperationResult<protocol::PreflightCloneResponse> UnavailableCloneEngine::preflightClone(const std::string&,
                                                                                         const std::string&) {
    return notBuilt(cloneEngine);
}
// The progress reporter and the cancellation check are never called: a caller sees no progress
// before the failure, and a pending cancel does not change the error.
OperationResult<protocol::CreateCloneResponse> UnavailableCloneEngine::createClone(const protocol::CreateCloneRequest&,
                                                                                   const Uuid&,
                                                                                   const std::optional<Uuid>&,
                                                                                   const ProgressReporter&,
                                                                                   const CancellationCheck&) {
    return notBuilt(cloneEngine);
}
OperationResult<protocol::RestoreCloneResponse> UnavailableCloneEngine::restoreClone(
    const protocol::RestoreCloneRequest&, const Uuid&, const ProgressReporter&, const CancellationCheck&) {
    return notBuilt(cloneEngine);
}
OperationResult<protocol::EditCloneResponse> UnavailableCloneEngine::editClone(const protocol::EditCloneRequest&,
                                                                               const Uuid&, const ProgressReporter&,
                                                                               const CancellationCheck&) {
    return notBuilt(cloneEngine);
}
OperationResult<protocol::UpgradeCloneContentResponse> UnavailableCloneEngine::upgradeCloneContent(
    const protocol::UpgradeCloneContentRequest&, const Uuid&, const ProgressReporter&, const CancellationCheck&) {
    return notBuilt(cloneEngine);
}
OperationResult<protocol::UpgradeCloneLaunchProtectionResponse> UnavailableCloneEngine::upgradeCloneLaunchProtection(
    const protocol::UpgradeCloneLaunchProtectionRequest&, const Uuid&) {
    return notBuilt(cloneEngine);
}
OperationResult<protocol::LaunchCloneResponse> UnavailableCloneEngine::launchClone(
    const protocol::LaunchCloneRequest&) {
    return notBuilt(cloneEngine);
}
// A void result has no value to look at, so the failure alone tells the caller that nothing was
// terminated.
OperationResult<void> UnavailableCloneEngine::terminateClone(const protocol::TerminateCloneRequest&) {
    return notBuilt(cloneEngine);
}
OperationResult<DeleteCloneResult> UnavailableCloneEngine::deleteClone(const protocol::DeleteCloneRequest&) {
    return notBuilt(cloneEngine);
}
// Fails instead of returning an empty inventory, which could be taken to mean that no clones
// exist.
OperationResult<InventoryResult> UnavailableCloneEngine::performInventory(const std::set<Uuid>&) {
    return notBuilt(cloneEngine);
}

OperationResult<protocol::InspectCloneDeletionResponse> UnavailableCloneDeletionEngine::inspect(
    const protocol::InspectCloneDeletionRequest&) {
    return notBuilt(cloneDeletionEngine);
}
// The call fails as a whole, so there are no results for single items, not even when the request
// names none.
OperationResult<std::vector<protocol::CloneDeletionItemResult>> UnavailableCloneDeletionEngine::execute(
    const protocol::ExecuteCloneDeletionRequest&) {
    return notBuilt(cloneDeletionEngine);
}

OperationResult<protocol::InspectApplicationUninstallResponse> UnavailableApplicationUninstallEngine::inspect(
    const protocol::InspectApplicationUninstallRequest&, bool, const CancellationCheck&) {
    return notBuilt(uninstallEngine);
}
OperationResult<void> UnavailableApplicationUninstallEngine::terminateApplication(
    const protocol::TerminateApplicationUninstallRequest&) {
    return notBuilt(uninstallEngine);
}
// As with clone deletion, one error stands for the whole request and no list of item results comes
// back.
OperationResult<std::vector<protocol::ApplicationUninstallItemResult>> UnavailableApplicationUninstallEngine::execute(
    const protocol::ExecuteApplicationUninstallRequest&, const CancellationCheck&) {
    return notBuilt(uninstallEngine);
}

}  // namespace velmar::helper
