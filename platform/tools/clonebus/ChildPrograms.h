#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// Starts a program as our child with exactly this environment ("NAME=value"), every signal
// back to its default and none blocked; `keptOpen` stays open across its exec (every other
// descriptor of ours closes there or is a standard stream). Its pid.
Expected<pid_t> startChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, std::vector<int> keptOpen = {});

}  // namespace velmar::tools
