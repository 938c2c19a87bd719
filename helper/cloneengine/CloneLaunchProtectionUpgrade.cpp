/*
 * Adds launch protection to an installed clone by building a protected copy of its bundle and
 * exchanging the two. run() opens the clone, answers at once if it is protected, then calls
 * prepareCopy, whose last step is the exchange, and commit, which refreshes the registration and
 * writes the manifest. Before the exchange a failure only discards the copy; after it, rollBack
 * must first swap the bundles back. The manifest comes last, so it does not record protection
 * before the new bundle is in place.
 */
#include "helper/cloneengine/CloneLaunchProtectionUpgrade.h"

#include "helper/cloneengine/BundleIdentityRewriting.h"
#include "helper/cloneengine/CloneBundleSteps.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/cloneengine/CloneOwnership.h"
#include "helper/cloneengine/CloneSigning.h"
#include "helper/cloneengine/LauncherInstallation.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "helper/protocol/SigningProfiles.h"
#include "helper/shared/SecureFileOperations.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::UpgradeCloneLaunchProtectionResponse;
namespace sfo = SecureFileOperations;

// The engine, the request and the operation identifier are kept as references, so all three must
// outlive this object.
CloneLaunchProtectionUpgrade::CloneLaunchProtectionUpgrade(const CloneEngine& engine,
                                                           const protocol::UpgradeCloneLaunchProtectionRequest& request,
                                                           const Uuid& operationID)
    : engine_(engine), request_(request), operationID_(operationID) {}

EngineResult<UpgradeCloneLaunchProtectionResponse> CloneLaunchProtectionUpgrade::run() {
    if (auto opened = clone_.open(engine_, request_.cloneID, request_.shortID, request_.bundleIdentifier); !opened) {
        // Held by another operation: a clone that is protected already needs nothing of it.
        if (isCloneBusy(opened.error()) && isProtectedAlready()) return response();
        return unexpected(std::move(opened).error());
    }
    if (protocol::isCloneLaunchProtected(clone_.manifest)) return response();
    // Checked before any process is ended, so that missing components do not cost the user a
    // running clone.
    if (!engine_.gatekeeperExecutableURL() || !engine_.gatekeeperResourceBundleURL())
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身启动保护组件。"));
    VELMAR_TRY(engine_.terminateGatekeeperProcesses(clone_.layout, clone_.manifest,
                                                    "部分分身正在运行，退出后才能启用启动保护。"));
    // The protected bundle is a whole copy of the clone's, beside it on the same volume.
    VELMAR_TRY(engine_.checkFreeSpace(fs::descriptorPath(clone_.applicationFd.get())));

    // A failure here does not tell by itself which bundle is installed, since the exchange is part
    // of prepareCopy. isExchanged decides between bringing the old bundle back and just dropping
    // the copy.
    if (auto prepared = prepareCopy(); !prepared) {
        if (replacement_.isExchanged()) return unexpected(rollBack(std::move(prepared).error()));
        replacement_.remove();
        return unexpected(std::move(prepared).error());
    }
    if (auto committed = commit(); !committed) return unexpected(rollBack(std::move(committed).error()));
    // Since the exchange the working folder holds the old bundle. It is deleted only now because
    // rollBack needs it until the manifest is written.
    replacement_.remove();
    return response();
}

// Read without the claim: the manifest and the bundle are only looked at, and each of them
// is replaced whole by the operation that holds the clone.
bool CloneLaunchProtectionUpgrade::isProtectedAlready() const {
    // Runs after clone_.open() has failed, so it relies on open() having filled in the identity
    // and layout before reporting the clone busy. If anything cannot be read the answer is false,
    // and the caller gets the busy error.
    auto clones = engine_.openManagementDirectory(engine_.clonesFolder(), false);
    if (!clones || !*clones) return false;
    auto manifest = engine_.verifyCloneBundleIdentity(clone_.identity, (*clones)->get(),
                                                      clone_.layout.cloneApplication().string());
    return manifest && protocol::isCloneLaunchProtected(*manifest);
}

// The version comes from the constant and not from clone_.manifest, which commit() leaves as it
// was read.
UpgradeCloneLaunchProtectionResponse CloneLaunchProtectionUpgrade::response() const {
    auto response = cloneResponse<UpgradeCloneLaunchProtectionResponse>(clone_.identity, clone_.layout);
    response.launchGatekeeperVersion = protocol::currentLaunchGatekeeperVersion;
    return response;
}

// A protected copy of the clone's own bundle, verified, then exchanged for it.
EngineResult<void> CloneLaunchProtectionUpgrade::prepareCopy() {
    // The working folder lies inside the clone folder, and its name carries the kind of work and
    // the operation identifier, so a later listing can settle it if the daemon stops here.
    VELMAR_TRY(replacement_.open(clone_.cloneFd.get(),
                                 workingFolderName({WorkingFolderKind::protectionCopy, operationID_})));
    const auto bundle = replacement_.bundle();
    auto copied = copyBundle(engine_, fs::descriptorPath(clone_.applicationFd.get()), bundle, nullptr,
                             "准备分身启动保护副本失败。");
    if (!copied) return unexpected(settledFailure(copied.error()));

    // Whatever changes the bundle's contents comes before signing: a code signature covers the
    // contents, and a later change would break it.
    VELMAR_TRY(removeCopiedShortcuts(bundle, clone_.manifest.sourceBundleIdentifier, clone_.manifest.payloadExecutableName));
    VELMAR_TRY(stripIdentityAttributes(bundle));
    // The name is kept for commit(), which records it in the manifest. A result without a name is
    // not a failure of the call itself, so it is made one here.
    payloadName_ = VELMAR_TRY(installGatekeeper(engine_, bundle, clone_.manifest.payloadExecutableName));
    if (!payloadName_) return unexpected(engineFailure(HelperErrorCode::internalFailure, "未能安装分身启动保护。"));

    // The launcher executables are signed before the bundle, because a bundle's signature seals
    // the code nested in it.
    VELMAR_TRY(signLauncherExecutablesForLaunchProtection(engine_, bundle, payloadName_));
    VELMAR_TRY(signCloneForLaunchProtection(engine_, bundle, clone_.manifest.sourceBundleIdentifier));
    // The user's, as a created clone is; the holder keeps everyone else out until the exchange.
    if (auto owned = normalizeCloneOwnership(engine_, bundle, CancellationCheck{}); !owned)
        return unexpected(settledFailure(owned.error()));

    // Both checks look at the finished copy, after the ownership change and before the exchange,
    // so a bundle that fails either one is not installed.
    VELMAR_TRY(engine_.verifyCodeSignature(bundle, HelperErrorCode::verificationFailed));
    VELMAR_TRY(engine_.verifyCloneSignature(bundle, clone_.identity.bundleIdentifier()));
    return replacement_.exchange(clone_.applicationIdentity);
}

// Works on a copy of the manifest and writes it last, so a failed registration leaves the manifest
// on disk untouched and rollBack has only the bundles to swap.
EngineResult<void> CloneLaunchProtectionUpgrade::commit() {
    VELMAR_TRY(refreshCloneRegistration(engine_, clone_.layout.cloneApplication()));
    protocol::HelperCloneManifest manifest = clone_.manifest;
    manifest.payloadExecutableName = payloadName_;
    manifest.launchGatekeeperVersion = protocol::currentLaunchGatekeeperVersion;
    protocol::recordSigningProfile(manifest);
    return writeCloneManifest(engine_, clone_.cloneFd.get(), manifest);
}

// The manifest needs no restore: its atomic write either did not happen or did not complete.
HelperFailure CloneLaunchProtectionUpgrade::rollBack(HelperFailure cause) {
    // If swapping back fails, the working folder is kept, since it may hold the only copy of the
    // old bundle; the failure returned then carries both errors. After a successful swap it holds
    // the rejected copy, which can go.
    if (auto restored = replacement_.exchangeBack(); !restored)
        return rollbackFailure("启动保护升级失败，且未能恢复原分身。", cause, restored.error());
    replacement_.remove();
    return cause;
}

}  // namespace velmar::helper
