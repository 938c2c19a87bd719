/*
 * Adapts the engines to the interfaces through which requests are served, and builds a set of them
 * for each caller. A call goes to the engine, or to an operation object made over it for that one
 * call, and the outcome comes back as an `OperationResult` whose error is an `OperationError`. The
 * services hold nothing but a shared pointer to a const engine. `cloneEngineMaker` sets up what
 * all callers share once, and the function it returns wires the rest from the caller's account.
 */
#include "helper/service/CloneEngineService.h"

#include "helper/cloneengine/CloneContentUpgrade.h"
#include "helper/cloneengine/CloneEditing.h"
#include "helper/cloneengine/CloneLaunchProtectionUpgrade.h"
#include "helper/cloneengine/CloneInventory.h"
#include "helper/cloneengine/CloneRestoration.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "helper/cloneengine/ToolFailureReports.h"

namespace velmar::helper {

namespace {

// A failure, or a staging folder left quarantined: the handler answers each its own way.
template <class Response>
OperationResult<Response> served(TransactionResult<Response> result) {
    // Moves the response out, which is fine because `result` was taken by value.
    if (result) return std::move(*result);
    // Whichever alternative the error holds is moved into an `OperationError` under its own type,
    // so the two stay distinguishable. The lambda states its return type because `unexpected`
    // alone does not name the response.
    return std::visit([](auto&& failure) -> OperationResult<Response> { return unexpected(OperationError(std::move(failure))); },
                      std::move(result).error());
}

}  // namespace

// The error is wrapped directly, without the visit that `served` makes for a transaction's error.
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
    return served(engine_->createClone(request, operationID, restorationOperationID, progress, isCancelled));
}

OperationResult<protocol::RestoreCloneResponse> CloneEngineService::restoreClone(
    const protocol::RestoreCloneRequest& request, const Uuid& operationID, const ProgressReporter& progress,
    const CancellationCheck& isCancelled) {
    // The restoration is a temporary that lasts until the end of the full expression, so it and
    // the arguments it was given are alive throughout `run()`.
    return served(CloneRestoration(*engine_, request, operationID, progress, isCancelled).run());
}

OperationResult<protocol::EditCloneResponse> CloneEngineService::editClone(const protocol::EditCloneRequest& request,
                                                                          const Uuid& operationID,
                                                                          const ProgressReporter& progress,
                                                                          const CancellationCheck& isCancelled) {
    // Does not go through `served`: the second alternative here is a runner's error, which has to
    // be put into words before it can be answered.
    auto edited = CloneEditing(*engine_, request, operationID, progress, isCancelled).run();
    if (edited) return std::move(*edited);
    // Tried with `get_if` because a mismatch is expected here. What remains is then read with
    // `std::get` as a `CommandRunnerError`; a third alternative added to the error would make that
    // throw.
    if (auto* failure = std::get_if<protocol::HelperFailure>(&edited.error()))
        return unexpected(OperationError(std::move(*failure)));
    // A tool whose end was not confirmed: the edit was undone, nothing is kept aside.
    return unexpected(OperationError(Error{describeCommandFailure(std::get<CommandRunnerError>(edited.error()))}));
}

OperationResult<protocol::UpgradeCloneContentResponse> CloneEngineService::upgradeCloneContent(
    const protocol::UpgradeCloneContentRequest& request, const Uuid& operationID, const ProgressReporter& progress,
    const CancellationCheck& isCancelled) {
    return served(CloneContentUpgrade(*engine_, request, operationID, progress, isCancelled).run());
}

// Takes neither a progress reporter nor a cancellation check, so once begun it cannot be followed
// or called off through this call.
OperationResult<protocol::UpgradeCloneLaunchProtectionResponse> CloneEngineService::upgradeCloneLaunchProtection(
    const protocol::UpgradeCloneLaunchProtectionRequest& request, const Uuid& operationID) {
    auto upgraded = CloneLaunchProtectionUpgrade(*engine_, request, operationID).run();
    if (!upgraded) return unexpected(OperationError(std::move(upgraded).error()));
    return std::move(*upgraded);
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
    // Success carries no value; only a failure has anything to pass on.
    return {};
}

OperationResult<InventoryResult> CloneEngineService::performInventory(const std::set<Uuid>& activeOperationIDs) {
    // The active operations are handed to the inventory when it is built, so it works with the set
    // as it stood at the call.
    auto listed = CloneInventory(*engine_, activeOperationIDs).run();
    if (!listed) return unexpected(OperationError(std::move(listed).error()));
    return InventoryResult{std::move(listed->clones), std::move(listed->incompleteOperationIDs)};
}

OperationResult<DeleteCloneResult> CloneEngineService::deleteClone(const protocol::DeleteCloneRequest& request) {
    auto removed = engine_->deleteClone(request);
    if (!removed) return unexpected(OperationError(std::move(removed).error()));
    // The result is rebuilt field by field because the service answers with a type of its own; the
    // paths are moved, not copied.
    return DeleteCloneResult{removed->removedApplication, std::move(removed->removedDataPaths)};
}

OperationResult<protocol::InspectCloneDeletionResponse> CloneDeletionService::inspect(
    const protocol::InspectCloneDeletionRequest& request) {
    auto response = engine_->inspect(request);
    if (!response) return unexpected(OperationError(std::move(response).error()));
    return std::move(*response);
}

OperationResult<std::vector<protocol::CloneDeletionItemResult>> CloneDeletionService::execute(
    const protocol::ExecuteCloneDeletionRequest& request) {
    auto results = engine_->execute(request);
    if (!results) return unexpected(OperationError(std::move(results).error()));
    return std::move(*results);
}

OperationResult<protocol::InspectApplicationUninstallResponse> ApplicationUninstallService::inspect(
    const protocol::InspectApplicationUninstallRequest& request, bool userSelected, const CancellationCheck& isCancelled) {
    // The request is taken apart here, since `userSelected` and the cancellation check come from
    // beside it and not from its fields.
    auto response = engine_->inspect(request.applicationPath, request.expectedBundleIdentifier, userSelected, isCancelled,
                                     request.programHomeFiles);
    if (!response) return unexpected(OperationError(std::move(response).error()));
    return std::move(*response);
}

OperationResult<void> ApplicationUninstallService::terminateApplication(
    const protocol::TerminateApplicationUninstallRequest& request) {
    auto terminated = engine_->terminateApplication(request);
    if (!terminated) return unexpected(OperationError(std::move(terminated).error()));
    return {};
}

OperationResult<std::vector<protocol::ApplicationUninstallItemResult>> ApplicationUninstallService::execute(
    const protocol::ExecuteApplicationUninstallRequest& request, const CancellationCheck& isCancelled) {
    auto results = engine_->execute(request, isCancelled);
    if (!results) return unexpected(OperationError(std::move(results).error()));
    return std::move(*results);
}

// What this function creates itself is made once: the one runner serves the engines of every
// caller. The returned function may run many times, each run building new engines.
EngineMaking cloneEngineMaker(SystemPaths paths, SystemTools tools,
                              std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry) {
    auto runner = std::make_shared<const ProcessCommandRunner>(tools);
    // Captures by value, so the maker can be kept and called after this function has returned.
    return [paths, tools, runner, authorizationRegistry](const CallerAccount& caller) {
        // Starts from the full set of unavailable engines and replaces them below, so a member
        // left unassigned still answers instead of being empty.
        CallerEngines engines = unavailableEngines(caller);
        auto configuration = CloneEngineConfiguration::forCaller(caller.homeDirectory, caller.userID, caller.groupID,
                                                                 authorizationRegistry, runner, paths,
                                                                 caller.environment);
        // Both must be set before the configuration is moved into the engine, which is const from
        // then on. They tie the engine to the caller's connection: its picture decoding and the
        // sign that it has closed.
        configuration.iconDecoding = caller.pictureDecoding;
        configuration.callerGone = caller.connectionClosed;
        auto cloneEngine = std::make_shared<const CloneEngine>(std::move(configuration));
        engines.cloneEngine = std::make_shared<CloneEngineService>(cloneEngine);
        // Shares the very clone engine given to the service above, so both work with one
        // configuration, and either keeps it alive.
        engines.cloneDeletionEngine = std::make_shared<CloneDeletionService>(std::make_shared<const CloneDeletionEngine>(
            caller.homeDirectory, caller.userID, caller.groupID, cloneEngine, sharedCloneDeletionPlanRegistry(),
            paths.darwinFoldersRoot()));
        ApplicationUninstallEngineConfiguration uninstall;
        uninstall.homeDirectory = caller.homeDirectory;
        uninstall.userID = caller.userID;
        uninstall.groupID = caller.groupID;
        // Passed on uncalled: building the engines asks nobody for a confirmation.
        uninstall.confirmsAdministrator = caller.confirmAdministrator;
        uninstall.systemApplicationsFolder = paths.resolve("/Applications");
        uninstall.registry = sharedApplicationUninstallPlanRegistry();
        uninstall.darwinFoldersRoot = paths.darwinFoldersRoot();
        uninstall.systemPaths = paths;
        uninstall.commandRunner = runner;
        // The program is looked up now and the caller copied, so the function stays valid after
        // this call returns. The folder is opened under the caller's user and group, not the
        // daemon's.
        uninstall.openFolderAsCaller = [program = tools.programFor(tool::callerRead), caller](const std::filesystem::path& path) {
            return openFolderAsUser(program, path, caller.userID, caller.groupID);
        };
        engines.applicationUninstallEngine =
            std::make_shared<ApplicationUninstallService>(std::make_shared<const ApplicationUninstallEngine>(uninstall));
        return engines;
    };
}

}  // namespace velmar::helper
