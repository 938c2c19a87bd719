#pragma once

#include <functional>

#include "helper/shared/CommandRunning.h"
#include "platform/process/Pidfd.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

// Runs tools as child processes of the daemon: both outputs drained from the start (the
// first 8 MiB of each kept, the rest dropped), the
// end awaited through a pidfd (so no signal can reach a recycled pid), the cancellation
// check asked every 25 ms. A cancelled tool gets SIGTERM, after 2 s SIGKILL, and 2 s more
// to be confirmed gone; then its outputs get 2 s to close (a descendant may hold them).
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
    Expected<CommandResult, CommandFailure> runInEnvironment(const std::filesystem::path& executable,
                                                             const std::vector<std::string>& arguments,
                                                             const std::vector<std::string>& environment) const override;

private:
    Expected<CommandResult, CommandFailure> runWith(const std::filesystem::path& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const CancellationCheck& isCancelled,
                                                    const InheritedDescriptors& inherited,
                                                    char* const* environment) const;

    SystemTools tools_;
    SignalSender sendSignal_;
};

}  // namespace velmar::helper
