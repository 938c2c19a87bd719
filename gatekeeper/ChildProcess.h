#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::gatekeeper {

// Starts `program` with `arguments` (argument 0 included) and the complete environment
// `environment` ("NAME=value" entries); working folder and standard streams are the
// caller's. An error when the program cannot be started (exec failures included).
Expected<pid_t> spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment);
// The same with the calling process's own environment, passed on without a copy.
Expected<pid_t> spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// A regular file (after links) that the caller may execute.
bool isExecutableFile(const std::filesystem::path& path);

// The calling process's environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// Waits until the child has ended without reaping it, so its pid cannot be reused while
// the caller still signals it; then `beforeReaping` runs and the child is reaped. Gives
// the exit code, or the number of the signal that ended the child.
int waitForTermination(pid_t child, void (*beforeReaping)() = nullptr);

}  // namespace velmar::gatekeeper
