#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// The environment of a login of the user: HOME, USER, LOGNAME, SHELL, PATH, the caller's
// system root (VELMAR_SYSTEM_ROOT) and the session variables of the caller's environment
// that name the user's own session (sessionVariablesFor), with the user's runtime folder
// ("/run/user/UID") when the caller named none; "NAME=value" each.
Expected<std::vector<std::string>> loginEnvironment(uid_t uid, const std::vector<std::string>& callerEnvironment);

// The command that has systemd start `program` with `arguments` for the user as a unit of
// its own in the user's slice, in the user's home, with that environment, and waits for the
// program (not for what it leaves running) to end, with its status and outputs.
std::vector<std::string> serviceManagerCommand(uid_t uid, gid_t gid, const std::vector<std::string>& environment,
                                               const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments);

// Runs a command as the user, in place of this process: its groups, group and user ids, a
// login environment, the home folder as working folder. A logical tool path
// ("/usr/bin/open") runs the program the system tools table names for it. Where systemd
// manages the machine the service manager starts it (serviceManagerCommand), so that it
// neither stays inside the calling service's sandbox nor in its cgroup. Returns only on
// failure.
Error runAsUser(uid_t uid, const std::vector<std::string>& command);

}  // namespace velmar::tools
