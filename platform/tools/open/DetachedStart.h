#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// Starts a program detached from us: in a session of its own, its parent process 1 (the
// intermediate process has ended before the program starts), its standard streams on
// /dev/null and "/" as working folder, with argv[0] the program's path. Fails when the
// program cannot be started (the exec error comes back through a pipe). With an
// environment ("NAME=value"), the program gets that one instead of ours.
Status startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::optional<std::vector<std::string>>& environment = std::nullopt);

}  // namespace velmar::tools
