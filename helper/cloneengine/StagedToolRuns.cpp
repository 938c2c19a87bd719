/*
 * Runs a command for one step of a transaction and sorts the outcome into a command result, a
 * failure ready for the caller or a raw runner error. The raw error is kept apart so that the
 * caller can still tell that a tool may be running.
 */
#include "helper/cloneengine/StagedToolRuns.h"

#include "helper/cloneengine/ToolFailureReports.h"

namespace velmar::helper {

protocol::HelperFailure cancellationFailure() {
    return engineFailure(protocol::HelperErrorCode::cancelled, protocol::cancelledMessage);
}

StepResult<CommandResult> runStepTool(const CommandRunning& runner, std::string_view executable,
                                      const std::vector<std::string>& arguments, const CancellationCheck* isCancelled,
                                      const InheritedDescriptors& inherited) {
    const std::filesystem::path program{std::string(executable)};
    if (!isCancelled || !*isCancelled) {
        auto result = runCommandToCompletion(runner, program, arguments, inherited);
        if (!result) return unexpected(unexpectedFailure(result.error()));
        return std::move(*result);
    }
    auto result = runner.run(program, arguments, *isCancelled, descriptorsNamedIn(arguments, inherited));
    if (result) return std::move(*result);
    // Either the tool never started, or its run was stopped. Of the stopped runs only a cancelled
    // one is settled; another kind is passed on unconverted.
    if (const auto* launch = std::get_if<Error>(&result.error()))
        return unexpected(unexpectedFailure(*launch));
    const auto& stopped = std::get<CommandRunnerError>(result.error());
    if (stopped.kind == CommandRunnerError::Kind::cancelled) return unexpected(cancellationFailure());
    return unexpected(stopped);
}

protocol::HelperFailure settledFailure(const StepFailure& failure) {
    if (const auto* helperFailure = std::get_if<protocol::HelperFailure>(&failure)) return *helperFailure;
    // Puts the runner error into words, which loses its kind.
    return unexpectedFailure(Error{describeCommandFailure(std::get<CommandRunnerError>(failure))});
}

bool isCancellationRequested(const CancellationCheck* isCancelled) {
    return isCancelled && *isCancelled && (*isCancelled)();
}

}  // namespace velmar::helper
