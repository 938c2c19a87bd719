/*
 * Replaces an installed clone's application with a copy of a newer source, and puts the old one
 * back if a later step fails. The clone and the source are checked first, then a copy is built in
 * a working folder inside the clone's folder, configured, signed, verified and exchanged with the
 * installed bundle. Writing the new manifest follows the exchange. The steps share the opened
 * clone, the pinned source, the replacement and the old manifest's bytes, and must run in that
 * order because each uses what the earlier ones stored.
 */
#include "helper/cloneengine/CloneContentUpgrade.h"

#include <cctype>

#include "helper/cloneengine/BundleIdentityRewriting.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneBundleSteps.h"
#include "helper/cloneengine/CloneOwnership.h"
#include "helper/cloneengine/ClonePresentation.h"
#include "helper/cloneengine/CloneSigning.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/LauncherInstallation.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "helper/protocol/SigningProfiles.h"
#include "helper/protocol/TextNormalization.h"
#include "helper/shared/SecureFileOperations.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperProgressStage;
using protocol::UpgradeCloneContentResponse;
namespace sfo = SecureFileOperations;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -1, 0 or 1 as the run of digits starting at `a` orders against the one at `b`; both
// positions move past their runs.
int compareDigitRuns(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
    while (i < a.size() && a[i] == '0' && i + 1 < a.size() && isDigit(a[i + 1])) ++i;
    while (j < b.size() && b[j] == '0' && j + 1 < b.size() && isDigit(b[j + 1])) ++j;
    // Leading zeros have been skipped, but the last digit of a run stays, so "007" is compared as
    // "7" and "00" as "0".
    const auto startA = i, startB = j;
    while (i < a.size() && isDigit(a[i])) ++i;
    while (j < b.size() && isDigit(b[j])) ++j;
    const auto runA = a.substr(startA, i - startA), runB = b.substr(startB, j - startB);
    // Without leading zeros the longer run is the larger number: "10" beats "9" by two digits to
    // one. Runs of equal length order as text, so no number is ever parsed and none can overflow.
    if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
    const int order = runA.compare(runB);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

// Walks both texts together and lets the first difference decide. For "1.2.10" against "1.2.9" the
// parts "1.2." match, then the runs 10 and 9 give true.
bool isNewerVersion(std::string_view candidate, std::string_view current) {
    std::size_t i = 0, j = 0;
    while (i < candidate.size() && j < current.size()) {
        if (isDigit(candidate[i]) && isDigit(current[j])) {
            if (int order = compareDigitRuns(candidate, i, current, j); order != 0) return order > 0;
            // The runs were equal and both positions already stand behind them, so the
            // single-character step below must not run.
            continue;
        }
        // The cast matters because std::tolower is undefined for negative values, which a plain
        // char can hold for bytes outside ASCII.
        const auto a = std::tolower(static_cast<unsigned char>(candidate[i]));
        const auto b = std::tolower(static_cast<unsigned char>(current[j]));
        if (a != b) return a > b;
        ++i;
        ++j;
    }
    // One text has ended with no difference found. The candidate is newer only if it has something
    // left: "1.2.1" is newer than "1.2", while equal texts give false.
    return i < candidate.size() && j >= current.size();
}

// The arguments are kept as references, so the request, the id and both callbacks must outlive
// this object.
CloneContentUpgrade::CloneContentUpgrade(const CloneEngine& engine, const protocol::UpgradeCloneContentRequest& request,
                                         const Uuid& operationID, const ProgressReporter& progress,
                                         const CancellationCheck& isCancelled)
    : engine_(engine), request_(request), operationID_(operationID), progress_(progress), isCancelled_(isCancelled) {}

void CloneContentUpgrade::report(HelperProgressStage stage, double fraction) const {
    if (progress_) progress_(stage, fraction);
}

EngineResult<void> CloneContentUpgrade::cancellationCheck() const {
    if (isCancelled_ && isCancelled_()) return unexpected(cancellationFailure());
    return {};
}

// Which undo applies depends on how far the run got: the checks have made no working folder yet, a
// failure in prepareCopy goes to cleanUp, and one in commit goes to rollBack.
TransactionResult<UpgradeCloneContentResponse> CloneContentUpgrade::run() {
    if (auto checked = checkClone(); !checked) return unexpected(std::move(checked).error());
    report(HelperProgressStage::preflight, 0.05);
    if (auto checked = checkSource(); !checked) return unexpected(std::move(checked).error());
    if (auto cancelled = cancellationCheck(); !cancelled) return unexpected(std::move(cancelled).error());

    const auto copyName = workingFolderName({WorkingFolderKind::upgradeCopy, operationID_});
    if (auto opened = replacement_.open(clone_.cloneFd.get(), copyName); !opened) {
        replacement_.remove();
        return unexpected(std::move(opened).error());
    }
    // The old manifest is kept as raw bytes, read before anything is exchanged, so that rollBack
    // can restore the file exactly instead of encoding it again.
    auto manifestBytes = sfo::readManagementFile(protocol::cloneManifestFileName, clone_.cloneFd.get(),
                                                 sfo::managementFileMaximumSize);
    if (!manifestBytes) {
        replacement_.remove();
        return unexpected(std::move(manifestBytes).error());
    }
    manifestBytes_ = std::move(*manifestBytes);

    if (auto prepared = prepareCopy(); !prepared) return unexpected(cleanUp(std::move(prepared).error()));
    if (auto committed = commit(); !committed) return unexpected(rollBack(std::move(committed).error()));
    // By now the exchange has put the previous bundle in the working folder. It is removed only
    // after commit succeeded, since until then rollBack needs it.
    replacement_.remove();
    report(HelperProgressStage::finished, 1.0);

    auto response = cloneResponse<UpgradeCloneContentResponse>(clone_.identity, clone_.layout);
    response.operationID = operationID_;
    response.sourceVersion = request_.expectedSourceVersion;
    response.launchGatekeeperVersion = protocol::currentLaunchGatekeeperVersion;
    return response;
}

// The installed clone: its identity, signature, record and launcher, and that it does not run.
EngineResult<void> CloneContentUpgrade::checkClone() {
    VELMAR_TRY(cancellationCheck());
    VELMAR_TRY(clone_.open(engine_, request_.cloneID, request_.shortID, request_.bundleIdentifier));
    // The path goes through the open descriptor, so both signature checks look at the folder that
    // was opened, whatever its name leads to by now.
    const auto installed = fs::descriptorPath(clone_.applicationFd.get());
    VELMAR_TRY(engine_.verifyCodeSignature(installed, HelperErrorCode::sourceUnavailable));
    VELMAR_TRY(engine_.verifyCloneSignature(installed, clone_.identity.bundleIdentifier()));

    // The request must name the source recorded in the clone's manifest, and a version of nothing
    // but white space is refused here, before the source is looked at.
    if (clone_.manifest.sourceBundleIdentifier != request_.expectedSourceBundleIdentifier ||
        protocol::trimWhitespaceAndNewlines(request_.expectedSourceVersion).empty())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用与分身记录不一致。"));
    const auto& manifest = clone_.manifest;
    // Both the current launcher version and a recorded payload name are required, so a clone
    // without launch protection, or with another version of it, is turned away before any copying.
    if (manifest.launchGatekeeperVersion != protocol::currentLaunchGatekeeperVersion || !manifest.payloadExecutableName)
        return unexpected(
            engineFailure(HelperErrorCode::unsupportedStructure, "请先为分身启用启动保护，再进行更新。"));
    return engine_.terminateGatekeeperProcesses(clone_.layout, clone_.manifest, "请先退出这个分身，再进行更新。");
}

// The newer source: checked as for a creation, strictly newer than the clone, room for a copy.
EngineResult<void> CloneContentUpgrade::checkSource() {
    source_ = VELMAR_TRY(
        engine_.validateSourceApplication(request_.sourcePath, request_.expectedSourceBundleIdentifier));
    const auto pinned = source_.pinnedPath();
    auto bytes = checkSourceStructure(engine_, pinned);
    if (!bytes) return unexpected(source_.named(bytes.error()));

    auto sourceVersion = readShortVersion(pinned);
    if (!sourceVersion) return unexpected(source_.named(sourceVersion.error()));
    // This comparison is exact, without trimming. A source that has no version at all also differs
    // from the expected text and is refused here.
    if (*sourceVersion != request_.expectedSourceVersion)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用版本已变化，请刷新后重试。",
                                        *sourceVersion));
    auto cloneVersion = VELMAR_TRY(readShortVersion(fs::descriptorPath(clone_.applicationFd.get())));
    const auto expected = protocol::trimWhitespaceAndNewlines(request_.expectedSourceVersion);
    // A clone without a readable version becomes an empty text, which the next test refuses: with
    // nothing to compare against, the source cannot be shown to be newer. An equal version is
    // refused too.
    const auto current = cloneVersion ? protocol::trimWhitespaceAndNewlines(*cloneVersion) : std::string();
    if (expected.empty() || current.empty() || !isNewerVersion(expected, current))
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用版本没有高于当前分身。"));

    auto identity = sourceDirectoryIdentity(pinned);
    if (!identity) return unexpected(source_.named(identity.error()));
    // Remembered now and compared after the copy, to notice a source replaced in the meantime.
    sourceIdentity_ = *identity;
    if (auto space = engine_.requireFreeSpaceFor(*bytes, false); !space) return unexpected(source_.named(space.error()));
    return {};
}

// Up to a verified copy in the holder; the installed clone is not touched.
StepResult<void> CloneContentUpgrade::prepareCopy() {
    report(HelperProgressStage::copying, 0.15);
    VELMAR_TRY(copyBundle(engine_, source_.pinnedPath(), replacement_.bundle(), &isCancelled_, "复制新版应用失败。"));
    // What was copied is the folder opened at the start, whatever its path leads to now; a path
    // that leads elsewhere by now still ends the upgrade, as the source the user sees has changed.
    auto sourceNow = fs::statPath(source_.url);
    if (!sourceNow || !sourceNow->isDirectory() || fs::identityOf(*sourceNow) != sourceIdentity_)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "复制期间来源应用已被替换。"));
    // The checks the source passed are repeated on the copy, because the source could change
    // between its check and the end of the copying.
    VELMAR_TRY(checkSourceStructure(engine_, replacement_.bundle()));
    VELMAR_TRY(cancellationCheck());

    report(HelperProgressStage::configuring, 0.42);
    VELMAR_TRY(configure());

    report(HelperProgressStage::signing, 0.58);
    // Signing follows configure, as later edits would break the signatures, and needs the payload
    // name set there. The executables inside come before the bundle, whose signature covers the
    // code it contains.
    VELMAR_TRY(signLauncherExecutables(engine_, replacement_.bundle(), payloadName_, isCancelled_));
    VELMAR_TRY(signClone(engine_, replacement_.bundle(), request_.expectedSourceBundleIdentifier, isCancelled_));
    VELMAR_TRY(normalizeCloneOwnership(engine_, replacement_.bundle(), isCancelled_));

    report(HelperProgressStage::verifying, 0.82);
    // Verified after the ownership change, so the answer holds for the bundle in the state in
    // which it will be installed.
    VELMAR_TRY(engine_.verifyCodeSignature(replacement_.bundle(), HelperErrorCode::verificationFailed));
    VELMAR_TRY(engine_.verifyCloneSignature(replacement_.bundle(), clone_.identity.bundleIdentifier()));
    VELMAR_TRY(cancellationCheck());
    // The last point at which cancelling is looked at has passed. The exchange gets the identity
    // of the application opened at the start, and a failure in it still goes to cleanUp.
    VELMAR_TRY(replacement_.exchange(clone_.applicationIdentity));
    return {};
}

EngineResult<void> CloneContentUpgrade::configure() {
    const auto bundle = replacement_.bundle();
    // Copied shortcuts go before the identity attributes are stripped, since some of them are
    // found by those attributes.
    VELMAR_TRY(removeCopiedShortcuts(bundle, request_.expectedSourceBundleIdentifier, std::nullopt));
    VELMAR_TRY(stripIdentityAttributes(bundle));
    const auto iconFile = VELMAR_TRY(makeCloneIconFile(request_.iconPNGData, engine_.iconDecoder()));
    // The operation's id is part of the icon's file name, so each upgrade gives the icon a new
    // name.
    VELMAR_TRY(rewriteInfoPlist(engine_, bundle, clone_.identity, request_.displayName, iconFile,
                                "VelmarCloneIcon-" + lowerCaseText(operationID_) + ".icns"));
    payloadName_ = VELMAR_TRY(installGatekeeper(engine_, bundle, std::nullopt));
    // Unlike a creation, which accepts a missing launcher and records none, an upgrade fails
    // without one: checkClone let only protected clones through.
    if (!payloadName_)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身启动保护组件。"));
    return {};
}

// After the exchange: the new bundle is registered and recorded; the manifest is the commit.
EngineResult<void> CloneContentUpgrade::commit() {
    report(HelperProgressStage::registering, 0.95);
    VELMAR_TRY(refreshCloneRegistration(engine_, clone_.layout.cloneApplication()));
    // Works on a copy of the record, so what is not set below, such as the clone's ids and its
    // creation time, carries over unchanged.
    protocol::HelperCloneManifest manifest = clone_.manifest;
    manifest.displayName = request_.displayName;
    manifest.payloadExecutableName = payloadName_;
    manifest.launchGatekeeperVersion = protocol::currentLaunchGatekeeperVersion;
    manifest.sourceVersion = request_.expectedSourceVersion;
    manifest.lastContentUpgradeOperationID = operationID_;
    protocol::recordSigningProfile(manifest);
    VELMAR_TRY(writeCloneManifest(engine_, clone_.cloneFd.get(), manifest));
    // Comes after the manifest is written. A failure here therefore makes rollBack restore the
    // manifest as well as the bundle.
    VELMAR_TRY(engine_.verifyCloneBundleIdentity(clone_.identity, clone_.clonesFd.get(), clone_.layout.cloneApplication().string()));
    return {};
}

// Before the exchange: the copy goes, unless a tool may still be writing into it.
TransactionFailure CloneContentUpgrade::cleanUp(StepFailure cause) {
    if (const auto* stopped = std::get_if<CommandRunnerError>(&cause)) {
        // The claim is never released, so no other operation can take this clone while the tool
        // may still be writing. The working folder is not removed, for the same reason.
        if (clone_.claim) clone_.claim->retainForever();
        return StagingQuarantine{stopped->processIdentifier, {}};
    }
    // The exchange may have taken place although prepareCopy failed. Then the working folder holds
    // the user's previous bundle, and removing it would lose that, so the bundles are exchanged
    // back first.
    if (replacement_.isExchanged()) return rollBack(std::get<HelperFailure>(std::move(cause)));
    replacement_.remove();
    return std::get<HelperFailure>(std::move(cause));
}

HelperFailure CloneContentUpgrade::rollBack(HelperFailure cause) {
    // The bundle goes back first and the manifest follows only if that worked, so the old record
    // is not written beside the new bundle. If either fails, the working folder stays and both
    // failures are reported; otherwise the original cause is returned.
    auto restored = replacement_.exchangeBack();
    if (restored) restored = writeManagementFile(clone_.cloneFd.get(), protocol::cloneManifestFileName, manifestBytes_,
                                                 cloneManifestOwner(engine_));
    if (!restored) return rollbackFailure("分身更新失败，且未能恢复原分身。", cause, restored.error());
    replacement_.remove();
    return cause;
}

}  // namespace velmar::helper
