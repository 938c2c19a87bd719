#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/BundleIdentityRewriting.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneIcons.h"
#include "helper/cloneengine/CloneOperationClaims.h"
#include "helper/cloneengine/ClonePresentation.h"
#include "helper/cloneengine/CloneOwnership.h"
#include "helper/cloneengine/CloneSigning.h"
#include "helper/cloneengine/LauncherInstallation.h"
#include "helper/cloneengine/StagedToolRuns.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/SigningProfiles.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

using protocol::CreateCloneRequest;
using protocol::CreateCloneResponse;
using protocol::FailureDiagnostic;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperProgressStage;
namespace sfo = SecureFileOperations;

namespace {

// Names of the step groups in failure diagnostics.
namespace stage {
constexpr char preflight[] = "preflight";
constexpr char prepareDirectory[] = "prepare-directory";
constexpr char copying[] = "copying";
constexpr char configuring[] = "configuring";
constexpr char signing[] = "signing";
constexpr char verifying[] = "verifying";
constexpr char committing[] = "committing";
constexpr char registering[] = "registering";
}  // namespace stage

constexpr char stageSource[] = "helper";

template <class T>
EngineResult<Bytes> encodedFile(const T& value) {
    auto encoded = protocol::encodeLimitedJSON(value);
    if (encoded) return std::move(*encoded);
    if (const auto* tooLarge = std::get_if<protocol::HelperProtocolError>(&encoded.error()))
        return unexpected(unexpectedFailure(*tooLarge));
    return unexpected(unexpectedFailure(std::get<Error>(encoded.error())));
}

// Writes a management file atomically into an open folder: the path through the descriptor
// reaches that folder even if a folder above it was renamed or replaced meanwhile.
EngineResult<void> writeManagementFile(int folderFd, const char* name, const Bytes& contents) {
    const std::filesystem::path file = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    if (auto written = fs::writeFileAtomically(file, contents, 0644); !written)
        return unexpected(unexpectedFailure(Error{std::string(name) + ": " + written.error().message,
                                                  written.error().systemCode}));
    return {};
}

// The checks of a source application, run again on the copy: still an application of the
// expected identifier with nothing privileged in it, and the margin still free. The caller's
// right to read it was proved on the source; the copy lies in the daemon's private folder.
EngineResult<void> checkStagedCopy(const CloneEngine& engine, const std::filesystem::path& copy,
                                   const std::string& expectedBundleIdentifier) {
    auto bundle = ApplicationBundle::load(copy);
    if (!bundle) return unexpected(bundle.error());
    if (bundle->bundleIdentifier() != expectedBundleIdentifier)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用 Bundle ID 与请求不一致。",
                                        bundle->bundleIdentifier()));
    for (auto check : {&CloneEngine::scanSourceBundle, &CloneEngine::rejectPrivilegedStructure,
                       &CloneEngine::locateMainExecutable, &CloneEngine::checkFreeSpaceAfterCopy}) {
        if (auto checked = (engine.*check)(copy); !checked) return checked;
    }
    return {};
}

// A failure as it leaves the operation: its diagnostic names the step group it happened in.
HelperFailure leavingFailure(const HelperFailure& failure, const std::string& stageName, const char* rollback) {
    HelperFailure leaving = failure;
    FailureDiagnostic diagnostic = FailureDiagnostic::fromError(failure, stageName, std::string(stageSource));
    if (diagnostic.code == "internal-failure" && diagnostic.stage == stage::registering)
        diagnostic.code = "registration-failed";
    if (!diagnostic.rollback) diagnostic.rollback = rollback;
    leaving.diagnostic = std::move(diagnostic);
    return leaving;
}

// How a failure reads in a rollback line.
std::string printed(const HelperFailure& failure) {
    return failure.detail ? failure.message + ": " + *failure.detail : failure.message;
}

// One creation: the state its steps share.
class CloneCreation {
public:
    CloneCreation(const CloneEngine& engine, const CreateCloneRequest& request, const Uuid& operationID,
                  const std::optional<Uuid>& restorationOperationID, const ProgressReporter& progress,
                  const CancellationCheck& isCancelled)
        : engine_(engine),
          request_(request),
          operationID_(operationID),
          restorationOperationID_(restorationOperationID),
          progress_(progress),
          isCancelled_(isCancelled) {}

    TransactionResult<CreateCloneResponse> run() {
        if (auto prepared = prepare(); !prepared) return unexpected(leavingFailure(prepared.error(), stage_, "not-needed"));
        auto staged = stageAndCommit();
        if (staged) return std::move(*staged);
        return rollBack(staged.error());
    }

private:
    void report(HelperProgressStage stage, double fraction) const {
        if (progress_) progress_(stage, fraction);
    }

    EngineResult<void> cancellationCheck() const {
        if (isCancelled_ && isCancelled_()) return unexpected(cancellationFailure());
        return {};
    }

    // Nothing is on disk yet: the source is checked and the management folders are opened.
    EngineResult<void> prepare() {
        stage_ = stage::preflight;
        if (auto checked = cancellationCheck(); !checked) return checked;
        auto identity = CloneEngine::validateCloneIdentity(request_.cloneID, request_.shortID, std::nullopt);
        if (!identity) return unexpected(identity.error());
        identity_ = *identity;
        if (auto presentation = checkClonePresentation(request_.displayName, request_.iconPNGData); !presentation)
            return presentation;
        report(HelperProgressStage::preflight, 0.05);
        if (auto checked = cancellationCheck(); !checked) return checked;

        auto source = engine_.validateSourceApplication(request_.sourcePath, request_.expectedBundleIdentifier);
        if (!source) return unexpected(source.error());
        source_ = *source;
        // The preflight's own checks, on the source just validated (its entitlement and
        // runtime readings are not needed here).
        for (auto check : {&CloneEngine::scanSourceBundle, &CloneEngine::rejectPrivilegedStructure,
                           &CloneEngine::locateMainExecutable}) {
            if (auto checked = (engine_.*check)(source_); !checked) return checked;
        }
        auto version = readShortVersion(source_);
        if (!version) return unexpected(version.error());
        sourceVersion_ = *version;
        auto sourceIdentity = sourceDirectoryIdentity(source_);
        if (!sourceIdentity) return unexpected(sourceIdentity.error());
        sourceIdentity_ = *sourceIdentity;
        if (auto space = engine_.checkFreeSpace(source_); !space) return space;
        layout_ = engine_.layoutFor(identity_);

        stage_ = stage::prepareDirectory;
        if (auto product = engine_.ensureManagementDirectory(true); !product) return product;
        auto clones = openFolder(layout_.clonesRoot(), 0755);
        if (!clones) return unexpected(clones.error());
        clonesFd_ = std::move(*clones);
        auto stagingRoot = openFolder(layout_.stagingRoot(), 0700);
        if (!stagingRoot) return unexpected(stagingRoot.error());
        stagingRootFd_ = std::move(*stagingRoot);

        auto conflict = [&] {
            return unexpected(engineFailure(HelperErrorCode::shortIDConflict, "分身短标识已经存在。", identity_.shortID));
        };
        auto claimed = CloneOperationClaims::shared().claim(layout_.cloneDirectory());
        if (!claimed) return conflict();
        claim_.emplace(std::move(*claimed));
        if (fs::statAt(clonesFd_.get(), identity_.folderName())) return conflict();
        return {};
    }

    EngineResult<fs::UniqueFd> openFolder(const std::filesystem::path& folder, mode_t mode) const {
        auto opened = engine_.openManagementDirectory(folder, true);
        if (!opened) return unexpected(opened.error());
        if (!*opened)
            return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "管理目录不存在。", folder.string()));
        if (auto owned = engine_.applyManagementOwnership((*opened)->get(), mode); !owned)
            return unexpected(owned.error());
        return std::move(**opened);
    }

    // From here on a failure is rolled back (or quarantined).
    StepResult<CreateCloneResponse> stageAndCommit() {
        if (auto made = run(makeStagingFolder()); !made) return unexpected(made.error());

        stage_ = stage::copying;
        if (auto copied = copySource(); !copied) return unexpected(copied.error());

        stage_ = stage::configuring;
        if (auto configured = run(configure()); !configured) return unexpected(configured.error());

        stage_ = stage::signing;
        report(HelperProgressStage::signing, 0.55);
        if (auto launcher = signLauncherExecutables(engine_, stagedBundle(), payloadName_, isCancelled_); !launcher)
            return unexpected(launcher.error());
        if (auto signedClone = signClone(engine_, stagedBundle(), request_.expectedBundleIdentifier, isCancelled_);
            !signedClone)
            return unexpected(signedClone.error());

        stage_ = stage::verifying;
        if (auto verified = run(verify()); !verified) return unexpected(verified.error());

        stage_ = stage::committing;
        if (auto committed = commit(); !committed) return unexpected(committed.error());

        stage_ = stage::registering;
        if (auto registered = run(registerClone()); !registered) return unexpected(registered.error());
        report(HelperProgressStage::finished, 1.0);

        CreateCloneResponse response;
        response.cloneID = identity_.id;
        response.shortID = identity_.shortID;
        response.bundleIdentifier = identity_.bundleIdentifier();
        response.applicationPath = layout_.cloneApplication().string();
        return response;
    }

    EngineResult<void> makeStagingFolder() {
        const auto name = identity_.folderName();
        if (auto cleared = engine_.removeStaleStaging(identity_, stagingRootFd_.get()); !cleared) return cleared;
        if (::mkdirat(stagingRootFd_.get(), name.c_str(), 0700) != 0) {
            const int errorNumber = errno;
            HelperFailure failure =
                engineFailure(HelperErrorCode::internalFailure, "无法创建安全 staging 目录。", std::strerror(errorNumber));
            failure.diagnostic = FailureDiagnostic{.code = "internal-failure",
                                                   .systemDomain = protocol::posixErrorDomain,
                                                   .systemCode = errorNumber};
            return unexpected(std::move(failure));
        }
        auto staging = sfo::openChildDirectory(name, stagingRootFd_.get());
        if (!staging) return unexpected(staging.error());
        if (auto owned = engine_.applyManagementOwnership(staging->get(), 0700); !owned) return owned;
        stagingFd_ = std::move(*staging);

        HelperStagingTransaction marker{operationID_, identity_.id, identity_.shortID, Timestamp::now()};
        auto bytes = encodedFile(marker);
        if (!bytes) return unexpected(bytes.error());
        return writeManagementFile(stagingFd_.get(), operationMarkerFileName, *bytes);
    }

    StepResult<void> copySource() {
        report(HelperProgressStage::copying, 0.15);
        if (auto checked = cancellationCheck(); !checked) return unexpected(checked.error());
        auto copied = runStepTool(engine_.commandRunner(), tool::ditto,
                                  {"--rsrc", "--extattr", "--acl", "--noqtn", source_.string(), stagedBundle().string()},
                                  &isCancelled_);
        if (!copied) return unexpected(std::move(copied).error());
        if (copied->terminationStatus != 0)
            return unexpected(
                commandFailure(*copied, tool::ditto, HelperErrorCode::internalFailure, "复制应用失败。"));
        if (auto checked = cancellationCheck(); !checked) return unexpected(checked.error());

        auto sourceNow = sourceDirectoryIdentity(source_);
        if (!sourceNow) return unexpected(sourceNow.error());
        if (*sourceNow != sourceIdentity_)
            return unexpected(engineFailure(HelperErrorCode::sourceUnavailable,
                                                        "复制期间来源应用发生变化，已取消创建。", source_.string()));
        if (auto checked = checkStagedCopy(engine_, stagedBundle(), request_.expectedBundleIdentifier); !checked)
            return unexpected(stagedFailure(checked.error(), stage::preflight));
        return {};
    }

    EngineResult<void> configure() {
        report(HelperProgressStage::configuring, 0.45);
        const auto bundle = stagedBundle();
        if (auto removed = removeCopiedShortcuts(bundle, request_.expectedBundleIdentifier, std::nullopt); !removed)
            return removed;
        if (auto stripped = stripIdentityAttributes(bundle); !stripped) return stripped;
        if (auto rewritten = rewriteInfoPlist(engine_, bundle, identity_, request_.displayName, request_.iconPNGData,
                                              cloneIconFileName);
            !rewritten)
            return rewritten;
        auto payload = installGatekeeper(engine_, bundle, std::nullopt);
        if (!payload) return unexpected(payload.error());
        payloadName_ = *payload;
        return cancellationCheck();
    }

    EngineResult<void> verify() {
        report(HelperProgressStage::verifying, 0.85);
        if (auto checked = cancellationCheck(); !checked) return checked;
        if (auto valid = engine_.verifyCodeSignature(stagedBundle(), HelperErrorCode::verificationFailed); !valid)
            return valid;
        return engine_.verifyCloneSignature(stagedBundle(), identity_.bundleIdentifier());
    }

    StepResult<void> commit() {
        auto manifest = run(writeManifest());
        if (!manifest) return manifest;
        if (auto owned = normalizeCloneOwnership(engine_, layout_.stagingDirectory(), isCancelled_); !owned)
            return owned;
        if (auto valid = engine_.verifyCodeSignature(stagedBundle(), HelperErrorCode::verificationFailed); !valid)
            return unexpected(stagedFailure(valid.error(), stage::verifying));

        const auto name = identity_.folderName();
        stagingFd_.reset();
        if (auto moved = sfo::commitDirectory(name, stagingRootFd_.get(), clonesFd_.get()); !moved)
            return unexpected(moved.error());
        auto committed = sfo::openChildDirectory(name, clonesFd_.get());
        if (!committed) return unexpected(committed.error());
        if (auto removed = sfo::removeManagedEntry(operationMarkerFileName, committed->get()); !removed)
            return unexpected(removed.error());
        return {};
    }

    static StepResult<void> run(EngineResult<void> result) {
        if (!result) return unexpected(std::move(result).error());
        return {};
    }

    EngineResult<void> writeManifest() {
        protocol::HelperCloneManifest manifest;
        manifest.cloneID = request_.cloneID;
        manifest.shortID = identity_.shortID;
        manifest.sourceBundleIdentifier = request_.expectedBundleIdentifier;
        manifest.cloneBundleIdentifier = identity_.bundleIdentifier();
        manifest.displayName = request_.displayName;
        manifest.applicationPath = layout_.cloneApplication().string();
        manifest.createdAt = Timestamp::now();
        manifest.payloadExecutableName = payloadName_;
        if (payloadName_) manifest.launchGatekeeperVersion = protocol::currentLaunchGatekeeperVersion;
        manifest.sourceVersion = sourceVersion_;
        manifest.lastRestorationOperationID = restorationOperationID_;
        protocol::recordSigningProfile(manifest);
        auto bytes = encodedFile(manifest);
        if (!bytes) return unexpected(bytes.error());
        return writeManagementFile(stagingFd_.get(), protocol::cloneManifestFileName, *bytes);
    }

    EngineResult<void> registerClone() {
        report(HelperProgressStage::registering, 0.95);
        if (auto checked = cancellationCheck(); !checked) return checked;
        auto result = runCommandToCompletion(engine_.commandRunner(), std::string(tool::launchctl),
                                             {"asuser", std::to_string(engine_.owner()), std::string(tool::lsregister),
                                              "-f", layout_.cloneApplication().string()});
        if (!result) return unexpected(unexpectedFailure(result.error()));
        if (result->terminationStatus != 0)
            return unexpected(commandFailure(*result, tool::launchctl, HelperErrorCode::internalFailure, "注册分身失败。"));
        return {};
    }

    TransactionResult<CreateCloneResponse> rollBack(const StepFailure& failure) {
        if (const auto* stopped = std::get_if<CommandRunnerError>(&failure)) {
            // The tool may still write into the staging folder: it stays, and so does the claim.
            FailureDiagnostic diagnostic =
                FailureDiagnostic::fromError(Error{describeCommandFailure(*stopped)}, stage_, std::string(stageSource));
            diagnostic.code = "termination-unconfirmed";
            diagnostic.rollback = "quarantined";
            if (claim_) claim_->retainForever();
            return unexpected(StagingQuarantine{stopped->processIdentifier, std::move(diagnostic)});
        }
        const auto& original = std::get<HelperFailure>(failure);
        stagingFd_.reset();
        std::vector<std::string> lines;
        if (auto cleared = engine_.removeStaleStaging(identity_, stagingRootFd_.get()); !cleared)
            lines.push_back(layout_.stagingDirectory().string() + ": " + printed(cleared.error()));
        if (auto removed = engine_.removeCommittedClone(identity_, clonesFd_.get()); !removed)
            lines.push_back(layout_.cloneDirectory().string() + ": " + printed(removed.error()));
        if (lines.empty()) return unexpected(leavingFailure(original, stage_, "succeeded"));

        HelperFailure incomplete = leavingFailure(original, stage_, "failed");
        incomplete.code = HelperErrorCode::rollbackFailed;
        incomplete.message = "分身创建失败，且未能完整回滚。";
        std::string detail = "原始错误：\n" + failureSummary(original) + "\n\n回滚错误：\n";
        for (std::size_t i = 0; i < lines.size(); ++i) detail += (i == 0 ? "" : "\n") + lines[i];
        incomplete.detail = std::move(detail);
        return unexpected(std::move(incomplete));
    }

    std::filesystem::path stagedBundle() const { return layout_.stagingDirectory() / protocol::cloneApplicationName; }

    const CloneEngine& engine_;
    const CreateCloneRequest& request_;
    const Uuid& operationID_;
    const std::optional<Uuid>& restorationOperationID_;
    const ProgressReporter& progress_;
    const CancellationCheck& isCancelled_;

    std::string stage_;
    protocol::CloneIdentity identity_;
    std::filesystem::path source_;
    std::optional<std::string> sourceVersion_;
    fs::FileIdentity sourceIdentity_;
    protocol::ClonePathLayout layout_;
    fs::UniqueFd clonesFd_;
    fs::UniqueFd stagingRootFd_;
    fs::UniqueFd stagingFd_;
    std::optional<CloneOperationClaims::Claim> claim_;
    std::optional<std::string> payloadName_;
};

}  // namespace

TransactionResult<CreateCloneResponse> CloneEngine::createClone(const CreateCloneRequest& request,
                                                                const Uuid& operationID,
                                                                const std::optional<Uuid>& restorationOperationID,
                                                                const ProgressReporter& progress,
                                                                const CancellationCheck& isCancelled) const {
    return CloneCreation(*this, request, operationID, restorationOperationID, progress, isCancelled).run();
}

EngineResult<void> CloneEngine::removeCommittedClone(const protocol::CloneIdentity& identity,
                                                     int clonesFolderFd) const {
    const auto name = identity.folderName();
    if (!fs::statAt(clonesFolderFd, name)) return {};
    auto verified = verifyCloneBundleIdentity(identity, clonesFolderFd, layoutFor(identity).cloneApplication().string());
    if (!verified) return unexpected(verified.error());
    return sfo::removeManagedDirectory(name, clonesFolderFd, false);
}

}  // namespace velmar::helper
