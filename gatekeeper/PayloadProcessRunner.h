#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gatekeeper/PayloadEnvironment.h"
#include "platform/values/Expected.h"

namespace velmar::gatekeeper {

// Runs the clone's real executable as a child of the launcher, forwarding SIGTERM to it
// while it runs, and waits for it.
class ClonePayloadProcessRunner {
public:
    // The child runs `executable` unchanged with exactly `arguments` after argument 0 (the
    // launcher's own command line never reaches it) and the launcher's environment with the
    // instruction's `environment` set on top.
    ClonePayloadProcessRunner(std::filesystem::path executable, std::vector<std::string> arguments,
                              const PayloadEnvironment& environment);

    // The payload's exit code, or the number of the signal that ended it; none when the
    // environment is refused or the payload cannot be started.
    static std::optional<int> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  const PayloadEnvironment& environment);

private:
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;  // argument 0 first
    std::optional<std::vector<std::string>> environment_;  // none: the launcher's own, unchanged
};

// Starts `executable` with `arguments` (argument 0 first, null-terminated) and the complete
// `environment`, forwarding SIGTERM to it while it runs, and waits for it: its exit code,
// or the number of the signal that ended it; none when it cannot be started. Uses no heap.
std::optional<int> runPayloadProcess(const char* executable, char* const* arguments, char* const* environment);

// The running payload's pid, or 0 while none runs; the SIGTERM handler reads it.
pid_t payloadProcessIdentifier();

}  // namespace velmar::gatekeeper
