#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/SystemTools.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// The daemon's job label and the two Mach services it serves.
inline constexpr std::string_view helperJobLabel = "com.ostry.velma.helper";
inline constexpr std::string_view helperServiceName = "com.ostry.velma.helper";
inline constexpr std::string_view gatekeeperServiceName = "com.ostry.velma.gatekeeper";

// Starts a program with the daemon's own environment and does not wait for it (it is reaped
// in the background). An error when it cannot be started.
Status startProgramDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Unloads the daemon's own job: "/bin/launchctl bootout system/com.ostry.velma.helper",
// which ends this process. A failure to start the tool is dropped.
void bootoutHelperJob(const SystemTools& tools);

}  // namespace velmar::helper
