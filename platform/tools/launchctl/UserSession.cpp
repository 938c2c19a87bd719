#include "platform/tools/launchctl/UserSession.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/fs/FileOps.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/UserGroups.h"
#include "platform/system/SystemPaths.h"
#include "platform/system/SystemTools.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace {

constexpr char userPath[] = "/usr/local/bin:/usr/bin:/bin";
constexpr char systemdRun[] = "/usr/bin/systemd-run";

struct UserRecord {
    std::string name;
    gid_t gid = 0;
    std::string home;
    std::string shell;
    // The supplementary groups, when the local group file gave them; otherwise initgroups
    // asks the name services.
    std::optional<std::vector<gid_t>> groups;
};

// A user without a shell of their own gets the standard one.
UserRecord recordOf(std::string name, gid_t gid, std::string home, std::string shell) {
    return {std::move(name), gid, std::move(home), shell.empty() ? "/bin/sh" : std::move(shell), std::nullopt};
}

UserRecord recordOf(const passwd& entry) {
    return recordOf(entry.pw_name, entry.pw_gid, entry.pw_dir ? entry.pw_dir : "/",
                    entry.pw_shell ? entry.pw_shell : "");
}

// A user of the local password file comes from the local files; anyone else is asked of the
// name services.
std::optional<UserRecord> localUser(uid_t uid) {
    auto account = process::localAccount(uid);
    if (!account) return std::nullopt;
    UserRecord record = recordOf(account->name, account->groupID, account->home, account->shell);
    record.groups = process::localGroupsOf(record.name, record.gid);
    return record;
}

Expected<UserRecord> lookUp(uid_t uid) {
    if (auto local = localUser(uid)) return std::move(*local);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0) return unexpected(fs::systemError("user " + std::to_string(uid), error));
    if (!found) return failure("no user with id " + std::to_string(uid));
    return recordOf(entry);
}

std::string valueOf(const std::vector<std::string>& environment, const std::string& name) {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return {};
}

// Runs the program (argv[0]) in place of this process; gives only the error of a failure.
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

}  // namespace

namespace {

std::vector<std::string> loginEnvironmentOf(const UserRecord& user, uid_t uid,
                                            const std::vector<std::string>& callerEnvironment) {
    std::vector<std::string> environment{
        "HOME=" + user.home,
        "USER=" + user.name,
        "LOGNAME=" + user.name,
        "SHELL=" + user.shell,
        std::string("PATH=") + userPath,
    };
    if (auto root = valueOf(callerEnvironment, systemRootVariable); !root.empty())
        environment.push_back(std::string(systemRootVariable) + "=" + root);
    auto session = process::sessionVariablesFor(uid, callerEnvironment);
    if (valueOf(session, "XDG_RUNTIME_DIR").empty()) {
        // The runtime folder of the user's login, when there is one.
        auto fallback = process::sessionVariablesFor(uid, {"XDG_RUNTIME_DIR=/run/user/" + std::to_string(uid)});
        session.insert(session.end(), fallback.begin(), fallback.end());
    }
    environment.insert(environment.end(), session.begin(), session.end());
    return environment;
}

}  // namespace

Expected<std::vector<std::string>> loginEnvironment(uid_t uid, const std::vector<std::string>& callerEnvironment) {
    auto user = VELMAR_TRY(lookUp(uid));
    return loginEnvironmentOf(user, uid, callerEnvironment);
}

std::vector<std::string> serviceManagerCommand(uid_t uid, gid_t gid, const std::vector<std::string>& environment,
                                               const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> command{systemdRun,
                                     "--quiet",
                                     "--collect",
                                     "--wait",
                                     "--pipe",
                                     "--uid=" + std::to_string(uid),
                                     "--gid=" + std::to_string(gid),
                                     "--slice=user-" + std::to_string(uid) + ".slice",
                                     // The user's home, or "/" when it is missing.
                                     "--property=WorkingDirectory=-~",
                                     // What the program leaves running (a clone it opened) stays
                                     // when the program ends.
                                     "--property=KillMode=process"};
    for (const auto& entry : environment) command.push_back("--setenv=" + entry);
    command.push_back("--");
    command.push_back(program.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

Error runAsUser(uid_t uid, const std::vector<std::string>& command) {
    auto user = lookUp(uid);
    if (!user) return user.error();
    const auto environment = loginEnvironmentOf(*user, uid, process::currentEnvironment());
    const auto paths = SystemPaths::fromEnvironment();
    auto program = SystemTools(paths).programFor(command.front());
    const std::vector<std::string> arguments(command.begin() + 1, command.end());

    if (paths.isManagedBySystemd() && ::access(systemdRun, X_OK) == 0) {
        resetSignals();
        return execute(serviceManagerCommand(uid, user->gid, environment, program, arguments),
                       process::currentEnvironment());
    }
    if (::geteuid() != uid) {
        if (user->groups) {
            if (::setgroups(user->groups->size(), user->groups->data()) != 0) return fs::systemError("setgroups", errno);
        } else if (::initgroups(user->name.c_str(), user->gid) != 0) {
            return fs::systemError("initgroups", errno);
        }
        if (::setresgid(user->gid, user->gid, user->gid) != 0) return fs::systemError("setresgid", errno);
        if (::setresuid(uid, uid, uid) != 0) return fs::systemError("setresuid", errno);
    }
    if (::chdir(user->home.c_str()) != 0 && ::chdir("/") != 0) return fs::systemError("chdir", errno);
    resetSignals();

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return execute(argv, environment);
}

}  // namespace velmar::tools
