#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// A user as the password database and the group file give it.
struct UserAccount {
    uid_t uid = 0;
    std::string name;
    gid_t gid = 0;
    std::string home;
    std::string shell;
    // The supplementary groups, when the local group file gave them; otherwise initgroups
    // asks the name services.
    std::optional<std::vector<gid_t>> groups;
};

Expected<UserAccount> lookUpAccount(uid_t uid);

// Takes the user's groups, group and user ids for good (nothing where this process is the user
// already).
Status becomeUser(const UserAccount& user);

// The environment of a program started for the user, "NAME=value" each. Where the caller
// handed on the whole environment of the user's program that asked (`callerEnvironmentVariable`,
// a clone's start), that environment as it is, but for HOME, USER, LOGNAME, SHELL and PATH
// where it lacks them, the caller's system root (VELMAR_SYSTEM_ROOT) and none of our own
// variables of the way. Otherwise a login's: HOME, USER, LOGNAME, SHELL, PATH, the system root
// and the session variables of the caller's environment that name the user's own session
// (sessionVariablesFor), with the user's runtime folder ("/run/user/UID") when the caller named
// none.
Expected<std::vector<std::string>> loginEnvironment(uid_t uid, const std::vector<std::string>& callerEnvironment);
std::vector<std::string> loginEnvironmentOf(const UserAccount& user, const std::vector<std::string>& callerEnvironment);

// The command that has systemd start `program` with `arguments` for the user as a unit of
// its own in the user's slice, in the user's home, with that environment, and waits for the
// program (not for what it leaves running) to end, with its status and outputs. Without a
// group the unit starts as root (a clone session's starter, which becomes the user itself).
std::vector<std::string> serviceManagerCommand(uid_t uid, std::optional<gid_t> gid,
                                               const std::vector<std::string>& environment,
                                               const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments);

// Whether systemd manages the machine our tools run on.
bool startsThroughServiceManager();

// Runs the program `execve` runs, in place of this process; gives only the error of a failure.
Error execute(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// Runs a command as the user, in place of this process: its groups, group and user ids, a
// login environment, the home folder as working folder. A logical tool path
// ("/usr/bin/open") runs the program the system tools table names for it. Where systemd
// manages the machine the service manager starts it (serviceManagerCommand), so that it
// neither stays inside the calling service's sandbox nor in its cgroup; with a time limit,
// systemd stops that unit once it has run so long (elsewhere the command runs in place of this
// process, where its caller ends it). Returns only on failure.
Error runAsUser(uid_t uid, const std::vector<std::string>& command,
                std::optional<std::chrono::seconds> timeLimit = std::nullopt);

}  // namespace velmar::tools
