/*
 * Turns a user id into an account, builds the environment that user's programs get, and replaces
 * the current process with a command run as that user. `runAsUser` ties these together: it looks
 * up the account, builds the environment, and then either hands both to systemd-run or changes its
 * own ids and executes the program directly. The account's optional group list links lookup and
 * change of identity, as it decides how the supplementary groups are set. Both ways end in
 * `execute`, so a return to the caller means failure.
 */
#include "platform/tools/launchctl/UserSession.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs/FileOps.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/process/UserGroups.h"
#include "platform/system/SystemPaths.h"
#include "platform/system/SystemTools.h"
#include "platform/tools/clonesession/SessionChannel.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace {

constexpr char userPath[] = "/usr/local/bin:/usr/bin:/bin";
constexpr char systemdRun[] = "/usr/bin/systemd-run";

// A user without a shell of their own gets the standard one.
UserAccount accountOf(uid_t uid, std::string name, gid_t gid, std::string home, std::string shell) {
    return {uid, std::move(name), gid, std::move(home), shell.empty() ? "/bin/sh" : std::move(shell), std::nullopt};
}

// A user of the local password file comes from the local files; anyone else is asked of the
// name services.
std::optional<UserAccount> localUser(uid_t uid) {
    auto account = process::localAccount(uid);
    if (!account) return std::nullopt;
    auto user = accountOf(uid, account->name, account->groupID, account->home, account->shell);
    // A list filled in here makes `becomeUser` set exactly these groups. An account from the name
    // services has none, and its groups are left to initgroups.
    user.groups = process::localGroupsOf(user.name, user.gid);
    return user;
}

// A missing variable and an empty one both give "", so callers treat them alike.
std::string valueOf(const std::vector<std::string>& environment, const std::string& name) {
    return process::variableOf(environment, name).value_or("");
}

// Variables of our own that pass between our programs on the way and never reach the user's.
bool isOwnVariableOfTheWay(const std::string& entry) {
    // The "=" must follow the name directly: for a name X, "X=1" matches and "XY=1" does not. The
    // size check comes first and keeps the index inside the entry.
    for (std::string_view name : {std::string_view(systemRootVariable), std::string_view(process::callerEnvironmentVariable),
                                  std::string_view(process::startReportVariable), std::string_view(sessionChannelVariable)})
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
    return false;
}

// The whole environment the caller handed on, where it did.
std::optional<std::vector<std::string>> handedOnEnvironment(const std::vector<std::string>& callerEnvironment) {
    auto packed = process::variableOf(callerEnvironment, process::callerEnvironmentVariable);
    if (!packed) return std::nullopt;
    auto entries = process::unpackEnvironment(*packed);
    // A value that cannot be unpacked counts as nothing handed on, and the caller then gets the
    // plain login environment.
    if (!entries) return std::nullopt;
    std::erase_if(*entries, isOwnVariableOfTheWay);
    return entries;
}

}  // namespace

Expected<UserAccount> lookUpAccount(uid_t uid) {
    if (auto local = localUser(uid)) return std::move(*local);
    passwd entry{};
    passwd* found = nullptr;
    // The strings in `entry` point into this buffer, so it must live until `accountOf` has copied
    // them. An entry too large for it fails with ERANGE.
    std::vector<char> buffer(16384);
    int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0) return unexpected(fs::systemError("user " + std::to_string(uid), error));
    if (!found) return failure("no user with id " + std::to_string(uid));
    return accountOf(uid, entry.pw_name, entry.pw_gid, entry.pw_dir ? entry.pw_dir : "/",
                     entry.pw_shell ? entry.pw_shell : "");
}

// The order matters: the supplementary groups and the group id need root's rights, which setresuid
// gives up, so the user id goes last. Setting the real, effective and saved ids together leaves no
// old id to return to. After a failure halfway some ids may already have changed, so the caller
// must not go on to run anything.
Status becomeUser(const UserAccount& user) {
    if (::geteuid() == user.uid) return {};
    if (user.groups) {
        if (::setgroups(user.groups->size(), user.groups->data()) != 0) return unexpected(fs::systemError("setgroups", errno));
    } else if (::initgroups(user.name.c_str(), user.gid) != 0) {
        return unexpected(fs::systemError("initgroups", errno));
    }
    if (::setresgid(user.gid, user.gid, user.gid) != 0) return unexpected(fs::systemError("setresgid", errno));
    if (::setresuid(user.uid, user.uid, user.uid) != 0) return unexpected(fs::systemError("setresuid", errno));
    return {};
}

std::vector<std::string> loginEnvironmentOf(const UserAccount& user, const std::vector<std::string>& callerEnvironment) {
    const std::vector<std::string> login{
        "HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name, "SHELL=" + user.shell,
        std::string("PATH=") + userPath,
    };
    std::vector<std::string> environment;
    // What the caller handed on wins, and login values fill only the gaps: with a PATH handed on,
    // the standard one is not added. Without it, the environment starts from the login values and
    // takes just the session variables from the caller.
    if (auto handedOn = handedOnEnvironment(callerEnvironment)) {
        environment = std::move(*handedOn);
        for (const auto& entry : login)
            if (!process::variableOf(environment, entry.substr(0, entry.find('=')))) environment.push_back(entry);
    } else {
        environment = login;
        auto session = process::sessionVariablesFor(user.uid, callerEnvironment);
        if (valueOf(session, "XDG_RUNTIME_DIR").empty()) {
            // The runtime folder of the user's login, when there is one.
            auto fallback = process::sessionVariablesFor(user.uid, {"XDG_RUNTIME_DIR=/run/user/" + std::to_string(user.uid)});
            session.insert(session.end(), fallback.begin(), fallback.end());
        }
        environment.insert(environment.end(), session.begin(), session.end());
    }
    // The handed-on entries had this variable removed above, so it is added back from the caller's
    // own environment, and only when it has a value.
    if (auto root = valueOf(callerEnvironment, systemRootVariable); !root.empty())
        environment.push_back(std::string(systemRootVariable) + "=" + root);
    return environment;
}

Expected<std::vector<std::string>> loginEnvironment(uid_t uid, const std::vector<std::string>& callerEnvironment) {
    auto user = VELMAR_TRY(lookUpAccount(uid));
    return loginEnvironmentOf(user, callerEnvironment);
}

std::vector<std::string> serviceManagerCommand(uid_t uid, std::optional<gid_t> gid,
                                               const std::vector<std::string>& environment,
                                               const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> command{systemdRun, "--quiet", "--collect", "--wait", "--pipe"};
    // Without a group id neither option is written, and `uid` then only chooses the slice.
    if (gid) command.insert(command.end(), {"--uid=" + std::to_string(uid), "--gid=" + std::to_string(*gid)});
    command.insert(command.end(), {"--slice=user-" + std::to_string(uid) + ".slice",
                                   // The user's home, or "/" when it is missing.
                                   "--property=WorkingDirectory=-~",
                                   // What the program leaves running (a clone it opened) stays
                                   // when the program ends.
                                   "--property=KillMode=process"});
    for (const auto& entry : environment) command.push_back("--setenv=" + entry);
    // Ends systemd-run's own options, so that arguments of the program that begin with a dash
    // reach the program.
    command.push_back("--");
    command.push_back(program.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool startsThroughServiceManager() {
    return SystemPaths::fromEnvironment().isManagedBySystemd() && ::access(systemdRun, X_OK) == 0;
}

// The pointer arrays borrow the strings of `argv` and `environment`, which must stay unchanged
// until execve. `argv` must not be empty, and its first entry has to be a path, since execve does
// not search PATH.
Error execute(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> entries;
    for (const auto& entry : environment) entries.push_back(const_cast<char*>(entry.c_str()));
    entries.push_back(nullptr);
    ::execve(arguments[0], arguments.data(), entries.data());
    return fs::systemError(argv.front(), errno);
}

Error runAsUser(uid_t uid, const std::vector<std::string>& command, std::optional<std::chrono::seconds> timeLimit) {
    auto user = lookUpAccount(uid);
    if (!user) return user.error();
    const auto environment = loginEnvironmentOf(*user, process::currentEnvironment());
    auto program = SystemTools(SystemPaths::fromEnvironment()).programFor(command.front());
    const std::vector<std::string> arguments(command.begin() + 1, command.end());

    if (startsThroughServiceManager()) {
        auto unit = serviceManagerCommand(uid, user->gid, environment, program, arguments);
        // Placed right after systemd-run's own path, so that it stands before the "--": a limit of
        // 90 seconds gives "--property=RuntimeMaxSec=90".
        if (timeLimit) unit.insert(unit.begin() + 1, "--property=RuntimeMaxSec=" + std::to_string(timeLimit->count()));
        resetSignals();
        // systemd-run itself keeps the current environment; the user's travels in the --setenv
        // options.
        return execute(unit, process::currentEnvironment());
    }
    if (auto became = becomeUser(*user); !became) return became.error();
    // Done after the change of identity, so the home is entered with the user's rights. One that
    // is missing or closed to the user gives way to "/".
    if (::chdir(user->home.c_str()) != 0 && ::chdir("/") != 0) return fs::systemError("chdir", errno);
    resetSignals();

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return execute(argv, environment);
}

}  // namespace velmar::tools
