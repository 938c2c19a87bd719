#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "helper/shared/CommandRunning.h"
#include "platform/process/Pidfd.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

// Runs tools as child processes of the daemon: both outputs drained from the start (the
// first 8 MiB of each kept, the rest dropped), the
// end awaited through a pidfd (so no signal can reach a recycled pid), the cancellation
// check asked every 25 ms. A cancelled tool, or a bounded one past its limit, gets SIGTERM
// (with its process group where asked), after 2 s SIGKILL, and 2 s more to be confirmed gone;
// then its outputs get 2 s to close (a descendant may hold them), as do a bounded tool's once
// it has ended.
//
// The tool inherits the daemon's standard input, environment (unless one is given) and
// working directory, with every signal at its default and none blocked, and of the daemon's
// other descriptors only the listed ones.
class ProcessCommandRunner final : public CommandRunning {
public:
    // Sends a signal to the tool: 0, or the error number of the failure.
    using SignalSender = std::function<int(const process::Pidfd& tool, int signal)>;

    // Logical tool paths run the program that `tools` maps them to.
    explicit ProcessCommandRunner(SystemTools tools);
    // With a stand-in for signalling, to test tools whose end cannot be confirmed.
    ProcessCommandRunner(SystemTools tools, SignalSender sendSignal);

    using CommandRunning::run;
    Expected<CommandResult, CommandFailure> run(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments,
                                                const CancellationCheck& isCancelled,
                                                const InheritedDescriptors& inherited) const override;
    Expected<CommandResult, CommandFailure> runBounded(const std::filesystem::path& executable,
                                                       const std::vector<std::string>& arguments,
                                                       const BoundedRun& bounds) const override;

private:
    // How one run is stopped besides its cancellation: at a deadline, with its process group.
    struct Stopping {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        bool group = false;
    };

    Expected<CommandResult, CommandFailure> runWith(const std::filesystem::path& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const CancellationCheck& isCancelled,
                                                    const InheritedDescriptors& inherited,
                                                    char* const* environment, const Stopping& stopping) const;

    SystemTools tools_;
    SignalSender sendSignal_;
};

}  // namespace velmar::helper
