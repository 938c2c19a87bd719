/*
 * Settles restorations that stopped halfway, using what is on disk as the only record of how far
 * they got. resumeInterruptedRestorations picks this clone's set-aside folders by name and hands
 * each to reconcileCloneDirectory, which validates before it changes anything and then keeps
 * either the new folder or the old one. "UserData" is moved to the surviving folder before the
 * other is deleted, and the deletion is given a check that refuses a folder still holding it. The
 * steps are ordered so that a run cut off between them can be repeated.
 */
#include "helper/cloneengine/RestorationRepair.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/shared/FileUtilities.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::CloneIdentity;
using protocol::HelperCloneManifest;
using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

namespace {

constexpr std::string_view restorationPrefix = ".restoring-";

// Judges names alone; validateRestoreDirectory checks separately what kind of entry stands behind
// them.
bool isAllowedContent(const std::string& name) {
    return name == ".DS_Store" || name == protocol::cloneManifestFileName || name == protocol::cloneApplicationName ||
           name == userDataFolderName;
}

}  // namespace

std::string restorationDirectoryName(const CloneIdentity& identity, const Uuid& operationID) {
    return std::string(restorationPrefix) + identity.folderName() + "-" + lowerCaseText(operationID);
}

// Reads back what restorationDirectoryName builds. After the prefix come 17 characters of clone
// folder name, a "-" and 36 of identifier: 17 + 1 + 36 = 54. Any other shape gives nullopt, so
// unrelated folders are passed over without an error.
std::optional<std::pair<std::string, Uuid>> parseCloneDirectoryName(std::string_view name) {
    if (!name.starts_with(restorationPrefix)) return std::nullopt;
    const auto rest = name.substr(restorationPrefix.size());
    // The length is tested first, which keeps index 17 and the substr(18) below within range.
    if (rest.size() != 54 || rest[17] != '-') return std::nullopt;
    const std::string cloneFolder(rest.substr(0, 17));
    if (!isCloneFolderName(cloneFolder)) return std::nullopt;
    auto operationID = Uuid::parse(rest.substr(18));
    if (!operationID) return std::nullopt;
    return std::pair{cloneFolder, *operationID};
}

// An empty optional means the contents are acceptable but there is no manifest, as in a folder
// whose building was cut off early. Callers here go on in that case; a manifest that is present
// but does not match is a failure.
EngineResult<std::optional<HelperCloneManifest>> validateRestoreDirectory(int folderFd, const CloneIdentity& identity,
                                                                          const std::string& applicationPath,
                                                                          const std::string& expectedSource) {
    auto names = VELMAR_TRY(sfo::directoryEntryNames(folderFd));
    if (!std::ranges::all_of(names, isAllowedContent)) {
        // Sorted so that the message does not depend on the order in which the directory lists its
        // entries.
        std::ranges::sort(names);
        std::string listed;
        for (std::size_t i = 0; i < names.size(); ++i) listed += (i == 0 ? "" : ", ") + names[i];
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "分身恢复目录包含未知内容，拒绝处理。",
                                        identity.folderName() + ": " + listed));
    }
    // Either entry may be missing, since an unfinished folder need not have both; one that is
    // there must be a directory.
    for (const char* name : {protocol::cloneApplicationName, userDataFolderName}) {
        auto status = fs::statAt(folderFd, name);
        if (status && !status->isDirectory())
            return unexpected(
                engineFailure(HelperErrorCode::unsupportedStructure, "分身恢复目录包含无效项目。", std::string(name)));
    }
    // The content is discarded; what counts is that it can be read as a management file within the
    // size limit.
    if (fs::statAt(folderFd, ".DS_Store"))
        VELMAR_TRY(sfo::readManagementFile(".DS_Store", folderFd, sfo::managementFileMaximumSize));
    if (!fs::statAt(folderFd, protocol::cloneManifestFileName)) return std::optional<HelperCloneManifest>();

    auto bytes =
        VELMAR_TRY(sfo::readManagementFile(protocol::cloneManifestFileName, folderFd, sfo::managementFileMaximumSize));
    auto manifest = protocol::decodeLimitedJSON<HelperCloneManifest>(bytes);
    if (!manifest) return unexpected(unexpectedFailure(manifest.error()));
    // applicationPath is the clone's regular place even when the folder checked is the one set
    // aside, because its manifest was written before the renaming.
    if (manifest->cloneID != identity.id || manifest->shortID != identity.shortID ||
        manifest->cloneBundleIdentifier != identity.bundleIdentifier() || manifest->applicationPath != applicationPath)
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "分身 manifest 身份不匹配，拒绝操作。",
                                        identity.folderName()));
    // Reported as an invalid request rather than a bad structure: the folder is this clone's, but
    // the caller expects another source application.
    if (manifest->sourceBundleIdentifier != expectedSource)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用与分身记录不一致。"));
    return std::optional<HelperCloneManifest>(std::move(*manifest));
}

EngineResult<void> refuseUnmigratedUserData(int folderFd, const CloneIdentity& identity,
                                            const std::string& applicationPath, const std::string& expectedSource) {
    // The whole validation is repeated on the folder about to be deleted, so unknown content
    // blocks the deletion just as "UserData" does.
    VELMAR_TRY(validateRestoreDirectory(folderFd, identity, applicationPath, expectedSource));
    if (fs::statAt(folderFd, userDataFolderName))
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "拒绝删除尚未迁移的分身独立数据。"));
    return {};
}

EngineResult<void> moveUserData(int fromFd, int toFd) {
    auto source = fs::statAt(fromFd, userDataFolderName);
    // Nothing to move is success, which lets a repeated run pass a move that an earlier one
    // completed.
    if (!source) return {};
    if (!source->isDirectory())
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "分身独立数据目录无效。"));
    // Two sets of data are never merged or overwritten; the conflict is reported and both stay
    // where they are.
    if (fs::statAt(toFd, userDataFolderName))
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "分身独立数据目录发生冲突。"));
    // The identity read above goes along, tying the move to the directory that was checked and not
    // merely to its name.
    return sfo::moveVerifiedDirectory(userDataFolderName, fs::identityOf(*source), fromFd, toFd);
}

EngineResult<void> moveUserData(std::string_view fromName, std::string_view toName, int parentFd) {
    auto from = VELMAR_TRY(sfo::openChildDirectory(fromName, parentFd));
    if (!fs::statAt(from.get(), userDataFolderName)) return {};
    auto to = VELMAR_TRY(sfo::openChildDirectory(toName, parentFd));
    return moveUserData(from.get(), to.get());
}

// There are three ways out: no clone folder, so the old one is renamed back; a valid new clone, so
// the old folder gives up its data and is deleted; an invalid new one, so the data returns to the
// old folder, which then takes its name again.
EngineResult<void> reconcileCloneDirectory(const CloneEngine& engine, const CloneIdentity& identity,
                                           const std::string& restorationName, int clonesFd,
                                           const std::string& expectedSource) {
    const std::string applicationPath = engine.layoutFor(identity).cloneApplication().string();
    const std::string cloneName = identity.folderName();
    if (!fs::statAt(clonesFd, restorationName)) return {};
    auto restoration = VELMAR_TRY(sfo::openChildDirectory(restorationName, clonesFd));
    VELMAR_TRY(validateRestoreDirectory(restoration.get(), identity, applicationPath, expectedSource));

    // The new folder was never made: the old clone goes back under its name.
    if (!fs::statAt(clonesFd, cloneName)) return sfo::renameManagedItem(restorationName, cloneName, clonesFd);

    const auto refuseUnmigrated = [&](int folderFd) {
        return refuseUnmigratedUserData(folderFd, identity, applicationPath, expectedSource);
    };
    if (engine.verifyCloneBundleIdentity(identity, clonesFd, applicationPath)) {
        auto clone = VELMAR_TRY(sfo::openChildDirectory(cloneName, clonesFd));
        // If a run stops after this move, the next finds no "UserData" in the restoration folder,
        // skips the move and goes on to the removal.
        VELMAR_TRY(moveUserData(restoration.get(), clone.get()));
        return sfo::removeManagedDirectory(restorationName, clonesFd, true, refuseUnmigrated);
    }

    auto clone = VELMAR_TRY(sfo::openChildDirectory(cloneName, clonesFd));
    // The new folder failed as a clone but must still be recognisable as part of this one; with
    // foreign content in it, the rollback stops before anything is moved or deleted.
    VELMAR_TRY(validateRestoreDirectory(clone.get(), identity, applicationPath, expectedSource));
    // The interrupted run may already have carried the data over, so it is brought back before the
    // new folder is removed.
    VELMAR_TRY(moveUserData(clone.get(), restoration.get()));
    clone.reset();
    VELMAR_TRY(sfo::removeManagedDirectory(cloneName, clonesFd, true, refuseUnmigrated));
    // The removal has freed the name. Cut off between the two, the next run finds no clone folder
    // and does this same renaming at the earlier check.
    return sfo::renameManagedItem(restorationName, cloneName, clonesFd);
}

EngineResult<void> resumeInterruptedRestorations(const CloneEngine& engine, const CloneIdentity& identity, int clonesFd,
                                                 const std::string& expectedSource) {
    for (const auto& name : VELMAR_TRY(sfo::directoryEntryNames(clonesFd))) {
        auto parsed = parseCloneDirectoryName(name);
        // Folders set aside for other clones are left alone, as are names that do not parse.
        if (!parsed || parsed->first != identity.folderName()) continue;
        VELMAR_TRY(reconcileCloneDirectory(engine, identity, name, clonesFd, expectedSource));
    }
    return {};
}

}  // namespace velmar::helper
