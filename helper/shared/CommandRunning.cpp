/*
 * Supplies the parts of running a tool that do not depend on the runner. Both entry points collect
 * the descriptors named in the arguments and pass them to the virtual `run`, which does the real
 * work. Bounded runs return its failure as it is, while runs to completion narrow it to a plain
 * Error.
 */
#include "helper/shared/CommandRunning.h"

#include "platform/fs/FolderWalk.h"

namespace velmar::helper {

namespace {

Expected<CommandResult, Error> toCompletion(Expected<CommandResult, CommandFailure> result,
                                            const std::filesystem::path& executable) {
    if (result) return std::move(result).value();
    // `get_if` gives null when the failure is a CommandRunnerError; an Error naming the executable
    // then takes its place.
    if (auto* launchError = std::get_if<Error>(&result.error())) return unexpected(std::move(*launchError));
    // A runner stops a tool only when asked to; a check that never asks cannot get here.
    return failure(executable.string() + ": the tool was stopped without a cancellation");
}

}  // namespace

// This default hands on only the cancellation check; a runner that honours the environment, time
// limit or process group has to override it.
Expected<CommandResult, CommandFailure> CommandRunning::runBounded(const std::filesystem::path& executable,
                                                                   const std::vector<std::string>& arguments,
                                                                   const BoundedRun& bounds) const {
    // Calling an empty `std::function` throws, so a missing check is replaced by one that says no.
    if (bounds.isCancelled) return run(executable, arguments, bounds.isCancelled, descriptorsNamedIn(arguments));
    return run(executable, arguments, [] { return false; }, descriptorsNamedIn(arguments));
}

InheritedDescriptors descriptorsNamedIn(const std::vector<std::string>& arguments,
                                        const InheritedDescriptors& inherited) {
    // With {5} inherited and an argument "/proc/self/fd/7/app", the result is {5, 7}; a descriptor
    // named twice is listed twice.
    InheritedDescriptors named = inherited;
    for (const auto& argument : arguments)
        if (auto path = fs::parseDescriptorPath(argument)) named.push_back(path->fd);
    return named;
}

Expected<CommandResult, Error> runCommandToCompletion(const CommandRunning& runner,
                                                      const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      const InheritedDescriptors& inherited) {
    return toCompletion(
        runner.run(executable, arguments, [] { return false; }, descriptorsNamedIn(arguments, inherited)), executable);
}

}  // namespace velmar::helper
