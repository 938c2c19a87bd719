#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// The environment of a login of the user: HOME, USER, LOGNAME, SHELL, PATH and the user's
// XDG_RUNTIME_DIR, plus the caller's display (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY) and its
// system root (VELMAR_SYSTEM_ROOT), "NAME=value" each.
Expected<std::vector<std::string>> loginEnvironment(uid_t uid, const std::vector<std::string>& callerEnvironment);

// Runs a command as the user, in place of this process: its groups, group and user ids, a
// login environment, the home folder as working folder. A logical tool path
// ("/usr/bin/open") runs the program the system tools table names for it. Returns only on
// failure.
Error runAsUser(uid_t uid, const std::vector<std::string>& command);

}  // namespace velmar::tools
