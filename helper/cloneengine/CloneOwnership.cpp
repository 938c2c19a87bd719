/*
 * Runs chmod to strip access-control lists from a clone's tree, then chown to hand it to the
 * engine's owner. One shared routine builds the commands and judges their results, while the two
 * public functions supply the way a tool is run. The cancellable one reports step failures as they
 * are, and the recovery one turns them into engine failures.
 */
#include "helper/cloneengine/CloneOwnership.h"

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

struct OwnershipCommand {
    std::string_view executable;
    std::vector<std::string> arguments;
    const char* failureMessage;
};

// The commands in order; the second only when the engine knows the owner.
std::vector<OwnershipCommand> ownershipCommands(const CloneEngine& engine, const std::filesystem::path& folder) {
    // Without both a user and a group ID this stays the only command, so the owner is left alone.
    std::vector<OwnershipCommand> commands{{tool::chmod, {"-RN", folder.string()}, "移除继承 ACL 失败。"}};
    if (engine.ownerUID() && engine.ownerGID())
        commands.push_back({tool::chown,
                            {"-R", "-h", std::to_string(*engine.ownerUID()) + ":" + std::to_string(*engine.ownerGID()),
                             folder.string()},
                            "规范化分身所有权失败。"});
    return commands;
}

// `run` takes a path and arguments and gives a result or a failure. The first failure ends the
// sequence, so chown does not follow a failed chmod.
template <class Run>
StepResult<void> runOwnershipCommands(const CloneEngine& engine, const std::filesystem::path& folder, Run run) {
    for (const auto& command : ownershipCommands(engine, folder)) {
        StepResult<CommandResult> result = run(command.executable, command.arguments);
        // No result at all: the failure `run` made is passed on, without this command's own
        // message.
        if (!result) return unexpected(std::move(result).error());
        if (result->terminationStatus != 0)
            return unexpected(
                commandFailure(*result, command.executable, HelperErrorCode::internalFailure, command.failureMessage));
    }
    return {};
}

}  // namespace

StepResult<void> normalizeCloneOwnership(const CloneEngine& engine, const std::filesystem::path& folder,
                                         const CancellationCheck& isCancelled) {
    return runOwnershipCommands(engine, folder, [&](std::string_view executable, const std::vector<std::string>& arguments) {
        return runStepTool(engine.commandRunner(), executable, arguments, &isCancelled);
    });
}

EngineResult<void> normalizeRecoveredOwnership(const CloneEngine& engine, const std::filesystem::path& folder,
                                               const ToolRunning& run) {
    auto normalized = runOwnershipCommands(
        engine, folder, [&](std::string_view executable, const std::vector<std::string>& arguments) -> StepResult<CommandResult> {
            // `run` gives a plain Error, which is wrapped here because the shared routine expects
            // a step failure.
            auto result = run(executable, arguments);
            if (!result) return unexpected(unexpectedFailure(result.error()));
            return std::move(*result);
        });
    if (!normalized) return unexpected(settledFailure(normalized.error()));
    return {};
}

}  // namespace velmar::helper
