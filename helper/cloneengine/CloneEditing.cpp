#include "helper/cloneengine/CloneEditing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/cloneengine/BundleIdentityRewriting.h"
#include "helper/cloneengine/CloneBundleSteps.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneOwnership.h"
#include "helper/cloneengine/ClonePresentation.h"
#include "helper/cloneengine/CloneSigning.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/LauncherInstallation.h"
#include "helper/cloneengine/ReplacementBundle.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "helper/protocol/SigningProfiles.h"
#include "platform/fs/FolderWalk.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::EditCloneResponse;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperProgressStage;
namespace sfo = SecureFileOperations;

namespace {

constexpr char application[] = "Clone.app";

HelperFailure fileSystemFailure(const Error& error) { return unexpectedFailure(error); }

HelperFailure changedStructure(const std::string& name) {
    return engineFailure(HelperErrorCode::unsupportedStructure, "管理目录包含符号链接或无效组件。", name);
}

}  // namespace

CloneEditing::CloneEditing(const CloneEngine& engine, const protocol::EditCloneRequest& request,
                           const Uuid& operationID, const ProgressReporter& progress,
                           const CancellationCheck& isCancelled)
    : engine_(engine), request_(request), operationID_(operationID), progress_(progress), isCancelled_(isCancelled) {}

StepResult<EditCloneResponse> CloneEditing::run() {
    if (auto prepared = prepare(); !prepared) return unexpected(std::move(prepared).error());
    auto edited = editAndSwap();
    if (edited) return edited;
    return unexpected(rollBack(std::move(edited).error()));
}

void CloneEditing::report(HelperProgressStage stage, double fraction) const {
    if (progress_) progress_(stage, fraction);
}

EngineResult<void> CloneEditing::cancellationCheck() const {
    if (isCancelled_ && isCancelled_()) return unexpected(cancellationFailure());
    return {};
}

std::filesystem::path CloneEditing::editedBundle() const {
    return fs::descriptorPath(editingFd_.get(), application);
}

// Nothing is changed yet: the clone is checked, claimed and found not running.
EngineResult<void> CloneEditing::prepare() {
    VELMAR_TRY(cancellationCheck());
    VELMAR_TRY(clone_.open(engine_, request_.cloneID, request_.shortID, request_.bundleIdentifier));

    VELMAR_TRY(
        engine_.terminateGatekeeperProcesses(clone_.layout, clone_.manifest, "请先退出这个分身，再继续编辑。"));

    editingName_ = workingFolderName({WorkingFolderKind::editingCopy, operationID_});
    backupName_ = workingFolderName({WorkingFolderKind::editBackup, operationID_});
    (void)sfo::removeManagedEntry(editingName_, clone_.cloneFd.get());
    (void)sfo::removeManagedEntry(backupName_, clone_.cloneFd.get());
    // The edited bundle is a whole copy of the clone's, beside it on the same volume.
    return engine_.checkFreeSpace(fs::descriptorPath(clone_.applicationFd.get()));
}

// From here on a failure is undone before it leaves the operation.
StepResult<EditCloneResponse> CloneEditing::editAndSwap() {
    report(HelperProgressStage::copying, 0.15);
    VELMAR_TRY(makeEditingFolder());
    VELMAR_TRY(copyBundle(engine_, fs::descriptorPath(clone_.applicationFd.get()), editedBundle(), &isCancelled_,
                          "准备分身更新副本失败。"));
    VELMAR_TRY(cancellationCheck());

    report(HelperProgressStage::configuring, 0.42);
    VELMAR_TRY(configure());

    report(HelperProgressStage::signing, 0.58);
    VELMAR_TRY(signLauncherExecutables(engine_, editedBundle(), payloadName_, isCancelled_));
    VELMAR_TRY(signClone(engine_, editedBundle(), clone_.manifest.sourceBundleIdentifier, isCancelled_));

    report(HelperProgressStage::verifying, 0.82);
    VELMAR_TRY(verify());
    // The user's, as a created clone is; the editing folder still keeps everyone else out.
    VELMAR_TRY(normalizeCloneOwnership(engine_, editedBundle(), isCancelled_));
    // The ownership tools ran over the bundle: it is checked again before it becomes the clone.
    VELMAR_TRY(engine_.verifyCodeSignature(editedBundle(), HelperErrorCode::verificationFailed));
    VELMAR_TRY(cancellationCheck());

    VELMAR_TRY(swap());
    report(HelperProgressStage::registering, 0.95);
    VELMAR_TRY(refreshCloneRegistration(engine_, clone_.layout.cloneApplication()));
    VELMAR_TRY(writeManifest());

    (void)sfo::removeManagedDirectory(backupName_, clone_.cloneFd.get(), true);
    (void)sfo::removeManagedEntry(editingName_, clone_.cloneFd.get());
    report(HelperProgressStage::finished, 1.0);

    return cloneResponse<EditCloneResponse>(clone_.identity, clone_.layout);
}

// The edited bundle is made inside a folder of the daemon's own, which the user (who owns the
// clone folder) can neither enter nor fill while the daemon works in it.
EngineResult<void> CloneEditing::makeEditingFolder() {
    editingFd_ = VELMAR_TRY(makeDaemonOnlyFolder(clone_.cloneFd.get(), editingName_));
    return {};
}

EngineResult<void> CloneEditing::configure() {
    const auto bundle = editedBundle();
    VELMAR_TRY(removeCopiedShortcuts(bundle, clone_.manifest.sourceBundleIdentifier, clone_.manifest.payloadExecutableName));
    VELMAR_TRY(stripIdentityAttributes(bundle));
    const auto iconFile = VELMAR_TRY(makeCloneIconFile(request_.iconPNGData, engine_.iconDecoder()));
    VELMAR_TRY(rewriteInfoPlist(engine_, bundle, clone_.identity, request_.displayName, iconFile,
                                "VelmarCloneIcon-" + lowerCaseText(operationID_) + ".icns"));
    payloadName_ = VELMAR_TRY(installGatekeeper(engine_, bundle, clone_.manifest.payloadExecutableName));
    return {};
}

EngineResult<void> CloneEditing::verify() const {
    VELMAR_TRY(engine_.verifyCodeSignature(editedBundle(), HelperErrorCode::verificationFailed));
    return engine_.verifyCloneSignature(editedBundle(), clone_.identity.bundleIdentifier());
}

// The previous bundle goes aside, the edited one takes its name.
EngineResult<void> CloneEditing::swap() {
    auto present = fs::statAt(clone_.cloneFd.get(), application);
    if (!present || fs::identityOf(*present) != clone_.applicationIdentity)
        return unexpected(changedStructure(clone_.layout.cloneApplication().string()));
    auto edited = VELMAR_TRY(sfo::openChildDirectory(application, editingFd_.get()));

    if (auto moved = fs::renameNoReplaceAt(clone_.cloneFd.get(), application, clone_.cloneFd.get(), backupName_); !moved)
        return unexpected(fileSystemFailure(moved.error()));
    movedAside_ = true;
    auto aside = fs::statAt(clone_.cloneFd.get(), backupName_);
    if (!aside || fs::identityOf(*aside) != clone_.applicationIdentity)
        return unexpected(changedStructure(clone_.layout.cloneApplication().string()));

    if (auto moved = fs::renameNoReplaceAt(editingFd_.get(), application, clone_.cloneFd.get(), application); !moved)
        return unexpected(fileSystemFailure(moved.error()));
    if (::futimens(edited.get(), nullptr) != 0)
        return unexpected(fileSystemFailure(fs::systemError(clone_.layout.cloneApplication().string(), errno)));
    return {};
}

// The commit point: until this file is the new one, the previous bundle is the clone.
EngineResult<void> CloneEditing::writeManifest() const {
    protocol::HelperCloneManifest manifest = clone_.manifest;
    manifest.displayName = request_.displayName;
    manifest.lastEditOperationID = operationID_;
    manifest.payloadExecutableName = payloadName_;
    manifest.launchGatekeeperVersion =
        payloadName_ ? std::optional<std::int64_t>(protocol::currentLaunchGatekeeperVersion) : std::nullopt;
    protocol::recordSigningProfile(manifest);
    return writeCloneManifest(engine_, clone_.cloneFd.get(), manifest);
}

StepFailure CloneEditing::rollBack(StepFailure cause) const {
    (void)sfo::removeManagedEntry(editingName_, clone_.cloneFd.get());
    if (!movedAside_) return cause;
    if (auto restored = restoreBackup(); !restored)
        return rollbackFailure("修改分身失败，且未能恢复原应用。", settledFailure(cause), restored.error());
    return cause;
}

// The previous bundle takes its name again; whatever had it by then is removed.
EngineResult<void> CloneEditing::restoreBackup() const {
    if (!fs::statAt(clone_.cloneFd.get(), backupName_)) return {};
    if (!fs::statAt(clone_.cloneFd.get(), application)) {
        if (auto moved = fs::renameNoReplaceAt(clone_.cloneFd.get(), backupName_, clone_.cloneFd.get(), application); !moved)
            return unexpected(fileSystemFailure(moved.error()));
        return {};
    }
    if (auto exchanged = fs::exchangeAt(clone_.cloneFd.get(), backupName_, clone_.cloneFd.get(), application); !exchanged)
        return unexpected(fileSystemFailure(exchanged.error()));
    (void)sfo::removeManagedDirectory(backupName_, clone_.cloneFd.get(), true);
    return {};
}

}  // namespace velmar::helper
