/*
 * Restores a clone in one run of one object. Preparation comes first because it fills the members
 * that later steps read: identity, layout, claim, source path and version, the open clones folder
 * and the name for the old folder. A clone that passes the intactness checks is answered at once;
 * otherwise the old folder is renamed, a new clone is created and the user data moves into it. One
 * flag remembers whether a folder was really renamed, and both the data move and the rollback
 * depend on it.
 */
#include "helper/cloneengine/CloneRestoration.h"

#include <mutex>
#include <vector>

#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneBundleSteps.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneFolderLeftovers.h"
#include "helper/cloneengine/InstalledClone.h"
#include "helper/cloneengine/RestorationRepair.h"
#include "helper/cloneengine/StagedToolRuns.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "helper/protocol/SigningProfiles.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::RestoreCloneResponse;
namespace sfo = SecureFileOperations;

namespace {

// A source without a version of its own.
constexpr char unknownVersion[] = "\u2014";

}  // namespace

TransactionResult<RestoreCloneResponse> CloneRestoration::run() {
    // Held until the run returns, so the lock covers the rollback too.
    std::lock_guard restoring(engine_.restorationLock());
    if (auto prepared = prepare(); !prepared) return unexpected(std::move(prepared).error());

    if (auto manifest = intactManifest()) {
        if (manifest->sourceBundleIdentifier != request_.expectedSourceBundleIdentifier)
            return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用与分身记录不一致。"));
        // The manifest's version goes before the source's: with 2.0 in the manifest and 2.1 in the
        // source, the answer is 2.0. The source's version serves only where the manifest has none.
        return answer(manifest->sourceVersion.value_or(sourceVersion_));
    }

    // A failure here needs no rollback: the rename is the last step that can fail, so the old
    // folder still has its own name.
    if (auto aside = setOldFolderAside(); !aside) return unexpected(std::move(aside).error());
    if (auto rebuilt = rebuild(); !rebuilt) return unexpected(std::move(rebuilt).error());
    return answer(sourceVersion_);
}

EngineResult<void> CloneRestoration::prepare() {
    if (isCancelled_ && isCancelled_()) return unexpected(cancellationFailure());
    identity_ =
        VELMAR_TRY(CloneEngine::validateCloneIdentity(request_.cloneID, request_.shortID, request_.bundleIdentifier));
    layout_ = engine_.layoutFor(identity_);
    // Another connection's operation on this clone: its folders are not ours to move.
    claim_.emplace(VELMAR_TRY(claimClone(layout_, identity_)));

    const auto& expected = request_.expectedSourceBundleIdentifier;
    auto source = VELMAR_TRY(engine_.validateSourceApplication(request_.sourcePath, expected));
    sourceURL_ = source.url.string();
    VELMAR_TRY(engine_.preflightClone(sourceURL_, expected));
    auto version = readShortVersion(source.pinnedPath());
    if (!version) return unexpected(source.named(version.error()));
    // A source that can be read but has no version goes on with the dash; only a failed read ends
    // the run.
    sourceVersion_ = version->value_or(unknownVersion);
    if (auto space = engine_.checkFreeSpace(source.pinnedPath()); !space) return unexpected(source.named(space.error()));

    VELMAR_TRY(engine_.ensureManagementDirectory(true));
    auto clones = VELMAR_TRY(engine_.openManagementDirectory(layout_.clonesRoot(), true));
    if (!clones)
        return unexpected(
            engineFailure(HelperErrorCode::sourceUnavailable, "管理目录不存在。", layout_.clonesRoot().string()));
    clonesFd_ = std::move(*clones);
    VELMAR_TRY(engine_.applyManagementOwnership(clonesFd_.get(), 0755));
    // Done with the claim held and before the intactness check, so that the check judges the clone
    // folder as the resumed work leaves it.
    VELMAR_TRY(resumeInterruptedRestorations(engine_, identity_, clonesFd_.get(), expected));
    restorationName_ = restorationDirectoryName(identity_, operationID_);
    return {};
}

// A failed check gives an empty result and drops its error, so an unreadable manifest and a broken
// signature alike lead to a rebuild instead of ending the run.
std::optional<protocol::HelperCloneManifest> CloneRestoration::intactManifest() const {
    auto manifest =
        engine_.verifyCloneBundleIdentity(identity_, clonesFd_.get(), layout_.cloneApplication().string());
    if (!manifest) return std::nullopt;
    // The bundle as the clone folder holds it, whatever became of the folders above.
    const std::filesystem::path application = fs::descriptorPath(
        clonesFd_.get(), identity_.folderName() + "/" + protocol::cloneApplicationName);
    if (!engine_.verifyCodeSignature(application, HelperErrorCode::verificationFailed) ||
        !engine_.verifyCloneSignature(application, identity_.bundleIdentifier()))
        return std::nullopt;
    return std::move(*manifest);
}

// Leftovers are settled before the folder is validated, and the clone's processes are ended before
// it is renamed. Where there is no folder, the manifest stays empty and nothing is renamed, which
// still counts as success.
EngineResult<void> CloneRestoration::setOldFolderAside() {
    const auto cloneName = identity_.folderName();
    std::optional<protocol::HelperCloneManifest> oldManifest;
    if (fs::statAt(clonesFd_.get(), cloneName)) {
        auto folder = VELMAR_TRY(sfo::openChildDirectory(cloneName, clonesFd_.get()));
        VELMAR_TRY(settleLeftovers(folder.get()));
        oldManifest = VELMAR_TRY(validateRestoreDirectory(folder.get(), identity_, layout_.cloneApplication().string(),
                                                          request_.expectedSourceBundleIdentifier));
    }
    VELMAR_TRY(engine_.terminateGatekeeperProcesses(layout_, oldManifest, "请先退出这个分身，再执行恢复。"));
    // Also reached when the first look found no folder; renaming a missing one would turn that
    // case into an error.
    if (!fs::statAt(clonesFd_.get(), cloneName)) return {};
    VELMAR_TRY(sfo::renameManagedItem(cloneName, restorationName_, clonesFd_.get()));
    movedAside_ = true;
    return {};
}

// What a stopped edit, upgrade or manifest write left in the old clone folder is settled as
// the inventory settles it, so that the folder holds only what a clone folder may hold. The
// claim keeps every other operation of this clone out meanwhile.
EngineResult<void> CloneRestoration::settleLeftovers(int cloneFolderFd) const {
    VELMAR_TRY(removeManifestTemporaries(cloneFolderFd));
    if (!fs::statAt(cloneFolderFd, protocol::cloneManifestFileName)) return {};
    // A manifest that is not this clone's is the folder check's to refuse.
    auto manifest = engine_.readCheckedManifest(identity_, cloneFolderFd, layout_.cloneApplication().string());
    if (!manifest) return {};
    return settleWorkingFolders(identity_, *manifest, cloneFolderFd, {});
}

TransactionResult<void> CloneRestoration::rebuild() {
    const protocol::CreateCloneRequest creation{identity_.id,
                                                identity_.shortID,
                                                sourceURL_,
                                                request_.expectedSourceBundleIdentifier,
                                                request_.displayName,
                                                request_.iconPNGData};
    TransactionFailure failure;
    auto created = engine_.createClone(creation, operationID_, operationID_, progress_, isCancelled_);
    // The new clone must match in ID, short ID, bundle identifier and path before user data moves
    // into it, so the data move stands last in this chain.
    if (!created) {
        failure = std::move(created).error();
    } else if (created->cloneID != identity_.id || created->shortID != identity_.shortID ||
               created->bundleIdentifier != identity_.bundleIdentifier() ||
               created->applicationPath != layout_.cloneApplication().string()) {
        failure = engineFailure(HelperErrorCode::verificationFailed, "恢复后的分身身份不匹配。");
    } else if (auto carried = carryDataOver(); !carried) {
        failure = std::move(carried).error();
    } else {
        return {};
    }

    if (std::holds_alternative<StagingQuarantine>(failure)) {
        // A tool may still write into the staging folder: no other operation may take this
        // clone until the daemon ends, whatever the rollback achieves.
        if (claim_) claim_->retainForever();
        (void)rollBack();
        // The quarantine goes out unchanged whatever the rollback did; a rollback error is dropped
        // here, unlike on the path below.
        return unexpected(std::move(failure));
    }
    auto& first = std::get<HelperFailure>(failure);
    auto errors = rollBack();
    // A complete rollback reports the original failure. An incomplete one changes the code to
    // rollbackFailed and keeps both causes in the detail, the original first and the rollback's
    // after a line break.
    if (!errors) return unexpected(std::move(failure));
    return unexpected(engineFailure(HelperErrorCode::rollbackFailed, "分身恢复失败，且未能完整回滚。",
                                    failureSummary(first) + "\n" + *errors));
}

EngineResult<void> CloneRestoration::carryDataOver() const {
    if (!movedAside_) return {};
    VELMAR_TRY(moveUserData(restorationName_, identity_.folderName(), clonesFd_.get()));
    const auto applicationPath = layout_.cloneApplication().string();
    // The old folder may go only after the move, and the callback looks into it through its open
    // descriptor for data that stayed behind. An error from here makes rebuild() roll back.
    return sfo::removeManagedDirectory(restorationName_, clonesFd_.get(), true, [&](int folderFd) {
        return refuseUnmigratedUserData(folderFd, identity_, applicationPath, request_.expectedSourceBundleIdentifier);
    });
}

// An empty result means that there was nothing to put back or that everything went back; a text
// means that one step failed and those after it were not tried.
std::optional<std::string> CloneRestoration::rollBack() const {
    if (!movedAside_ || !fs::statAt(clonesFd_.get(), restorationName_)) return std::nullopt;
    const auto cloneName = identity_.folderName();
    auto putBack = [&]() -> EngineResult<void> {
        if (fs::statAt(clonesFd_.get(), cloneName)) {
            // The order protects the data: it returns to the old folder before the new clone is
            // removed, since the removal would take it along, and the clone's name must be free
            // before the old folder can have it back. If no new folder is there, only the rename
            // runs.
            VELMAR_TRY(moveUserData(cloneName, restorationName_, clonesFd_.get()));
            VELMAR_TRY(engine_.removeCommittedClone(identity_, clonesFd_.get()));
        }
        return sfo::renameManagedItem(restorationName_, cloneName, clonesFd_.get());
    };
    if (auto back = putBack(); !back) return failureSummary(back.error());
    return std::nullopt;
}

RestoreCloneResponse CloneRestoration::answer(std::string sourceVersion) const {
    auto response = cloneResponse<RestoreCloneResponse>(identity_, layout_);
    response.operationID = operationID_;
    response.sourceVersion = std::move(sourceVersion);
    response.launchGatekeeperVersion = protocol::currentLaunchGatekeeperVersion;
    return response;
}

}  // namespace velmar::helper
