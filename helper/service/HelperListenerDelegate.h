#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/cloneengine/CloneLaunchAuthorizationRegistry.h"
#include "helper/protocol/WatchedInstallationCheck.h"
#include "helper/service/AdministratorConfirmation.h"
#include "helper/service/CloneGatekeeperXPCService.h"
#include "helper/service/DecodingTurns.h"
#include "helper/service/EngineServing.h"
#include "helper/service/HelperXPCService.h"
#include "helper/service/UserContext.h"
#include "platform/codesign/RequirementCheck.h"
#include "platform/image/PictureDecoding.h"
#include "platform/ipc/ConnectionServing.h"
#include "platform/process/CallerEnvironment.h"
#include "platform/system/SystemPaths.h"

namespace velmar::helper {

// The accepted caller an engine works for.
struct CallerAccount {
    std::filesystem::path homeDirectory;
    uid_t userID = 0;
    gid_t groupID = 0;
    // The environment of the process that connected, read when a call uses it (a launch) and
    // within its bounds (see readCallerEnvironment): its graphical session and language checked
    // for the user, and the whole, only ever handed to a program started for the caller.
    process::CallerEnvironmentReading environment;
    // Whether the connected process may do what only an administrator may; none: it may not.
    AdministratorConfirmation confirmAdministrator{};
    // How the pictures of the connection's calls are decoded: in the caller's turn among every
    // caller's (set for each connection the daemon serves).
    std::shared_ptr<image::PictureDecoding> pictureDecoding{};
    // Whether the connection has closed: what waits only for its caller (a launch) is given up
    // then. None: it is never asked.
    CancellationCheck connectionClosed{};
};

// The engines of one accepted connection.
struct CallerEngines {
    std::shared_ptr<CloneEngineServing> cloneEngine;
    std::shared_ptr<CloneDeletionServing> cloneDeletionEngine;
    std::shared_ptr<ApplicationUninstallServing> applicationUninstallEngine;
};

using EngineMaking = std::function<CallerEngines(const CallerAccount&)>;

// Engines of a daemon built without them.
CallerEngines unavailableEngines(const CallerAccount&);

// Decides about each connection to the application service and builds what an accepted
// one is served by: its own queue, engines, handler and service.
class HelperListenerDelegate {
public:
    struct Configuration {
        SystemPaths systemPaths;
        std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry;
        // The client requirement, checked against the caller's executable.
        std::shared_ptr<codesign::CodeRequirementChecking> requirementCheck;
        // The group the application is installed set-group-ID to, which the connection's
        // credentials must carry; none (no such group): no caller is served.
        std::optional<gid_t> applicationGroupID;
        UserRecordLookup userRecords = lookUpUserRecord;
        EngineMaking makeEngines = unavailableEngines;
        HelperXPCService::BootoutAction bootout;
        OperationQueue::Options queueOptions{"com.ostry.velma.helper.operations"};
        // How a connected process proves itself an administrator (its user's group given);
        // none: no caller is one.
        std::function<AdministratorConfirmation(const ipc::PeerCredentials&, gid_t)> administratorConfirmation{};
    };

    explicit HelperListenerDelegate(Configuration configuration);

    // The caller must have connected from the signed application as it was started: the
    // connection made with the application's group (which only the installed program, run in
    // secure mode and untraced, holds, and which the kernel recorded at connect) and the
    // program it runs satisfying the client requirement. It must be a user other than root
    // with a password record and a home folder. Otherwise nothing is served and the
    // connection closes unanswered.
    std::shared_ptr<ipc::ConnectionServing> acceptConnection(const ipc::PeerCredentials& peer) const;

    std::shared_ptr<HelperXPCService> makeService(const CallerAccount& caller) const;

private:
    Configuration configuration_;
    std::shared_ptr<const protocol::EncodedStatusReplies> statusReplies_;
    // One for the daemon: every connection's status requests share the kept result.
    std::shared_ptr<protocol::WatchedInstallationCheck> installationCheck_;
    // One for the daemon: what every connection's requests may take while being decoded.
    std::shared_ptr<RequestDecodingBudget> decodingBudget_;
    // One for the daemon: the places where callers' pictures are decoded, and the program.
    std::shared_ptr<DecodingTurns> decodingTurns_;
    std::filesystem::path imageDecoder_;
};

// Decides about each connection to the launcher service: any user but root may redeem.
class CloneGatekeeperListenerDelegate {
public:
    explicit CloneGatekeeperListenerDelegate(std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry);

    // The service redeems for the executable resolved through the caller's pidfd on
    // acceptance, never for whatever a pid names later.
    std::shared_ptr<ipc::ConnectionServing> acceptConnection(const ipc::PeerCredentials& peer) const;

private:
    std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry_;
};

}  // namespace velmar::helper
