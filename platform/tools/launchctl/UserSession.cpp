#include "platform/tools/launchctl/UserSession.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/FileOps.h"
#include "platform/system/SystemPaths.h"
#include "platform/system/SystemTools.h"
#include "platform/tools/common/ToolSupport.h"

extern char** environ;

namespace velmar::tools {

namespace {

constexpr char userPath[] = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* callerVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", systemRootVariable};

struct UserRecord {
    std::string name;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

Expected<UserRecord> lookUp(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != 0) return unexpected(fs::systemError("user " + std::to_string(uid), error));
    if (!found) return failure("no user with id " + std::to_string(uid));
    UserRecord record{entry.pw_name, entry.pw_gid, entry.pw_dir ? entry.pw_dir : "/",
                      entry.pw_shell ? entry.pw_shell : ""};
    if (record.shell.empty()) record.shell = "/bin/sh";
    return record;
}

std::string valueOf(const std::vector<std::string>& environment, const std::string& name) {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return {};
}

}  // namespace

Expected<std::vector<std::string>> loginEnvironment(uid_t uid, const std::vector<std::string>& callerEnvironment) {
    auto user = lookUp(uid);
    if (!user) return unexpected(user.error());
    std::vector<std::string> environment{
        "HOME=" + user->home,
        "USER=" + user->name,
        "LOGNAME=" + user->name,
        "SHELL=" + user->shell,
        std::string("PATH=") + userPath,
    };
    std::string runtimeFolder = "/run/user/" + std::to_string(uid);
    struct stat status {};
    if (::lstat(runtimeFolder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid)
        environment.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
    for (const char* name : callerVariables) {
        auto value = valueOf(callerEnvironment, name);
        if (!value.empty()) environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

Error runAsUser(uid_t uid, const std::vector<std::string>& command) {
    auto user = lookUp(uid);
    if (!user) return user.error();
    std::vector<std::string> callerEnvironment;
    for (char** entry = environ; *entry; ++entry) callerEnvironment.emplace_back(*entry);
    auto environment = loginEnvironment(uid, callerEnvironment);
    if (!environment) return environment.error();
    auto program = SystemTools(SystemPaths::fromEnvironment()).programFor(command.front());

    if (::geteuid() != uid) {
        if (::initgroups(user->name.c_str(), user->gid) != 0) return fs::systemError("initgroups", errno);
        if (::setresgid(user->gid, user->gid, user->gid) != 0) return fs::systemError("setresgid", errno);
        if (::setresuid(uid, uid, uid) != 0) return fs::systemError("setresuid", errno);
    }
    if (::chdir(user->home.c_str()) != 0 && ::chdir("/") != 0) return fs::systemError("chdir", errno);
    resetSignals();

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < command.size(); ++i) argv.push_back(const_cast<char*>(command[i].c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : *environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    return fs::systemError(program.string(), errno);
}

}  // namespace velmar::tools
