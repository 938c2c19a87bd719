// The privileged daemon: serves the application and the clone launchers on its two Mach
// services until the system stops it.

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "helper/applicationsync/DesktopApplicationSync.h"
#include "helper/applicationsync/DesktopEntryWatch.h"
#include "helper/cloneengine/ManagementFolderHolder.h"
#include "helper/cloneengine/ManagementFolderRelease.h"
#include "helper/cloneengine/CloneLaunchAuthorizationRegistry.h"
#include "helper/protocol/InstallationLayout.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "helper/service/AdministratorConfirmation.h"
#include "helper/service/ClientRequirement.h"
#include "helper/service/CloneEngineService.h"
#include "helper/service/HelperJob.h"
#include "helper/service/HelperListenerDelegate.h"
#include "helper/service/ServiceLimits.h"
#include "helper/service/UserContext.h"
#include "platform/codesign/Requirement.h"
#include "platform/fs/FileOps.h"
#include "platform/codesign/RequirementCheck.h"
#include "platform/ipc/ApplicationGroup.h"
#include "platform/ipc/Listener.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/system/SystemPaths.h"
#include "platform/system/SystemTools.h"
#include "platform/values/Utf8.h"

namespace {

using namespace velmar;
using namespace velmar::helper;

// Messages name paths below users' homes, whose names their owners chose: what a terminal
// could take for a command is printed escaped (apt shows this to the administrator).
void log(const std::string& message) {
    std::fprintf(stderr, "VelmarHelper: %s\n", utf8::escapedForTerminal(message).c_str());
}

// Every connection holds a descriptor, and the services bound their connections well below
// this; the default soft limit (1024) is not.
void raiseDescriptorLimit() {
    constexpr rlim_t wanted = 65536;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) log("cannot raise the descriptor limit");
}

// A request of many megabytes passes through buffers of its size on several threads. Large
// buffers come straight from the system and go back to it when freed, instead of staying in
// the heap of whichever thread used them last (glibc would otherwise raise this threshold
// after each large buffer freed).
void returnLargeBuffersToTheSystem() { ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

// Only a file that still names this process: a later daemon may have replaced it.
void removeOwnPidFile(const std::filesystem::path& pidFile) {
    auto contents = fs::readFile(pidFile);
    if (contents && textOf(*contents) == std::to_string(::getpid()) + "\n") ::unlink(pidFile.c_str());
}

// The desktop's applications as bundles in "/Applications", for this root.
DesktopApplicationSync::Options applicationSyncOptions(const SystemPaths& paths, const SystemTools& tools) {
    return {paths, DesktopDataFolders::fromEnvironment(), tools.programFor(tool::desktopRun),
            tools.programFor(tool::imageDecode), [](std::string_view text) { log(std::string(text)); }};
}

// "--sync-applications": one sync and its report, for a package's trigger when an
// applications folder changed while the daemon was not running.
int syncApplicationsOnce() {
    const SystemPaths paths = SystemPaths::fromEnvironment();
    auto report = DesktopApplicationSync(applicationSyncOptions(paths, SystemTools(paths))).run();
    if (!report) {
        log("applications not synced: " + report.error().message);
        return 1;
    }
    std::printf("%d added, %d updated, %d removed, %d unchanged\n", report->added, report->updated, report->removed,
                report->unchanged);
    return 0;
}

// "1 entry", "2 entries".
std::string counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "--release-home-folders": for the package's removal, once the daemon has stopped. What it kept
// as root in every user's product folder goes back to that user, but for the folders another
// daemon on this machine (one on a local root) took last and still works in; a home that could
// not be done is named, and the others are done all the same.
int releaseHomeFoldersOnce() {
    const SystemPaths paths = SystemPaths::fromEnvironment();
    const HeldElsewhere heldElsewhere = [&paths](int clonesFolderFd) {
        return isHeldByAnotherRunningDaemon(clonesFolderFd, paths, helperServiceName);
    };
    HomeFolderRelease total;
    int homes = 0;
    int homesHeldElsewhere = 0;
    bool failed = false;
    for (const auto& owner : homeFolderOwners()) {
        auto release = releaseManagementFolders(owner, heldElsewhere);
        if (!release) {
            log(owner.home.string() + ": not given back to its owner: " + release.error().message);
            failed = true;
            continue;
        }
        if (release->heldElsewhere) {
            ++homesHeldElsewhere;
            continue;
        }
        if (release->released == 0 && release->kept == 0) continue;
        ++homes;
        total.released += release->released;
        total.kept += release->kept;
    }
    if (homes > 0) {
        std::printf("%s in %s given back to their owners", counted(total.released, "entry", "entries").c_str(),
                    counted(static_cast<std::uint64_t>(homes), "home", "homes").c_str());
        if (total.kept > 0)
            std::printf(", %s of root's with links elsewhere left as they were",
                        counted(total.kept, "file", "files").c_str());
        std::printf("\n");
    }
    if (homesHeldElsewhere > 0)
        std::printf("%s left as %s: another Velmar daemon on this machine works in %s\n",
                    counted(static_cast<std::uint64_t>(homesHeldElsewhere), "home", "homes").c_str(),
                    homesHeldElsewhere == 1 ? "it was" : "they were", homesHeldElsewhere == 1 ? "it" : "them");
    return failed ? 1 : 0;
}

int helperMain() {
    // Blocked before any thread starts, so every thread inherits the mask and only the
    // sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    returnLargeBuffersToTheSystem();
    // What the daemon starts in a user's session gets that user's display and language, never
    // the daemon's own (a service may have none, or another user's).
    process::removeOwnSessionVariables();

    const SystemPaths paths = SystemPaths::fromEnvironment();
    const SystemTools tools(paths);
    auto requirement = codesign::Requirement::compile(clientCodeSigningRequirement);
    if (!requirement) {
        log("the client requirement does not compile: " + requirement.error().message);
        return 1;
    }

    auto applicationGroup = ipc::applicationGroupID();
    if (!applicationGroup)
        log("the group " + std::string(ipc::applicationGroupName()) +
            " the application runs with is missing: no application can be served");

    // Tokens issued for the application's launches are redeemed on the launcher service.
    auto authorizationRegistry = std::make_shared<CloneLaunchAuthorizationRegistry>();
    HelperListenerDelegate::Configuration helperConfiguration{
        paths,
        authorizationRegistry,
        std::make_shared<codesign::CachingCodeRequirementChecker>(*requirement, paths.codesignAnchorsFolder()),
        applicationGroup,
        lookUpUserRecord,
        cloneEngineMaker(paths, tools, authorizationRegistry),
        bootoutHelperJob,
    };
    helperConfiguration.administratorConfirmation = [runner = std::make_shared<const ProcessCommandRunner>(tools)](
                                                        const ipc::PeerCredentials& peer, gid_t group) {
        return confirmAdministratorThroughPolkit(runner, peer, group);
    };
    const HelperListenerDelegate helperDelegate(std::move(helperConfiguration));
    const CloneGatekeeperListenerDelegate gatekeeperDelegate(authorizationRegistry);
    // The desktop's applications are kept in step for as long as the daemon runs.
    DesktopEntryWatch applicationWatch(applicationSyncOptions(paths, tools));

    auto helperListener = ipc::Listener::start(
        paths, helperServiceName,
        [&](const ipc::PeerCredentials& peer) { return helperDelegate.acceptConnection(peer); }, helperServiceLimits);
    if (!helperListener) {
        log("cannot listen for " + std::string(helperServiceName) + ": " + helperListener.error().message);
        return 1;
    }
    auto gatekeeperListener = ipc::Listener::start(
        paths, gatekeeperServiceName,
        [&](const ipc::PeerCredentials& peer) { return gatekeeperDelegate.acceptConnection(peer); },
        gatekeeperServiceLimits);
    if (!gatekeeperListener) {
        log("cannot listen for " + std::string(gatekeeperServiceName) + ": " + gatekeeperListener.error().message);
        return 1;
    }

    applicationWatch.start();
    // Another daemon's removal (of another system root) sees by it that this one runs and leaves
    // the folders it holds, in whatever namespaces either runs.
    auto announcement = RunningDaemonAnnouncement::start(paths, helperServiceName);
    if (!announcement) log("the other daemons' removals cannot see this one: " + announcement.error().message);

    // Outside systemd, "launchctl bootout" finds the daemon by this file.
    const auto pidFile = paths.jobPidFile(helperJobLabel);
    if (auto written = fs::writeFileAtomically(pidFile, bytesOf(std::to_string(::getpid()) + "\n"), 0644); !written)
        log("cannot write " + pidFile.string() + ": " + written.error().message);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    removeOwnPidFile(pidFile);
    // Closes every connection and removes the socket files.
    (*gatekeeperListener)->stop();
    (*helperListener)->stop();
    // A daemon that removed its own installation leaves no folder of its own either: the
    // service manager that ran it forgot its unit before it ended.
    std::error_code error;
    if (!std::filesystem::exists(paths.resolve(protocol::installedHelperExecutablePath), error) && !error)
        ::rmdir(paths.socketFolder().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        log("must run as root");
        return 1;
    }
    if (argc == 2 && std::string(argv[1]) == "--sync-applications") return syncApplicationsOnce();
    if (argc == 2 && std::string(argv[1]) == "--release-home-folders") return releaseHomeFoldersOnce();
    if (argc != 1) {
        std::fprintf(stderr, "usage: VelmarHelper [--sync-applications | --release-home-folders]\n");
        return 64;
    }
    return helperMain();
}
