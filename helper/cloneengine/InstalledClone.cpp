/*
 * Opens an installed clone for an operation in a fixed order: identity, claim, proof of manifest
 * and bundle, then the descriptors to keep. Members are filled step by step, so after a failure
 * some are set and the struct must not be used as an open clone.
 */
#include "helper/cloneengine/InstalledClone.h"

#include "helper/cloneengine/CloneBundleSteps.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/shared/SecureFileOperations.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

EngineResult<void> InstalledClone::open(const CloneEngine& engine, const Uuid& cloneID, std::string_view shortID,
                                        std::string_view bundleIdentifier) {
    VELMAR_TRY(engine.ensureManagementDirectory(false));
    identity = VELMAR_TRY(CloneEngine::validateCloneIdentity(cloneID, shortID, bundleIdentifier));
    layout = engine.layoutFor(identity);
    auto clones = VELMAR_TRY(engine.openManagementDirectory(engine.clonesFolder(), false));
    if (!clones) return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身应用。"));
    clonesFd = std::move(*clones);
    // Claimed before anything in the clone is read, so that another operation that takes claims
    // cannot change it between the check and its use.
    claim.emplace(VELMAR_TRY(claimClone(layout, identity)));

    manifest =
        VELMAR_TRY(engine.verifyCloneBundleIdentity(identity, clonesFd.get(), layout.cloneApplication().string()));
    cloneFd = VELMAR_TRY(sfo::openChildDirectory(identity.folderName(), clonesFd.get()));
    applicationFd = VELMAR_TRY(sfo::openChildDirectory(protocol::cloneApplicationName, cloneFd.get()));
    // Taken from the open descriptor and not from the path, so it describes the very folder that
    // applicationFd holds.
    applicationIdentity = VELMAR_TRY(openedIdentity(applicationFd.get()));
    return {};
}

}  // namespace velmar::helper
