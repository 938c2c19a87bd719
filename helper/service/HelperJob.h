#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// The daemon's job label and the two Mach services it serves.
inline constexpr std::string_view helperJobLabel = "com.ostry.velma.helper";
inline constexpr std::string_view helperServiceName = "com.ostry.velma.helper";
inline constexpr std::string_view gatekeeperServiceName = "com.ostry.velma.gatekeeper";

// Starts a program with the daemon's own environment and does not wait for it (it is reaped
// in the background). An error when it cannot be started.
Status startProgramDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Unloads the daemon's own job after its self-removal: the daemon ends itself as its job is
// stopped (SIGTERM to this process), so it needs none of the programs the removal took away;
// its service manager, whose description of the job is gone, does not start it again.
void bootoutHelperJob();

// Has systemd read its job descriptions again when it manages the machine (after the
// daemon's unit was removed); nothing elsewhere. Not waited for; a failure is dropped.
void reloadServiceManager(const SystemPaths& paths);

}  // namespace velmar::helper
