#include "helper/service/CloneEngineService.h"

#include "helper/cloneengine/CloneEditing.h"
#include "helper/cloneengine/CloneInventory.h"
#include "helper/cloneengine/ProcessCommandRunner.h"
#include "helper/cloneengine/ToolFailureReports.h"

namespace velmar::helper {

OperationResult<protocol::PreflightCloneResponse> CloneEngineService::preflightClone(
    const std::string& sourcePath, const std::string& expectedBundleIdentifier) {
    auto response = engine_->preflightClone(sourcePath, expectedBundleIdentifier);
    if (!response) return unexpected(OperationError(std::move(response).error()));
    return std::move(*response);
}

OperationResult<protocol::CreateCloneResponse> CloneEngineService::createClone(
    const protocol::CreateCloneRequest& request, const Uuid& operationID,
    const std::optional<Uuid>& restorationOperationID, const ProgressReporter& progress,
    const CancellationCheck& isCancelled) {
    auto response = engine_->createClone(request, operationID, restorationOperationID, progress, isCancelled);
    if (response) return std::move(*response);
    // A failure, or a staging folder left quarantined: the handler answers each its own way.
    return std::visit(
        [](auto&& failure) -> OperationResult<protocol::CreateCloneResponse> {
            return unexpected(OperationError(std::move(failure)));
        },
        std::move(response).error());
}

OperationResult<protocol::EditCloneResponse> CloneEngineService::editClone(const protocol::EditCloneRequest& request,
                                                                          const Uuid& operationID,
                                                                          const ProgressReporter& progress,
                                                                          const CancellationCheck& isCancelled) {
    auto edited = CloneEditing(*engine_, request, operationID, progress, isCancelled).run();
    if (edited) return std::move(*edited);
    if (auto* failure = std::get_if<protocol::HelperFailure>(&edited.error()))
        return unexpected(OperationError(std::move(*failure)));
    // A tool whose end was not confirmed: the edit was undone, nothing is kept aside.
    return unexpected(OperationError(Error{describeCommandFailure(std::get<CommandRunnerError>(edited.error()))}));
}

OperationResult<protocol::LaunchCloneResponse> CloneEngineService::launchClone(
    const protocol::LaunchCloneRequest& request) {
    auto response = engine_->launchClone(request);
    if (!response) return unexpected(OperationError(std::move(response).error()));
    return std::move(*response);
}

OperationResult<void> CloneEngineService::terminateClone(const protocol::TerminateCloneRequest& request) {
    auto terminated = engine_->terminateClone(request);
    if (!terminated) return unexpected(OperationError(std::move(terminated).error()));
    return {};
}

OperationResult<InventoryResult> CloneEngineService::performInventory(const std::set<Uuid>& activeOperationIDs) {
    auto listed = CloneInventory(*engine_, activeOperationIDs).run();
    if (!listed) return unexpected(OperationError(std::move(listed).error()));
    return InventoryResult{std::move(listed->clones), std::move(listed->incompleteOperationIDs)};
}

EngineMaking cloneEngineMaker(SystemPaths paths, SystemTools tools,
                              std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry) {
    auto runner = std::make_shared<const ProcessCommandRunner>(std::move(tools));
    return [paths, runner, authorizationRegistry](const CallerAccount& caller) {
        CallerEngines engines = unavailableEngines(caller);
        engines.cloneEngine = std::make_shared<CloneEngineService>(
            std::make_shared<const CloneEngine>(CloneEngineConfiguration::forCaller(
                caller.homeDirectory, caller.userID, caller.groupID, authorizationRegistry, runner, paths,
                caller.sessionEnvironment)));
        return engines;
    };
}

}  // namespace velmar::helper
