#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// Starts a program detached from us: in a session of its own, its parent process 1 (the
// intermediate process has ended before the program starts), its standard streams on
// /dev/null and "/" as working folder, with argv[0] the program's path. Fails when the
// program cannot be started (the exec error comes back through a pipe).
Status startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace velmar::tools
