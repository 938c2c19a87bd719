/*
 * Proves that a folder on disk belongs to a given clone before it is used, reported or removed.
 * The checks work through open descriptors: the clone folder is opened below its parent, the
 * manifest inside it is read and compared, and the full check goes on to the bundle's Info.plist
 * and launch protection. Inspection for deletion stops at the manifest, or at the residue check
 * when there is none, while stale staging may be proved by its operation marker instead.
 * Mismatches come back as error results, and removeStaleStaging is the one method here that
 * deletes.
 */
#include <cerrno>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/LaunchProtection.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::CloneIdentity;
using protocol::HelperCloneManifest;
using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

namespace {

template <class T>
EngineResult<T> decodeManagementFile(std::string_view name, int folderFd) {
    // Read and decode errors both come back as engine failures, so a caller may pass them on or,
    // as removeStaleStaging does, treat either as no usable file.
    auto bytes = VELMAR_TRY(sfo::readManagementFile(name, folderFd, sfo::managementFileMaximumSize));
    auto decoded = protocol::decodeLimitedJSON<T>(bytes);
    if (!decoded) return unexpected(unexpectedFailure(decoded.error()));
    return std::move(*decoded);
}

// All four values must agree. The path is the one the clone has once installed, so a staged clone
// is matched against its final place and not against the staging folder it lies in.
bool manifestMatches(const HelperCloneManifest& manifest, const CloneIdentity& identity,
                     const std::string& expectedApplicationPath) {
    return manifest.cloneID == identity.id && manifest.shortID == identity.shortID &&
           manifest.cloneBundleIdentifier == identity.bundleIdentifier() &&
           manifest.applicationPath == expectedApplicationPath;
}

}  // namespace

EngineResult<fs::UniqueFd> CloneEngine::openCloneFolder(const CloneIdentity& identity, int parentFd) const {
    auto status = fs::statAt(parentFd, identity.folderName());
    // ENOENT alone becomes sourceUnavailable; after any other stat error the open below is still
    // tried and its result is what the caller gets.
    if (!status && status.error().systemCode == ENOENT)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身应用。", identity.folderName()));
    return sfo::openChildDirectory(identity.folderName(), parentFd);
}

EngineResult<HelperCloneManifest> CloneEngine::readCheckedManifest(const CloneIdentity& identity, int cloneFolderFd,
                                                                   const std::string& expectedApplicationPath) const {
    auto manifest = decodeManagementFile<HelperCloneManifest>(protocol::cloneManifestFileName, cloneFolderFd);
    if (!manifest) return manifest;
    if (!manifestMatches(*manifest, identity, expectedApplicationPath))
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "分身 manifest 身份不匹配，拒绝操作。",
                                        identity.folderName()));
    return manifest;
}

// The manifest lies beside the bundle and does not show what the bundle now holds, so after it
// matches, Info.plist must carry the clone's identifier too. Each level is opened from the
// descriptor of the one above.
EngineResult<HelperCloneManifest> CloneEngine::verifyCloneBundleIdentity(
    const CloneIdentity& identity, int parentFd, const std::string& expectedApplicationPath) const {
    auto cloneFolder = VELMAR_TRY(openCloneFolder(identity, parentFd));
    auto manifest = readCheckedManifest(identity, cloneFolder.get(), expectedApplicationPath);
    if (!manifest) return manifest;

    auto application = VELMAR_TRY(sfo::openChildDirectory(protocol::cloneApplicationName, cloneFolder.get()));
    auto contents = VELMAR_TRY(sfo::openChildDirectory("Contents", application.get()));
    auto infoBytes = VELMAR_TRY(sfo::readManagementFile("Info.plist", contents.get(), sfo::managementFileMaximumSize));
    auto info = plist::parse(infoBytes, bundlePropertyListLimits);
    if (!info) return unexpected(unexpectedFailure(info.error()));
    if (!info->isDictionary() || info->string("CFBundleIdentifier") != identity.bundleIdentifier())
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "分身 Bundle 身份无效，拒绝操作。",
                                        identity.folderName()));

    // Comes last because it compares the checked manifest with the parsed Info.plist and needs the
    // Contents descriptor.
    VELMAR_TRY(validateLaunchProtection(*manifest, *info, contents.get()));
    return manifest;
}

// Gives the display name of a clone whose manifest matches. An empty optional means there is no
// clone to name: no clones folder, no folder for this clone, or nothing in it but acceptable
// residue. The bundle itself is not opened, so a clone with a damaged bundle still gets its name
// here.
EngineResult<std::optional<std::string>> CloneEngine::verifiedCloneManifest(
    const protocol::InspectCloneDeletionRequest& request) const {
    VELMAR_TRY(ensureManagementDirectory(false));
    auto identity = VELMAR_TRY(validateCloneIdentity(request.cloneID, request.shortID, request.bundleIdentifier));

    auto clones = VELMAR_TRY(openManagementDirectory(clonesFolder(), false));
    if (!clones) return std::optional<std::string>();
    const int clonesFd = clones->get();
    if (!fs::statAt(clonesFd, identity.folderName())) return std::optional<std::string>();

    auto cloneFolder = VELMAR_TRY(sfo::openChildDirectory(identity.folderName(), clonesFd));
    if (!fs::statAt(cloneFolder.get(), protocol::cloneManifestFileName)) {
        VELMAR_TRY(verifyDeletionResidue(cloneFolder.get(), identity));
        return std::optional<std::string>();
    }
    auto manifest = VELMAR_TRY(
        readCheckedManifest(identity, cloneFolder.get(), layoutFor(identity).cloneApplication().string()));
    return std::optional<std::string>(manifest.displayName);
}

EngineResult<void> CloneEngine::removeStaleStaging(const CloneIdentity& identity, int stagingRootFd) const {
    const auto folderName = identity.folderName();
    if (!fs::statAt(stagingRootFd, folderName)) return {};
    {
        // The inner scope ends the life of the staging descriptor before the folder itself is
        // removed.
        auto staging = VELMAR_TRY(sfo::openChildDirectory(folderName, stagingRootFd));
        auto marker = decodeManagementFile<HelperStagingTransaction>(operationMarkerFileName, staging.get());
        bool markerNamesThisClone = marker &&
                                    validateCloneIdentity(marker->cloneID, marker->shortID, std::nullopt).hasValue() &&
                                    marker->cloneID == identity.id && marker->shortID == identity.shortID;
        // A missing, unreadable or foreign marker is not final: the folder may hold a full clone,
        // which must then prove itself by manifest and bundle. If that fails too, the error is
        // returned and the folder stays.
        if (!markerNamesThisClone) {
            VELMAR_TRY(
                verifyCloneBundleIdentity(identity, stagingRootFd, layoutFor(identity).cloneApplication().string()));
        }
    }
    return sfo::removeManagedDirectory(folderName, stagingRootFd, false);
}

}  // namespace velmar::helper
