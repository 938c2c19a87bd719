#include "platform/tools/launchctl/CloneSessionStart.h"

#include <fcntl.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "platform/process/Pidfd.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/system/SystemPaths.h"
#include "platform/system/SystemTools.h"
#include "platform/tools/clonesession/OwnEntryMounts.h"
#include "platform/tools/clonesession/SessionChannel.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/tools/launchctl/SessionOwnEntries.h"
#include "platform/tools/launchctl/SessionServing.h"
#include "platform/tools/launchctl/UserSession.h"

namespace velmar::tools {

namespace {

// Set in the unit systemd starts for the session, which goes on here rather than asking
// systemd again.
constexpr char inServiceUnitVariable[] = "VELMAR_CLONE_SESSION_UNIT";
// What runs what a clone opens for the user, installed beside this program.
constexpr char openerProgram[] = "usersession";

std::filesystem::path thisProgram() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

// The session's root side: what the start asks, done or refused.
class SessionStarter {
public:
    SessionStarter(UserAccount user, std::string clone, fs::UniqueFd home, fs::UniqueFd outside,
                   std::vector<std::string> environment)
        : user_(std::move(user)), clone_(std::move(clone)), home_(std::move(home)), outside_(std::move(outside)),
          environment_(std::move(environment)), binds_(home_.get(), user_.uid) {}

    // One request of the start's, done or refused.
    Status handle(SessionRequest& request) {
        if (request.kind == SessionRequest::Kind::bindOwnEntries) return bind(request.words);
        return startOpener(request);
    }

private:
    Status bind(const std::vector<std::string>& words) {
        return setUpOwnEntries(words, home_.get(), clone_, user_, binds_);
    }

    // The session has one opener: the keeper asks once, and a request beyond it (anything of
    // the user's that holds the channel can make one) is refused, so that no session makes root
    // fork more. It runs outside the session's namespace, as the user, in a session of its own;
    // it gets the listening socket as descriptor 3 and the keeper's pidfd as 4. It is started
    // through a child of ours that ends at once, still root's (the user cannot stop it), which is
    // reaped here: the opener is no child of this program, so it never stays one as a zombie.
    Status startOpener(SessionRequest& request) {
        if (openerAsked_) return failure("the session's opener was started already", EALREADY);
        openerAsked_ = true;
        const auto program = (thisProgram().parent_path() / openerProgram).string();
        std::vector<std::string> argv{program, "--serve", request.words.front()};
        std::vector<char*> arguments;
        for (auto& word : argv) arguments.push_back(word.data());
        arguments.push_back(nullptr);
        std::vector<char*> entries;
        for (auto& entry : environment_) entries.push_back(entry.data());
        entries.push_back(nullptr);
        const int listening = request.descriptors[0].get();
        const int keeper = request.descriptors[1].get();

        pid_t child = ::fork();
        if (child < 0) return unexpected(fs::systemError("fork", errno));
        if (child == 0) {
            if (::setns(outside_.get(), CLONE_NEWNS) != 0 || ::setsid() < 0) ::_exit(126);
            int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
            // Each moved above the numbers it goes to first, which either may hold now.
            const int listeningAbove = ::fcntl(listening, F_DUPFD, 10);
            const int keeperAbove = ::fcntl(keeper, F_DUPFD, 10);
            if (listeningAbove < 0 || keeperAbove < 0 || ::dup2(listeningAbove, 3) < 0 || ::dup2(keeperAbove, 4) < 0)
                ::_exit(126);
            ::closefrom(5);
            const pid_t opener = ::fork();
            if (opener < 0) ::_exit(126);
            if (opener > 0) ::_exit(0);
            if (!becomeUser(user_) || (::chdir(user_.home.c_str()) != 0 && ::chdir("/") != 0)) ::_exit(126);
            resetSignals();
            ::execve(arguments[0], arguments.data(), entries.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure("the session's opener could not be started");
        return {};
    }

    UserAccount user_;
    std::string clone_;
    fs::UniqueFd home_;
    fs::UniqueFd outside_;
    std::vector<std::string> environment_;
    SessionBinds binds_;
    bool openerAsked_ = false;
};

// The user's home: the folder the caller holds open and hands on, or, in the unit systemd
// started (which inherits no descriptor), the user's home reached from "/" through folders of
// root's that no one else may change. It must be the user's.
Expected<fs::UniqueFd> openHome(const std::optional<int>& inherited, const UserAccount& user) {
    fs::UniqueFd home;
    if (inherited) {
        home.reset(::fcntl(*inherited, F_DUPFD_CLOEXEC, 3));
        if (!home) return unexpected(fs::systemError("the home folder", errno));
        ::close(*inherited);
    } else {
        auto opened = fs::openFromRoot(user.home, O_PATH | O_DIRECTORY, fs::WalkFlags::rootOwnedOnly);
        if (!opened) return failure("the home folder " + user.home + ": " + opened.error().message, opened.error().systemCode);
        home = std::move(*opened);
    }
    auto status = fs::statFd(home.get());
    if (!status) return unexpected(status.error());
    if (status->uid != user.uid || !status->isDirectory()) return failure("the home folder handed on is not the user's");
    return home;
}

// The same folder as `home` (of the mount namespace this process was in), reached in this one: a
// mount is bound only over what lies on this namespace's own mounts. Found again by its path,
// through folders of root's that no one else may change, and taken only where it is the very
// folder held.
Expected<fs::UniqueFd> inThisNamespace(const fs::UniqueFd& home) {
    std::string path(4096, '\0');
    ssize_t length = ::readlink(fs::descriptorPath(home.get()).c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return unexpected(fs::systemError("the home folder", errno));
    path.resize(static_cast<std::size_t>(length));
    auto again = fs::openFromRoot(path, O_PATH | O_DIRECTORY, fs::WalkFlags::rootOwnedOnly);
    if (!again) return failure("the home folder " + path + ": " + again.error().message, again.error().systemCode);
    auto before = fs::statFd(home.get());
    auto now = fs::statFd(again->get());
    if (!before || !now || before->device != now->device || before->inode != now->inode)
        return failure("the home folder " + path + " changed while the clone's session was made");
    return again;
}

// Makes this process's mount namespace the session's own (see enterPrivateMountNamespace),
// counted among the user's mount namespaces rather than root's: the kernel counts those of each
// user who makes one (up to /proc/sys/user/max_mnt_namespaces), and the user can keep the
// session's alive after it (a process left in it, its /proc entry held open). So it is made with
// the user's effective id, root's capabilities kept for this step alone.
Status enterSessionNamespaceAsUser(uid_t uid) {
    const int bits = ::prctl(PR_GET_SECUREBITS);
    if (bits < 0 || ::prctl(PR_SET_SECUREBITS, bits | SECBIT_NO_SETUID_FIXUP) != 0)
        return unexpected(fs::systemError("the secure bits", errno));
    if (::setresuid(-1, uid, -1) != 0) {
        const int error = errno;
        ::prctl(PR_SET_SECUREBITS, bits);
        return unexpected(fs::systemError("setresuid", error));
    }
    auto entered = enterPrivateMountNamespace();
    // Root again, or nothing more is done here.
    if (::setresuid(-1, 0, -1) != 0 || ::prctl(PR_SET_SECUREBITS, bits) != 0) ::_exit(126);
    return entered;
}

// Has systemd start this program again as root in a unit of the user's slice, as `runAsUser`
// does for a program of the user's. The caller's environment goes by name, never on a command
// line others can read.
Error startThroughServiceManager(uid_t uid, const fs::DescriptorPath& clone, const std::vector<std::string>& command) {
    std::vector<std::string> environment{std::string(inServiceUnitVariable) + "=1", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (const char* root = std::getenv(systemRootVariable)) environment.push_back(std::string(systemRootVariable) + "=" + root);
    // The unit's program gets no descriptor of ours: it opens the home again by its path.
    std::vector<std::string> arguments{"asuser", std::to_string(uid), "--clone-session", clone.relative};
    arguments.insert(arguments.end(), command.begin(), command.end());
    auto unit = serviceManagerCommand(uid, std::nullopt, environment, thisProgram(), arguments);
    if (std::getenv(process::callerEnvironmentVariable))
        unit.insert(unit.end() - static_cast<std::ptrdiff_t>(arguments.size()) - 2,
                    std::string("--setenv=") + process::callerEnvironmentVariable);
    resetSignals();
    return execute(unit, process::currentEnvironment());
}

}  // namespace

bool isCloneFolderName(std::string_view name) {
    if (name.size() < 2 || name.size() > 64 || name.front() != 'c') return false;
    for (char c : name.substr(1))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

Error startCloneSession(uid_t uid, const std::string& clonePath, const std::vector<std::string>& command) {
    const bool inUnit = std::getenv(inServiceUnitVariable) != nullptr;
    auto clone = fs::parseDescriptorPath(clonePath);
    if (!clone && inUnit) clone = fs::DescriptorPath{-1, clonePath};
    if (!clone || clone->relative.empty() || clone->relative.starts_with('/') ||
        !isCloneFolderName(std::filesystem::path(clone->relative).filename().string()))
        return Error{clonePath + ": not a clone's folder below a home held open"};
    auto user = lookUpAccount(uid);
    if (!user) return user.error();
    if (startsThroughServiceManager() && !inUnit) return startThroughServiceManager(uid, *clone, command);
    const auto deadline = std::chrono::steady_clock::now() + sessionServingLimit;
    auto place = takeSessionServerPlace(SystemPaths::fromEnvironment(), uid);
    if (!place && place.error().systemCode == EBUSY) {
        reportFailure("launchctl", place.error().message);
        std::exit(sessionServersBusyStatus);
    }
    if (!place) return place.error();
    const auto environment = loginEnvironmentOf(*user, process::currentEnvironment());
    const auto program = SystemTools(SystemPaths::fromEnvironment()).programFor(command.front());

    auto home = openHome(clone->fd >= 0 ? std::optional<int>(clone->fd) : std::nullopt, *user);
    if (!home) return home.error();
    fs::UniqueFd outside(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (!outside) return fs::systemError("/proc/self/ns/mnt", errno);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return fs::systemError("socketpair", errno);
    fs::UniqueFd ours(ends[0]), theirs(ends[1]);
    if (auto entered = enterSessionNamespaceAsUser(user->uid); !entered) return entered.error();
    auto homeHere = inThisNamespace(*home);
    if (!homeHere) return homeHere.error();

    auto startEnvironment = environment;
    startEnvironment.push_back(std::string(sessionChannelVariable) + "=" + std::to_string(theirs.get()));
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), command.begin() + 1, command.end());
    pid_t child = ::fork();
    if (child < 0) return fs::systemError("fork", errno);
    if (child == 0) {
        ours.reset();
        place->reset();
        if (auto became = becomeUser(*user); !became) {
            reportFailure("launchctl", became.error().message);
            ::_exit(1);
        }
        if (::chdir(user->home.c_str()) != 0 && ::chdir("/") != 0) ::_exit(1);
        ::fcntl(theirs.get(), F_SETFD, 0);
        resetSignals();
        auto failed = execute(argv, startEnvironment);
        reportFailure("launchctl", failed.message);
        ::_exit(127);
    }
    theirs.reset();
    // Our child, not yet reaped: the pid is still its own.
    auto startEnd = process::Pidfd::open(child);
    if (!startEnd) return fs::systemError("the start's process", errno);
    SessionStarter starter(std::move(*user), clone->relative, std::move(*homeHere), std::move(outside), environment);
    const auto status = serveSessionStart(std::move(ours), child, *startEnd, deadline,
                                          [&](SessionRequest& request) { return starter.handle(request); });
    if (status) std::exit(*status);
    reportFailure("launchctl", "the clone's start did not end within " + std::to_string(sessionServingLimit.count()) +
                                   " seconds; it is left to go on by itself");
    std::exit(startUnsettledStatus);
}

}  // namespace velmar::tools
