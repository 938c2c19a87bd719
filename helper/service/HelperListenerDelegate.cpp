#include "helper/service/HelperListenerDelegate.h"

#include <fcntl.h>

#include <atomic>
#include <string>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/protocol/InstallationIntegrity.h"
#include "helper/service/BuildNumber.h"
#include "helper/service/CallerPictureDecoding.h"
#include "helper/service/ServiceLimits.h"
#include "helper/service/UnavailableEngines.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"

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

// The environment of the process that connected, read through its pidfd when a call needs it:
// what the caller's own process holds, never what a later process under its pid holds.
process::CallerEnvironmentReading callerEnvironment(const ipc::PeerCredentials& peer) {
    return [uid = peer.uid, pidfd = peer.pidfd] {
        return pidfd ? process::readCallerEnvironment(uid, *pidfd) : process::CallerEnvironment{};
    };
}

}  // namespace

CallerEngines unavailableEngines(const CallerAccount&) {
    return {std::make_shared<UnavailableCloneEngine>(), std::make_shared<UnavailableCloneDeletionEngine>(),
            std::make_shared<UnavailableApplicationUninstallEngine>()};
}

HelperListenerDelegate::HelperListenerDelegate(Configuration configuration)
    : configuration_(std::move(configuration)),
      statusReplies_(std::make_shared<const protocol::EncodedStatusReplies>(currentBuildNumber())),
      installationCheck_(std::make_shared<protocol::WatchedInstallationCheck>(
          protocol::HelperInstallationIntegrityVerifier::forInstalledPaths(
              protocol::InstalledHelperPaths::resolvedBy(configuration_.systemPaths)))),
      decodingBudget_(std::make_shared<RequestDecodingBudget>(RequestDecodingBudget::daemonTotalBytes,
                                                              RequestDecodingBudget::daemonPatience)),
      decodingTurns_(std::make_shared<DecodingTurns>(callerDecodingPlaces)),
      imageDecoder_(SystemTools(configuration_.systemPaths).programFor(tool::imageDecode)) {}

std::shared_ptr<ipc::ConnectionServing> HelperListenerDelegate::acceptConnection(
    const ipc::PeerCredentials& peer) const {
    // A connection made without the group came from code the loader's environment or a
    // tracer may have changed, or from a process that has exec'd a signed program since.
    if (!configuration_.applicationGroupID || peer.gid != *configuration_.applicationGroupID) return nullptr;
    // Then the client requirement: nothing else is looked at for code that fails it.
    if (!peer.executable || !configuration_.requirementCheck) return nullptr;
    auto running = runningExecutableIdentity(peer.pid);
    if (!running || !configuration_.requirementCheck->checkExecutable(*peer.executable, running)) return nullptr;

    auto context = resolveUserContext(peer.uid, configuration_.userRecords);
    if (!context) return nullptr;
    AdministratorConfirmation confirmAdministrator;
    if (configuration_.administratorConfirmation)
        confirmAdministrator = configuration_.administratorConfirmation(peer, context->groupID);
    return makeService(CallerAccount{context->homeDirectory, peer.uid, context->groupID, callerEnvironment(peer),
                                     std::move(confirmAdministrator)});
}

std::shared_ptr<HelperXPCService> HelperListenerDelegate::makeService(const CallerAccount& account) const {
    OperationQueue queue(configuration_.queueOptions);
    auto pictures = std::make_shared<CallerPictureDecoding>(decodingTurns_, account.userID, imageDecoder_);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    CallerAccount caller = account;
    caller.pictureDecoding = pictures;
    caller.connectionClosed = [closed] { return closed->load(); };
    auto engines = configuration_.makeEngines(caller);
    auto handler = std::make_shared<const HelperRequestHandler>(HelperRequestHandler::Collaborators{
        std::move(engines.cloneEngine),
        std::move(engines.cloneDeletionEngine),
        std::move(engines.applicationUninstallEngine),
        &OperationCancellationRegistry::shared(),
        HelperUninstaller::forSystem(configuration_.systemPaths),
        [check = installationCheck_] { return check->verify(); },
        currentBuildNumber(),
        statusReplies_,
        caller.userID,
        caller.confirmAdministrator,
        decodingBudget_,
    });
    return std::make_shared<HelperXPCService>(std::move(handler), std::move(queue), configuration_.bootout,
                                              [pictures, closed] {
                                                  closed->store(true);
                                                  pictures->connectionClosed();
                                              });
}

CloneGatekeeperListenerDelegate::CloneGatekeeperListenerDelegate(
    std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry)
    : authorizationRegistry_(std::move(authorizationRegistry)) {}

std::shared_ptr<ipc::ConnectionServing> CloneGatekeeperListenerDelegate::acceptConnection(
    const ipc::PeerCredentials& peer) const {
    if (peer.uid == 0) return nullptr;
    auto executable = [path = peer.executable, pidfd = peer.pidfd]() -> std::optional<std::filesystem::path> {
        if (!path || !pidfd || pidfd->hasExited()) return std::nullopt;
        return path;
    };
    return std::make_shared<CloneGatekeeperXPCService>(authorizationRegistry_, peer.pid, peer.uid, std::move(executable));
}

}  // namespace velmar::helper
