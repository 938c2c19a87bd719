#include "helper/service/CloneEngineService.h"

#include "helper/cloneengine/ProcessCommandRunner.h"

namespace velmar::helper {

OperationResult<protocol::PreflightCloneResponse> CloneEngineService::preflightClone(
    const std::string& sourcePath, const std::string& expectedBundleIdentifier) {
    auto response = engine_->preflightClone(sourcePath, expectedBundleIdentifier);
    if (!response) return unexpected(OperationError(std::move(response).error()));
    return std::move(*response);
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

EngineMaking cloneEngineMaker(SystemPaths paths, SystemTools tools,
                              std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry) {
    auto runner = std::make_shared<const ProcessCommandRunner>(std::move(tools));
    return [paths, runner, authorizationRegistry](const CallerAccount& caller) {
        CallerEngines engines = unavailableEngines(caller);
        engines.cloneEngine = std::make_shared<CloneEngineService>(
            std::make_shared<const CloneEngine>(CloneEngineConfiguration::forCaller(
                caller.homeDirectory, caller.userID, caller.groupID, authorizationRegistry, runner, paths)));
        return engines;
    };
}

}  // namespace velmar::helper
