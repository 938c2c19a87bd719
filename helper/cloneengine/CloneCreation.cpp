#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/BackgroundCheck.h"
#include "helper/cloneengine/BackgroundFlush.h"
#include "helper/cloneengine/BundleIdentityRewriting.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneBundleSteps.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneIcons.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/cloneengine/ClonePresentation.h"
#include "helper/cloneengine/CloneOwnership.h"
#include "helper/cloneengine/CloneSigning.h"
#include "helper/cloneengine/InstalledClone.h"
#include "helper/cloneengine/LauncherInstallation.h"
#include "helper/cloneengine/StagedToolRuns.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/SigningProfiles.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/system/SystemTools.h"
#include "platform/values/Try.h"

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

// The copy tool's status when the source holds an entry the caller could not read.
constexpr int unreadableSourceStatus = 2;

// The checks of a source application, run again on the copy: still an application of the
// expected identifier with nothing privileged in it, and the margin still free. The caller's
// right to read it was proved on the source; the copy lies in the daemon's private folder.
// Their walk of the copy hands every entry, once checked, to `alsoVisit`.
EngineResult<void> checkStagedCopy(const CloneEngine& engine, const std::filesystem::path& copy,
                                   const std::string& expectedBundleIdentifier,
                                   const std::function<EngineResult<void>(const BundleItem&)>& alsoVisit) {
    auto bundle = VELMAR_TRY(ApplicationBundle::load(copy));
    if (bundle.bundleIdentifier() != expectedBundleIdentifier)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用 Bundle ID 与请求不一致。",
                                        bundle.bundleIdentifier()));
    const auto bytes = VELMAR_TRY(checkSourceStructure(engine, copy, alsoVisit));
    return engine.requireFreeSpaceFor(bytes, true);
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
        if (auto* failure = std::get_if<HelperFailure>(&staged.error())) *failure = withPlainPaths(std::move(*failure));
        return rollBack(staged.error());
    }

private:
    void report(HelperProgressStage stage, double fraction) const {
        if (progress_) progress_(stage, fraction);
    }

    // The staging folders are handed to the steps and tools as descriptors; a failure names
    // them by their paths again.
    HelperFailure withPlainPaths(HelperFailure failure) const {
        auto replace = [](std::string& text, const std::string& from, const std::string& to) {
            if (from.empty()) return;
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        for (std::string* text : {&failure.message, failure.detail ? &*failure.detail : nullptr}) {
            if (!text) continue;
            replace(*text, pinnedStaging_, layout_.stagingDirectory().string());
            replace(*text, pinnedStagingRoot_, layout_.stagingRoot().string());
        }
        return failure;
    }

    EngineResult<void> cancellationCheck() const {
        if (isCancelled_ && isCancelled_()) return unexpected(cancellationFailure());
        return {};
    }

    // Nothing is on disk yet: the source is checked and the management folders are opened.
    EngineResult<void> prepare() {
        stage_ = stage::preflight;
        VELMAR_TRY(cancellationCheck());
        identity_ = VELMAR_TRY(CloneEngine::validateCloneIdentity(request_.cloneID, request_.shortID, std::nullopt));
        VELMAR_TRY(checkCloneDisplayName(request_.displayName));
        report(HelperProgressStage::preflight, 0.05);
        VELMAR_TRY(cancellationCheck());

        source_ = VELMAR_TRY(engine_.validateSourceApplication(request_.sourcePath, request_.expectedBundleIdentifier));
        // The preflight's own checks, on the source just validated and through the folder the
        // caller opened (its entitlement and runtime readings are not needed here).
        const auto pinned = source_.pinnedPath();
        auto bytes = checkSourceStructure(engine_, pinned);
        if (!bytes) return unexpected(source_.named(bytes.error()));
        auto version = readShortVersion(pinned);
        if (!version) return unexpected(source_.named(version.error()));
        sourceVersion_ = *version;
        auto sourceIdentity = sourceDirectoryIdentity(pinned);
        if (!sourceIdentity) return unexpected(source_.named(sourceIdentity.error()));
        sourceIdentity_ = *sourceIdentity;
        if (auto space = engine_.requireFreeSpaceFor(*bytes, false); !space)
            return unexpected(source_.named(space.error()));
        // The icon last: its decoding costs most, and a request whose source fails has none.
        iconFile_ = VELMAR_TRY(makeCloneIconFile(request_.iconPNGData, engine_.iconDecoder()));
        layout_ = engine_.layoutFor(identity_);

        stage_ = stage::prepareDirectory;
        VELMAR_TRY(engine_.ensureManagementDirectory(true));
        clonesFd_ = VELMAR_TRY(openFolder(layout_.clonesRoot(), CloneEngine::clonesFolderMode));
        stagingRootFd_ = VELMAR_TRY(openFolder(layout_.stagingRoot(), 0700));
        pinnedStagingRoot_ = fs::descriptorPath(stagingRootFd_.get());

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
        auto opened = VELMAR_TRY(engine_.openManagementDirectory(folder, true));
        if (!opened)
            return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "管理目录不存在。", folder.string()));
        VELMAR_TRY(engine_.applyManagementOwnership(opened->get(), mode));
        return std::move(*opened);
    }

    // From here on a failure is rolled back (or quarantined).
    StepResult<CreateCloneResponse> stageAndCommit() {
        VELMAR_TRY(run(makeStagingFolder()));

        stage_ = stage::copying;
        VELMAR_TRY(copySource());

        stage_ = stage::configuring;
        VELMAR_TRY(run(configure()));

        stage_ = stage::signing;
        report(HelperProgressStage::signing, 0.55);
        ContentHashes recorded;
        if (contentHashes_) recorded = fs::descriptorPath(contentHashes_.get());
        VELMAR_TRY(signLauncherExecutables(engine_, stagedBundle(), payloadName_, isCancelled_, recorded));
        VELMAR_TRY(signClone(engine_, stagedBundle(), request_.expectedBundleIdentifier, isCancelled_, recorded,
                             helperCandidates_));
        contentHashes_.reset();

        stage_ = stage::verifying;
        VELMAR_TRY(run(startVerification()));

        stage_ = stage::committing;
        VELMAR_TRY(commit());

        stage_ = stage::registering;
        VELMAR_TRY(run(registerClone()));
        report(HelperProgressStage::finished, 1.0);

        return cloneResponse<CreateCloneResponse>(identity_, layout_);
    }

    EngineResult<void> makeStagingFolder() {
        const auto name = identity_.folderName();
        VELMAR_TRY(engine_.removeStaleStaging(identity_, stagingRootFd_.get()));
        if (::mkdirat(stagingRootFd_.get(), name.c_str(), 0700) != 0) {
            const int errorNumber = errno;
            HelperFailure failure =
                engineFailure(HelperErrorCode::internalFailure, "无法创建安全 staging 目录。", std::strerror(errorNumber));
            failure.diagnostic = FailureDiagnostic{.code = "internal-failure",
                                                   .systemDomain = protocol::posixErrorDomain,
                                                   .systemCode = errorNumber};
            return unexpected(std::move(failure));
        }
        auto staging = VELMAR_TRY(sfo::openChildDirectory(name, stagingRootFd_.get()));
        VELMAR_TRY(engine_.applyManagementOwnership(staging.get(), 0700));
        stagingFd_ = std::move(staging);
        pinnedStaging_ = fs::descriptorPath(stagingFd_.get());

        HelperStagingTransaction marker{operationID_, identity_.id, identity_.shortID, Timestamp::now()};
        auto bytes = VELMAR_TRY(encodedFile(marker));
        // Flushed beside the copy, and on the disk before the clone is committed: its flush
        // commits whatever else the file system holds pending, which the copy need not wait for.
        VELMAR_TRY(writeManagementFile(stagingFd_.get(), operationMarkerFileName, bytes, std::nullopt,
                                       fs::WriteDurability::unflushed));
        markerFlush_ = VELMAR_TRY(BackgroundFlush::start(stagingFd_.get(), operationMarkerFileName));
        return {};
    }

    StepResult<void> copySource() {
        report(HelperProgressStage::copying, 0.15);
        VELMAR_TRY(cancellationCheck());
        // The copy reads the folder the caller opened and writes beneath the staging folder.
        // A folder the user may rename into the source after their check (a root-only one of
        // their own tree) is refused by the copy itself: it takes only what the caller could
        // read, checked on each entry it opens.
        attributesStripped_ = !removesCopiedShortcuts(request_.expectedBundleIdentifier);
        std::vector<std::string> arguments{"--rsrc", "--extattr", "--acl", "--noqtn"};
        const bool forCaller = engine_.ownerUID() && *engine_.ownerUID() != 0;
        if (forCaller) arguments.insert(arguments.end(), {"--readable-by", callerCredentials(engine_)});
        // The copy hashes what it writes, and signing reuses those hashes: a record only the
        // daemon and its tools hold, by descriptor, for files still as the copy left them.
        contentHashes_.reset(::memfd_create("velmar-content-hashes", MFD_CLOEXEC));
        if (contentHashes_ && ::fchmod(contentHashes_.get(), 0600) == 0)
            arguments.insert(arguments.end(), {"--content-hashes", fs::descriptorPath(contentHashes_.get())});
        else
            contentHashes_.reset();
        arguments.insert(arguments.end(), {source_.pinnedPath().string(), stagedBundle().string()});
        auto copied = runStepTool(engine_.commandRunner(), tool::ditto, arguments, &isCancelled_);
        if (!copied) return unexpected(std::move(copied).error());
        if (forCaller && copied->terminationStatus == unreadableSourceStatus)
            return unexpected(source_.named(engineFailure(HelperErrorCode::sourceUnavailable, "当前用户无权读取来源应用。",
                                                          refusedEntry(copied->standardError))));
        if (copied->terminationStatus != 0)
            return unexpected(
                commandFailure(*copied, tool::ditto, HelperErrorCode::internalFailure, "复制应用失败。"));
        VELMAR_TRY(cancellationCheck());

        // What was copied is what the caller opened; a path that leads elsewhere by now still
        // ends the creation, as the source the user sees has changed.
        auto sourceNow = fs::statPath(source_.url);
        if (!sourceNow || !sourceNow->isDirectory() || fs::identityOf(*sourceNow) != sourceIdentity_)
            return unexpected(engineFailure(HelperErrorCode::sourceUnavailable,
                                            "复制期间来源应用发生变化，已取消创建。", source_.url.string()));
        if (auto checked = checkStagedCopy(engine_, stagedBundle(), request_.expectedBundleIdentifier,
                                           [this](const BundleItem& item) { return alongTheCopysCheck(item); });
            !checked)
            return unexpected(stagedFailure(checked.error(), stage::preflight));
        // The walk's threads met them in any order; signing takes them in the tree's order.
        std::sort(helperCandidates_.folders.begin(), helperCandidates_.folders.end());
        return {};
    }

    // The one walk of the copy serves the configuring and signing steps as well: it strips the
    // identity attributes (unless copied aliases are still to be found by theirs) and notes
    // the folders the search for helpers looks into. A failure to strip is the configuring
    // step's, reported there. Called from the walk's threads at once.
    EngineResult<void> alongTheCopysCheck(const BundleItem& item) {
        if (attributesStripped_) {
            if (auto stripped = stripIdentityAttributesOf(item); !stripped) {
                std::lock_guard lock(alongTheCheck_);
                if (!stripFailure_) stripFailure_ = std::move(stripped).error();
            }
        }
        std::lock_guard lock(alongTheCheck_);
        helperCandidates_.consider(item);
        return {};
    }

    // The entry the copy refused, as its standard error names it ("ditto: PATH: TEXT").
    static std::string refusedEntry(const Bytes& standardError) {
        std::string text(standardError.begin(), standardError.end());
        if (text.starts_with("ditto: ")) text.erase(0, 7);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    EngineResult<void> configure() {
        report(HelperProgressStage::configuring, 0.45);
        const auto bundle = stagedBundle();
        if (auto removed = removeCopiedShortcuts(bundle, request_.expectedBundleIdentifier, std::nullopt); !removed)
            return removed;
        if (stripFailure_) return unexpected(*stripFailure_);
        if (!attributesStripped_) VELMAR_TRY(stripIdentityAttributes(bundle));
        if (auto rewritten = rewriteInfoPlist(engine_, bundle, identity_, request_.displayName, iconFile_,
                                              cloneIconFileName);
            !rewritten)
            return rewritten;
        auto payload = VELMAR_TRY(installGatekeeper(engine_, bundle, std::nullopt));
        payloadName_ = payload;
        return cancellationCheck();
    }

    // The staged bundle's signature is verified, and found to be the clone's own, each on a
    // thread of its own: they only read, and the manifest and the change of owners and access
    // lists that follow touch nothing they read (contents, signatures, names, links); a second
    // full verification comes after those anyway. The commit waits for both answers.
    EngineResult<void> startVerification() {
        report(HelperProgressStage::verifying, 0.85);
        VELMAR_TRY(cancellationCheck());
        const auto bundle = stagedBundle();
        firstVerification_[0] = BackgroundCheck::start([&engine = engine_, bundle] {
            return engine.verifyCodeSignature(bundle, HelperErrorCode::verificationFailed);
        });
        firstVerification_[1] = BackgroundCheck::start([&engine = engine_, bundle, identifier = identity_.bundleIdentifier()] {
            return engine.verifyCloneSignature(bundle, identifier);
        });
        return {};
    }

    // The first verification's answer, its checks taken in order, with the stage it belongs to.
    StepResult<void> firstVerificationAnswer() {
        for (auto& check : firstVerification_)
            if (auto verified = check.wait(); !verified) return unexpected(stagedFailure(verified.error(), stage::verifying));
        return {};
    }

    // Waits for whatever verification still reads the staging folder.
    void settleVerifications() {
        for (auto& check : firstVerification_) (void)check.wait();
        (void)secondVerification_.wait();
    }

    // A failure of a step that ran beside the first verification. That verification came
    // first: its failure is the one reported, unless a tool that would not stop keeps the
    // staging folder in quarantine.
    StepFailure besideFirstVerification(StepFailure failure) {
        auto verified = firstVerificationAnswer();
        if (!verified && std::holds_alternative<HelperFailure>(failure)) return std::move(verified).error();
        return failure;
    }

    StepResult<void> commit() {
        if (auto manifest = writeManifest(); !manifest) return unexpected(besideFirstVerification(manifest.error()));
        const auto name = identity_.folderName();
        if (auto owned =
                normalizeCloneOwnership(engine_, fs::descriptorPath(stagingRootFd_.get(), name), isCancelled_);
            !owned)
            return unexpected(besideFirstVerification(std::move(owned).error()));
        // The verification after the ownership change may start before the first one ends; its
        // answer counts only after the first one's.
        secondVerification_ = BackgroundCheck::start([&engine = engine_, bundle = stagedBundle()] {
            return engine.verifyCodeSignature(bundle, HelperErrorCode::verificationFailed);
        });
        VELMAR_TRY(firstVerificationAnswer());
        if (auto valid = secondVerification_.wait(); !valid)
            return unexpected(stagedFailure(valid.error(), stage::verifying));

        // The marker and the manifest must be on the disk before the clone is.
        VELMAR_TRY(run(markerFlush_.wait()));
        VELMAR_TRY(run(manifestFlush_.wait()));
        VELMAR_TRY(run(checkFoldersUnmoved()));
        // Known by its identity from here on: once committed, the user owns folders inside it
        // and may put links there, so a rollback must not have to read through them.
        if (auto staged = fs::statFd(stagingFd_.get())) committedIdentity_ = fs::identityOf(*staged);
        stagingFd_.reset();
        VELMAR_TRY(sfo::commitDirectory(name, stagingRootFd_.get(), clonesFd_.get()));
        auto committed = VELMAR_TRY(sfo::openChildDirectory(name, clonesFd_.get()));
        VELMAR_TRY(sfo::removeManagedEntry(operationMarkerFileName, committed.get()));
        return {};
    }

    // The clone lands only where the user's tree has it: the clones folder and the staging
    // root walked to again must be the very folders opened at the start, and the staging
    // folder must still be the one in the staging root.
    EngineResult<void> checkFoldersUnmoved() const {
        auto moved = [](const std::filesystem::path& folder) {
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "管理目录包含符号链接或无效组件。",
                                            folder.string()));
        };
        auto sameFolder = [&](const std::filesystem::path& folder, int pinnedFd) -> EngineResult<void> {
            auto reopened = VELMAR_TRY(engine_.openManagementDirectory(folder, false));
            auto now = reopened ? fs::statFd(reopened->get()) : Expected<fs::FileStatus>(failure("", ENOENT));
            auto pinned = fs::statFd(pinnedFd);
            if (!now || !pinned || fs::identityOf(*now) != fs::identityOf(*pinned)) return moved(folder);
            return {};
        };
        VELMAR_TRY(sameFolder(layout_.clonesRoot(), clonesFd_.get()));
        VELMAR_TRY(sameFolder(layout_.stagingRoot(), stagingRootFd_.get()));
        auto staged = fs::statAt(stagingRootFd_.get(), identity_.folderName());
        auto pinned = fs::statFd(stagingFd_.get());
        if (!staged || !pinned || fs::identityOf(*staged) != fs::identityOf(*pinned))
            return moved(layout_.stagingDirectory());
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
        auto bytes = VELMAR_TRY(encodedFile(manifest));
        // Flushed while the ownership change and the verification run.
        VELMAR_TRY(writeManagementFile(stagingFd_.get(), protocol::cloneManifestFileName, bytes, std::nullopt,
                                       fs::WriteDurability::unflushed));
        manifestFlush_ = VELMAR_TRY(BackgroundFlush::start(stagingFd_.get(), protocol::cloneManifestFileName));
        return {};
    }

    EngineResult<void> registerClone() {
        report(HelperProgressStage::registering, 0.95);
        VELMAR_TRY(cancellationCheck());
        auto result = engine_.runToolAsOwner(tool::lsregister, {"-f", layout_.cloneApplication().string()});
        if (!result)
            return unexpected(engine_.ownerToolFailure(tool::lsregister, result.error(), HelperErrorCode::internalFailure));
        if (result->terminationStatus != 0)
            return unexpected(commandFailure(*result, tool::launchctl, HelperErrorCode::internalFailure, "注册分身失败。"));
        return {};
    }

    TransactionResult<CreateCloneResponse> rollBack(const StepFailure& failure) {
        settleVerifications();  // they must not outlive the folder they read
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
        if (auto removed = engine_.removeCommittedClone(identity_, clonesFd_.get(), committedIdentity_); !removed)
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

    // The staged bundle through the staging folder's descriptor: every step and tool reaches
    // it there, whatever becomes of the folders above.
    std::filesystem::path stagedBundle() const {
        return fs::descriptorPath(stagingFd_.get(), protocol::cloneApplicationName);
    }

    const CloneEngine& engine_;
    const CreateCloneRequest& request_;
    const Uuid& operationID_;
    const std::optional<Uuid>& restorationOperationID_;
    const ProgressReporter& progress_;
    const CancellationCheck& isCancelled_;

    std::string stage_;
    protocol::CloneIdentity identity_;
    SourceApplication source_;
    std::optional<std::string> sourceVersion_;
    std::optional<Bytes> iconFile_;
    fs::FileIdentity sourceIdentity_;
    protocol::ClonePathLayout layout_;
    fs::UniqueFd clonesFd_;
    fs::UniqueFd stagingRootFd_;
    fs::UniqueFd stagingFd_;
    BackgroundFlush markerFlush_;    // the staging marker's, waited for before the commit
    BackgroundFlush manifestFlush_;  // the manifest's, the same
    fs::UniqueFd contentHashes_;  // the copy's record of hashes, until signing is done
    std::string pinnedStagingRoot_;
    std::string pinnedStaging_;
    std::optional<CloneOperationClaims::Claim> claim_;
    std::optional<std::string> payloadName_;
    std::optional<fs::FileIdentity> committedIdentity_;
    bool attributesStripped_ = false;  // by the walk that checks the copy
    std::mutex alongTheCheck_;         // what that walk's threads note
    std::optional<HelperFailure> stripFailure_;
    HelperCandidates helperCandidates_;  // met by the walk that checks the copy
    // Last: they read through the staging folder's descriptor. The signature's verification,
    // then the check that it is the clone's own; the verification after the ownership change.
    std::array<BackgroundCheck, 2> firstVerification_;
    BackgroundCheck secondVerification_;
};

}  // namespace

TransactionResult<CreateCloneResponse> CloneEngine::createClone(const CreateCloneRequest& request,
                                                                const Uuid& operationID,
                                                                const std::optional<Uuid>& restorationOperationID,
                                                                const ProgressReporter& progress,
                                                                const CancellationCheck& isCancelled) const {
    return CloneCreation(*this, request, operationID, restorationOperationID, progress, isCancelled).run();
}

EngineResult<void> CloneEngine::removeCommittedClone(const protocol::CloneIdentity& identity, int clonesFolderFd,
                                                     const std::optional<fs::FileIdentity>& committed) const {
    const auto name = identity.folderName();
    auto present = fs::statAt(clonesFolderFd, name);
    if (!present) return {};
    if (committed) {
        // The very folder this creation committed: nothing inside it needs to be trusted.
        if (fs::identityOf(*present) != *committed)
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "管理目录包含符号链接或无效组件。",
                                            layoutFor(identity).cloneDirectory().string()));
    } else {
        VELMAR_TRY(verifyCloneBundleIdentity(identity, clonesFolderFd, layoutFor(identity).cloneApplication().string()));
    }
    return sfo::removeManagedDirectory(name, clonesFolderFd, false);
}

}  // namespace velmar::helper
