#include "helper/service/HelperListenerDelegate.h"

#include <fcntl.h>

#include <string>

#include "helper/protocol/InstallationIntegrity.h"
#include "helper/service/BuildNumber.h"
#include "helper/service/UnavailableEngines.h"
#include "platform/fs/FileOps.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::helper {

namespace {

// The identity of the file a process runs, opened through the kernel's own link, which
// keeps pointing at that file even when another one has been moved to its path.
std::optional<fs::FileIdentity> runningExecutableIdentity(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    fs::UniqueFd running(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
    if (!running) return std::nullopt;
    auto status = fs::statFd(running.get());
    if (!status) return std::nullopt;
    return fs::identityOf(*status);
}

}  // namespace

CallerEngines unavailableEngines(const CallerAccount&) {
    return {std::make_shared<UnavailableCloneEngine>(), std::make_shared<UnavailableCloneDeletionEngine>(),
            std::make_shared<UnavailableApplicationUninstallEngine>()};
}

HelperListenerDelegate::HelperListenerDelegate(Configuration configuration)
    : configuration_(std::move(configuration)) {}

std::shared_ptr<ipc::ConnectionServing> HelperListenerDelegate::acceptConnection(
    const ipc::PeerCredentials& peer) const {
    // The client requirement comes first: nothing else is looked at for code that fails it.
    if (!peer.executable || !configuration_.requirementCheck) return nullptr;
    auto running = runningExecutableIdentity(peer.pid);
    if (!running || !configuration_.requirementCheck->checkExecutable(*peer.executable, running)) return nullptr;

    auto context = resolveUserContext(peer.uid, configuration_.userRecords);
    if (!context) return nullptr;
    return makeService(context->homeDirectory, peer.uid, context->groupID);
}

std::shared_ptr<HelperXPCService> HelperListenerDelegate::makeService(const std::filesystem::path& homeDirectory,
                                                                      uid_t userID, gid_t groupID) const {
    OperationQueue queue(configuration_.queueOptions);
    auto installed = protocol::InstalledHelperPaths::resolvedBy(configuration_.systemPaths);
    auto engines = configuration_.makeEngines(CallerAccount{homeDirectory, userID, groupID});
    auto verifier = protocol::HelperInstallationIntegrityVerifier::forInstalledPaths(installed);
    auto handler = std::make_shared<const HelperRequestHandler>(HelperRequestHandler::Collaborators{
        std::move(engines.cloneEngine),
        std::move(engines.cloneDeletionEngine),
        std::move(engines.applicationUninstallEngine),
        &OperationCancellationRegistry::shared(),
        HelperUninstaller(installed),
        [verifier] { return verifier.verify(); },
        currentBuildNumber(),
    });
    return std::make_shared<HelperXPCService>(std::move(handler), std::move(queue), configuration_.bootout);
}

CloneGatekeeperListenerDelegate::CloneGatekeeperListenerDelegate(
    std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry,
    ExecutablePathLookup executablePathForProcess)
    : authorizationRegistry_(std::move(authorizationRegistry)),
      executablePathForProcess_(executablePathForProcess ? std::move(executablePathForProcess)
                                                         : ExecutablePathLookup(process::executablePath)) {}

std::shared_ptr<ipc::ConnectionServing> CloneGatekeeperListenerDelegate::acceptConnection(
    const ipc::PeerCredentials& peer) const {
    if (peer.uid == 0) return nullptr;
    return std::make_shared<CloneGatekeeperXPCService>(authorizationRegistry_, peer.pid, peer.uid,
                                                       executablePathForProcess_);
}

}  // namespace velmar::helper
