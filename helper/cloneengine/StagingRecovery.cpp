/*
 * Settles clones left half-made in staging folders. Both entry points list a folder, tie each
 * entry to its marker, verify the clone in it and then commit it to the clones folder, discard it
 * or leave it. The legacy path first copies a proven clone into the current staging root, and
 * deletes the original only after the commit. Entries are reached through open directory
 * descriptors, so these must stay open while paths built from them are in use.
 */
#include "helper/cloneengine/StagingRecovery.h"

#include <algorithm>
#include <string>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/cloneengine/CloneOwnership.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/system/SystemTools.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::CloneIdentity;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
namespace sfo = SecureFileOperations;

namespace {

// A staged creation whose marker names the folder it lies in.
struct StagedTransaction {
    HelperStagingTransaction marker;
    CloneIdentity identity;
};

// Any doubt gives nullopt, not an error: an unfit name, a folder that cannot be opened, or a
// marker that cannot be read, decoded or validated. Callers leave such an entry in place, since
// nothing proves whose it is.
std::optional<StagedTransaction> identify(const std::string& name, int rootFd) {
    if (!isCloneFolderName(name) || !sfo::isValidComponentName(name)) return std::nullopt;
    auto folder = sfo::openChildDirectory(name, rootFd);
    if (!folder) return std::nullopt;
    auto bytes = sfo::readManagementFile(operationMarkerFileName, folder->get(), sfo::managementFileMaximumSize);
    if (!bytes) return std::nullopt;
    auto marker = protocol::decodeLimitedJSON<HelperStagingTransaction>(*bytes);
    if (!marker) return std::nullopt;
    auto identity = CloneEngine::validateCloneIdentity(marker->cloneID, marker->shortID, std::nullopt);
    // The folder name is derived again from the marker's IDs, so a marker lying in a folder of
    // another name does not count.
    if (!identity || identity->folderName() != name) return std::nullopt;
    return StagedTransaction{std::move(*marker), std::move(*identity)};
}

EngineResult<fs::UniqueFd> openMadeFolder(const CloneEngine& engine, const std::filesystem::path& folder, mode_t mode) {
    auto opened = VELMAR_TRY(engine.openManagementDirectory(folder, true));
    // The callers cannot go on without this folder, so an empty optional, which elsewhere just
    // means "not there", becomes an error here.
    if (!opened) return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "管理目录不存在。", folder.string()));
    VELMAR_TRY(engine.applyManagementOwnership(opened->get(), mode));
    return std::move(*opened);
}

// Moves the staged folder into the clones folder and takes its marker away.
EngineResult<void> commitStaged(const std::string& name, int stagingRootFd, int clonesFd) {
    // The marker goes last. If the daemon stops before the move, the staged folder still has its
    // marker and the next scan can identify it; without the marker it would be skipped.
    VELMAR_TRY(sfo::commitDirectory(name, stagingRootFd, clonesFd));
    auto committed = VELMAR_TRY(sfo::openChildDirectory(name, clonesFd));
    VELMAR_TRY(sfo::removeManagedEntry(operationMarkerFileName, committed.get()));
    return {};
}

}  // namespace

EngineResult<std::vector<Uuid>> StagingRecovery::scanStagingTransactions() const {
    auto root = VELMAR_TRY(engine_.openManagementDirectory(engine_.stagingRoot(), false));
    // Without a staging root there is nothing to settle, and the clones folder is not made either.
    if (!root) return std::vector<Uuid>();
    const int rootFd = root->get();
    VELMAR_TRY(engine_.applyManagementOwnership(rootFd, 0700));
    auto clones = VELMAR_TRY(openMadeFolder(engine_, engine_.clonesFolder(), CloneEngine::clonesFolderMode));

    std::vector<Uuid> unfinished;
    for (const auto& name : VELMAR_TRY(sfo::directoryEntryNames(rootFd))) {
        auto staged = identify(name, rootFd);
        if (!staged) continue;
        // A running creation keeps its folder and is reported unfinished, so that an
        // application started again meanwhile keeps its record of the clone being made.
        if (active_.contains(staged->marker.operationID)) {
            unfinished.push_back(staged->marker.operationID);
            continue;
        }
        const auto layout = engine_.layoutFor(staged->identity);
        // A creation another connection still runs for this clone keeps its folder.
        auto claim = CloneOperationClaims::shared().claim(layout.cloneDirectory());
        if (!claim) continue;
        const auto finalApplication = layout.cloneApplication().string();

        // The clone still lies in staging but is checked against the application path it will have
        // once committed.
        const bool proven = engine_.verifyCloneBundleIdentity(staged->identity, rootFd, finalApplication).hasValue();
        // A proven clone is discarded too when its name is already taken in the clones folder, as
        // the commit would meet the existing one.
        if (!proven || fs::statAt(clones.get(), name)) {
            unfinished.push_back(staged->marker.operationID);
            VELMAR_TRY(sfo::removeManagedDirectory(name, rootFd, false));
            continue;
        }
        // An error in here gives up this one clone and not the scan; it ends up in `finished`.
        // Ownership is settled before the signatures are checked, so that the checks see the files
        // as they will be committed.
        auto finished = [&]() -> EngineResult<void> {
            const std::filesystem::path staging = fs::descriptorPath(rootFd, name);
            VELMAR_TRY(normalizeRecoveredOwnership(
                engine_, staging, [&](std::string_view tool, const std::vector<std::string>& arguments) {
                    return runCommandToCompletion(engine_.commandRunner(), std::string(tool), arguments);
                }));
            const auto bundle = staging / protocol::cloneApplicationName;
            VELMAR_TRY(engine_.verifyCodeSignature(bundle, HelperErrorCode::verificationFailed));
            VELMAR_TRY(engine_.verifyCloneSignature(bundle, staged->identity.bundleIdentifier()));
            return commitStaged(name, rootFd, clones.get());
        }();
        if (finished) continue;
        unfinished.push_back(staged->marker.operationID);
        // The commit can fail after its move, so where the folder lies now decides what is
        // removed. The name was free in the clones folder before, so a folder found there is the
        // one just moved.
        if (fs::statAt(clones.get(), name)) {
            VELMAR_TRY(engine_.removeCommittedClone(staged->identity, clones.get()));
        } else if (fs::statAt(rootFd, name)) {
            VELMAR_TRY(sfo::removeManagedDirectory(name, rootFd, false));
        }
    }
    sortOperationIdentifiers(unfinished);
    return unfinished;
}

EngineResult<std::vector<Uuid>> StagingRecovery::recoverStaging() const {
    const auto& legacy = engine_.legacyStagingRoot();
    // When the legacy root is the current staging root, migrating would copy each folder onto
    // itself.
    if (!legacy || *legacy == engine_.stagingRoot()) return std::vector<Uuid>();
    auto legacyFolder = VELMAR_TRY(engine_.openManagementDirectory(*legacy, false));
    if (!legacyFolder) return std::vector<Uuid>();
    const int legacyFd = legacyFolder->get();
    // The folder must be named "u" and the owner's UID, such as u501 for UID 501. This is tested
    // before anything is created, moved or removed.
    if (engine_.ownerUID() && legacy->filename() != "u" + std::to_string(*engine_.ownerUID()))
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "旧 staging 用户上下文不匹配，拒绝处理。",
                                        legacy->string()));

    VELMAR_TRY(engine_.ensureManagementDirectory(true));
    auto clones = VELMAR_TRY(openMadeFolder(engine_, engine_.clonesFolder(), CloneEngine::clonesFolderMode));
    auto stagingRoot = VELMAR_TRY(openMadeFolder(engine_, engine_.stagingRoot(), 0700));
    const int rootFd = stagingRoot.get();

    std::vector<Uuid> unfinished;
    std::vector<std::string> kept;
    for (const auto& name : VELMAR_TRY(sfo::directoryEntryNames(legacyFd))) {
        auto staged = identify(name, legacyFd);
        if (!staged) {
            // Left where it is; the remaining entries are still handled, and the kept ones are
            // named in the error at the end.
            kept.push_back((*legacy / name).string());
            continue;
        }
        // Unlike in the staging scan, a running creation is not reported as unfinished here.
        if (active_.contains(staged->marker.operationID)) continue;
        const auto& identity = staged->identity;
        const auto finalApplication = engine_.layoutFor(identity).cloneApplication().string();
        const auto legacyBundle = std::filesystem::path(fs::descriptorPath(legacyFd, name)) / protocol::cloneApplicationName;
        // All three proofs must hold before anything is copied. They run in order and stop at the
        // first failure, so the signature checks are skipped for a clone whose identity is wrong.
        const bool proven = engine_.verifyCloneBundleIdentity(identity, legacyFd, finalApplication) &&
                            engine_.verifyCodeSignature(legacyBundle, HelperErrorCode::verificationFailed) &&
                            engine_.verifyCloneSignature(legacyBundle, identity.bundleIdentifier());
        if (!proven) {
            unfinished.push_back(staged->marker.operationID);
            VELMAR_TRY(sfo::removeManagedDirectory(name, legacyFd, false));
            continue;
        }
        // The clone is proven, so it is kept and not discarded, but a folder of its name in either
        // place stands in the way of the copy or the commit.
        if (fs::statAt(clones.get(), name) || fs::statAt(rootFd, name)) {
            kept.push_back((*legacy / name).string());
            continue;
        }

        auto migrated = [&]() -> EngineResult<void> {
            const std::filesystem::path staging = fs::descriptorPath(rootFd, name);
            // Copies instead of moving, so the legacy folder stays whole until the clone is
            // committed.
            auto copied = runCommandToCompletion(
                engine_.commandRunner(), std::string(tool::ditto),
                std::vector<std::string>{"--rsrc", "--extattr", "--acl", "--noqtn", fs::descriptorPath(legacyFd, name),
                                         staging.string()});
            if (!copied) return unexpected(unexpectedFailure(copied.error()));
            if (copied->terminationStatus != 0)
                return unexpected(commandFailure(*copied, tool::ditto, HelperErrorCode::internalFailure,
                                                 "迁移旧 staging 事务失败。"));
            // The earlier proofs were made on the legacy folder. They are repeated on the copy
            // because the copy is what gets committed.
            VELMAR_TRY(engine_.verifyCloneBundleIdentity(identity, rootFd, finalApplication));
            const auto bundle = staging / protocol::cloneApplicationName;
            VELMAR_TRY(engine_.verifyCodeSignature(bundle, HelperErrorCode::verificationFailed));
            VELMAR_TRY(engine_.verifyCloneSignature(bundle, identity.bundleIdentifier()));
            VELMAR_TRY(normalizeRecoveredOwnership(
                engine_, staging, [&](std::string_view tool, const std::vector<std::string>& arguments) {
                    return runCommandToCompletion(engine_.commandRunner(), std::string(tool), arguments);
                }));
            VELMAR_TRY(commitStaged(name, rootFd, clones.get()));
            // A failure before the commit never gets here, so the original is still there for
            // another attempt.
            return sfo::removeManagedDirectory(name, legacyFd, false);
        }();
        if (!migrated) {
            // Clears away the partial copy, which would otherwise block the next attempt by its
            // name. The result is ignored so that the error reported is the one that stopped the
            // migration. Entries after this one are not handled.
            if (fs::statAt(rootFd, name)) (void)engine_.removeStaleStaging(identity, rootFd);
            return unexpected(std::move(migrated).error());
        }
    }

    // Listed again because the loop has removed entries. Kept entries and running creations leave
    // the folder non-empty, and then it stays.
    if (VELMAR_TRY(sfo::directoryEntryNames(legacyFd)).empty()) {
        legacyFolder.reset();
        auto parent = VELMAR_TRY(engine_.openManagementDirectory(legacy->parent_path(), false));
        if (parent && VELMAR_TRY(sfo::removeEmptyManagedDirectory(legacy->filename().string(), parent->get()))) {
            // The shared folders above go too once no user's folder is left in them.
            parent.reset();
            auto velmar = VELMAR_TRY(engine_.openManagementDirectory(legacy->parent_path().parent_path(), false));
            const auto sharedStaging =
                engine_.systemPaths().resolve("/Library/Application Support/Velmar/Staging").lexically_normal();
            // Going further up is allowed only from the standard Staging folder; with a legacy
            // root elsewhere, only that root itself is removed. Each level is tried only after the
            // one below it was removed.
            if (legacy->parent_path().lexically_normal() == sharedStaging && velmar &&
                VELMAR_TRY(sfo::removeEmptyManagedDirectory("Staging", velmar->get()))) {
                velmar.reset();
                auto above = VELMAR_TRY(
                    engine_.openManagementDirectory(legacy->parent_path().parent_path().parent_path(), false));
                if (above)
                    VELMAR_TRY(sfo::removeEmptyManagedDirectory(sharedStaging.parent_path().filename().string(), above->get()));
            }
        }
    }
    // One kept entry makes the whole call fail, although the other transactions have been migrated
    // by now. The detail lists the kept paths sorted, one to a line.
    if (!kept.empty()) {
        std::ranges::sort(kept);
        std::string detail;
        for (std::size_t i = 0; i < kept.size(); ++i) detail += (i == 0 ? "" : "\n") + kept[i];
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure,
                                        "旧 staging 包含无法证明归属的内容，已原地保留。", detail));
    }
    return unfinished;
}

}  // namespace velmar::helper
