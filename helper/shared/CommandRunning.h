#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// Asked between waits while a tool runs; must be cheap and must not block.
using CancellationCheck = std::function<bool()>;

// What a tool left behind. A status other than 0 is for the caller to judge.
struct CommandResult {
    Bytes standardOutput;
    Bytes standardError;
    // The exit status, or the number of the signal that ended the tool.
    std::int32_t terminationStatus = 0;

    bool operator==(const CommandResult&) const = default;
};

// A started tool that was stopped because its operation was cancelled or its time was up.
struct CommandRunnerError {
    enum class Kind {
        // The tool was told to stop but its end was not confirmed in time; it may still run.
        terminationUnconfirmed,
        // The tool was stopped and its end confirmed.
        cancelled,
        // The tool ran past its time limit; it was stopped and its end confirmed.
        timedOut,
    };

    Kind kind = Kind::cancelled;
    pid_t processIdentifier = 0;  // of the unconfirmed tool

    static CommandRunnerError cancelled() { return {Kind::cancelled, 0}; }
    static CommandRunnerError timedOut() { return {Kind::timedOut, 0}; }
    static CommandRunnerError terminationUnconfirmed(pid_t processIdentifier) {
        return {Kind::terminationUnconfirmed, processIdentifier};
    }

    bool operator==(const CommandRunnerError&) const = default;
};

// A tool that could not be started (the system's error number and text), or one that was
// stopped. Neither carries the tool's output.
using CommandFailure = std::variant<Error, CommandRunnerError>;

// Open descriptors a tool keeps across exec, under the same numbers: folders the daemon holds
// and names to the tool as "/proc/self/fd/N/…". Every other descriptor is closed.
using InheritedDescriptors = std::vector<int>;

// A tool run for a caller, bounded whatever the caller's processes do: it runs with
// `environment` ("NAME=value" each, none: the daemon's own) and keeps the descriptors its
// arguments name; it is stopped as a cancelled tool is once `isCancelled` says so (none: never)
// or once `timeLimit` has passed (CommandRunnerError::Kind::timedOut). Once it has ended, what
// still holds its outputs gets a short while before they are closed.
struct BoundedRun {
    std::optional<std::vector<std::string>> environment{};
    CancellationCheck isCancelled{};
    std::chrono::milliseconds timeLimit{0};
    // The tool runs in a process group of its own, which is stopped with it: a tool run as a
    // user (through `launchctl asuser`) leaves nothing of its own behind.
    bool stopsItsGroup = false;
};

// The daemon's one way to run an external tool.
class CommandRunning {
public:
    virtual ~CommandRunning() = default;

    // Runs the tool at a logical tool path (see SystemTools) with exactly these arguments,
    // no shell and no search path, and gives both outputs and the termination status. A
    // runner may keep only the head of a very long output (see ProcessCommandRunner).
    // Blocks until the tool has ended, or has been stopped after `isCancelled` said yes.
    virtual Expected<CommandResult, CommandFailure> run(const std::filesystem::path& executable,
                                                        const std::vector<std::string>& arguments,
                                                        const CancellationCheck& isCancelled,
                                                        const InheritedDescriptors& inherited) const = 0;
    // The same with no descriptor kept.
    Expected<CommandResult, CommandFailure> run(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments,
                                                const CancellationCheck& isCancelled) const {
        return run(executable, arguments, isCancelled, {});
    }

    // Runs the tool as `bounds` say (see BoundedRun). A runner that starts no process may
    // ignore the environment and the limit.
    virtual Expected<CommandResult, CommandFailure> runBounded(const std::filesystem::path& executable,
                                                               const std::vector<std::string>& arguments,
                                                               const BoundedRun& bounds) const;
};

// The descriptors that arguments of the form "/proc/self/fd/N/…" name, with the given ones.
InheritedDescriptors descriptorsNamedIn(const std::vector<std::string>& arguments,
                                        const InheritedDescriptors& inherited = {});

// Runs a tool however long it takes; only a launch failure comes back as an error. The tool
// keeps the descriptors its arguments name.
Expected<CommandResult, Error> runCommandToCompletion(const CommandRunning& runner,
                                                      const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      const InheritedDescriptors& inherited = {});

}  // namespace velmar::helper
