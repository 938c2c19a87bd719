/*
 * Deletes a clone's folder and, when asked, its known data in the user's Library, and finishes
 * removals that were cut short. A deletion claims the clone, checks its folder by name, checks it
 * again through the descriptor opened for removal, and empties it there. The marker and manifest
 * on disk carry the state between attempts: a folder with both goes through the full deletion
 * again, one with only the marker is cleared directly. Library paths are removed one by one, after
 * a test that they lie inside the user's Library.
 */
#include "helper/cloneengine/CloneBundleSteps.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneFolderLeftovers.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/LaunchProtection.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::CloneIdentity;
using protocol::DeleteCloneRequest;
using protocol::DeleteCloneResponse;
using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

namespace {

constexpr char stillRunningMessage[] = "请先退出这个分身，再执行删除。";

// One removal of one clone: its folder, then its known data paths.
class CloneRemoval {
public:
    // Keeps references only, so the engine, the request and the bounds must outlive this object.
    // Bounds, when given, tie the removal to the folder recorded in them.
    CloneRemoval(const CloneEngine& engine, const DeleteCloneRequest& request,
                 const std::optional<CloneRemovalBounds>& bounds)
        : engine_(engine), request_(request), bounds_(bounds) {}

    // Fills `identity_` and `layout_` first, since the other methods read them.
    EngineResult<DeleteCloneResponse> run() {
        VELMAR_TRY(engine_.ensureManagementDirectory(false));
        identity_ = VELMAR_TRY(
            CloneEngine::validateCloneIdentity(request_.cloneID, request_.shortID, request_.bundleIdentifier));
        layout_ = engine_.layoutFor(identity_);
        auto claim = CloneOperationClaims::shared().claim(layout_.cloneDirectory());
        // Without the claim another operation is at work on this clone, and nothing has been
        // touched yet.
        if (!claim) return unexpected(engineFailure(HelperErrorCode::cloneRunning, cloneBusyMessage));

        DeleteCloneResponse response;
        response.removedApplication = VELMAR_TRY(removeCloneFolder());
        // The clone is gone whatever the desktop says; a stale menu entry goes the next time
        // the registration tool runs.
        if (response.removedApplication) (void)forgetCloneRegistration(engine_, layout_.cloneApplication());
        // Known data goes only after the folder step succeeded, so a refused removal, for instance
        // of a running clone, leaves it in place. A folder already gone does not stop the
        // cleaning. With bounds this step is skipped whatever the mode says.
        if (!bounds_ && request_.mode == protocol::CloneDeletionMode::cleanKnownData)
            response.removedDataPaths = VELMAR_TRY(cleanKnownData());
        return response;
    }

private:
    // False means there was nothing to remove: no folder in the bounds, no clones folder, or no
    // entry of this name. A folder that is there but fails a check is a failure.
    EngineResult<bool> removeCloneFolder() const {
        if (bounds_ && !bounds_->recordedCloneFolder) return false;
        auto clones = VELMAR_TRY(engine_.openManagementDirectory(engine_.clonesFolder(), false));
        if (!clones) return false;
        const int clonesFd = clones->get();
        const auto name = identity_.folderName();
        auto status = fs::statAt(clonesFd, name);
        if (!status) return false;
        // Compares the folder itself, not its name, so another folder put under the same name
        // since the inspection is refused.
        if (bounds_ && fs::identityOf(*status) != *bounds_->recordedCloneFolder) return changedSinceInspection();

        // The first check works by name and does what comes before removal, such as ending helpers
        // and returning user files. It hands back a second, smaller check for the descriptor,
        // because the name could lead to another folder by then.
        auto check = VELMAR_TRY(preRemovalCheck(clonesFd));
        sfo::DirectoryCallback checkOpened = [&](int folderFd) -> EngineResult<void> {
            // The folder opened for removal must be the one that was checked and recorded.
            if (bounds_) {
                auto opened = fs::statFd(folderFd);
                if (!opened || fs::identityOf(*opened) != *bounds_->recordedCloneFolder)
                    return changedSinceInspection();
            }
            VELMAR_TRY(check(folderFd));
            // Emptying here, inside the callback, is what fixes the order; when it succeeds, the
            // marker is what remains for the removal of the folder itself.
            return emptyKeepingManifestForLast(folderFd);
        };
        VELMAR_TRY(sfo::removeManagedDirectory(name, clonesFd, true, checkOpened,
                                               engine_.beforeCloneRootRemovalAttempt()));
        return true;
    }

    // The marker goes in before anything is unlinked and the manifest goes last, so that a
    // removal that fails or is killed part-way leaves a folder the next removal, deletion
    // inspection or inventory still recognises as this clone's and finishes.
    static EngineResult<void> emptyKeepingManifestForLast(int folderFd) {
        VELMAR_TRY(markCloneRemovalBegun(folderFd));
        // An entry that cannot be removed ends the loop with the manifest still in place, so the
        // next attempt runs the full checks again.
        for (const auto& name : VELMAR_TRY(sfo::directoryEntryNames(folderFd))) {
            if (name == protocol::cloneManifestFileName || name == cloneRemovalMarkerName) continue;
            VELMAR_TRY(sfo::removeManagedEntry(name, folderFd));
        }
        // From here until the folder goes, an interruption leaves a folder with the marker but no
        // manifest, the case `finishBegunCloneRemoval` clears without a full deletion.
        VELMAR_TRY(sfo::removeManagedEntry(protocol::cloneManifestFileName, folderFd));
        return {};
    }

    // What the frozen folder must still show before anything in it is removed: the same
    // manifest, or, for a folder without one, nothing of value. A clone with a manifest must
    // not run.
    EngineResult<sfo::DirectoryCallback> preRemovalCheck(int clonesFd) const {
        const auto application = layout_.cloneApplication().string();
        bool hasManifest = false;
        {
            // This block closes the descriptor before the removal opens the folder anew.
            auto folder = VELMAR_TRY(sfo::openChildDirectory(identity_.folderName(), clonesFd));
            if (fs::statAt(folder.get(), protocol::cloneManifestFileName)) {
                hasManifest = true;
                auto manifest = VELMAR_TRY(engine_.readCheckedManifest(identity_, folder.get(), application));
                // The bundle's own view of its protection where it can be read.
                auto verified = engine_.verifyCloneBundleIdentity(identity_, clonesFd, application);
                // Comes before the user's files are returned, so a clone that still runs is
                // refused with those files where they were. If the bundle could not be verified,
                // the manifest just read serves instead.
                VELMAR_TRY(engine_.terminateGatekeeperProcesses(layout_, verified ? *verified : manifest,
                                                                stillRunningMessage));
                // Nothing of the user's goes with the clone.
                VELMAR_TRY(engine_.returnUserFilesBeforeRemoval(folder.get(), layout_, manifest.displayName));
            }
        }
        // Both callbacks hold `this`, so they must not outlive this object; `removeCloneFolder`
        // uses them up before it returns.
        if (hasManifest)
            return sfo::DirectoryCallback(
                [this](int folderFd) { return engine_.reverifyCloneManifest(folderFd, identity_, layout_); });
        return sfo::DirectoryCallback([this](int folderFd) { return verifyDeletionResidue(folderFd, identity_); });
    }

    // Gives the paths that were really removed; one that was not there is left out. A failure ends
    // the loop, with the earlier paths already gone.
    EngineResult<std::vector<std::string>> cleanKnownData() const {
        std::vector<std::string> removed;
        for (const auto& path : engine_.cloneDataPaths(identity_.bundleIdentifier())) {
            if (!engine_.isInsideUserLibrary(path))
                return unexpected(
                    engineFailure(HelperErrorCode::invalidRequest, "拒绝清理非用户 Library 路径。", path.string()));
            if (VELMAR_TRY(engine_.removeUserLibraryPath(path))) removed.push_back(path.string());
        }
        return removed;
    }

    // Returns the bare failure type, so that it fits both the bool result of `removeCloneFolder`
    // and the void result of its callback.
    Unexpected<protocol::HelperFailure> changedSinceInspection() const {
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, cloneDataChangedMessage,
                                        layout_.cloneDirectory().string()));
    }

    const CloneEngine& engine_;
    const DeleteCloneRequest& request_;
    const std::optional<CloneRemovalBounds>& bounds_;
    CloneIdentity identity_;
    protocol::ClonePathLayout layout_;
};

// The root counts as a component: "/home/ana" gives "/", "home" and "ana".
std::vector<std::string> componentsOf(const std::filesystem::path& path) {
    std::vector<std::string> components;
    for (const auto& component : path) components.push_back(component.string());
    return components;
}

}  // namespace

// Counts processes that only work with the clone's data folders too. The answer holds for the
// moment of the listing.
EngineResult<bool> CloneEngine::isCloneRunning(const protocol::InspectCloneDeletionRequest& request) const {
    VELMAR_TRY(ensureManagementDirectory(false));
    auto identity = VELMAR_TRY(validateCloneIdentity(request.cloneID, request.shortID, request.bundleIdentifier));
    auto processes = VELMAR_TRY(listCloneProcesses(layoutFor(identity)));
    return !processes.empty();
}

EngineResult<DeleteCloneResponse> CloneEngine::deleteClone(const DeleteCloneRequest& request,
                                                           const std::optional<CloneRemovalBounds>& bounds) const {
    return CloneRemoval(*this, request, bounds).run();
}

// True means the removal was completed here. False leaves the folder alone: its name is not a
// clone's, another operation holds it, it cannot be opened, or it has no removal marker.
EngineResult<bool> CloneEngine::finishBegunCloneRemoval(const std::string& folderName, int clonesFolderFd) const {
    if (!isCloneFolderName(folderName)) return false;
    auto claim = CloneOperationClaims::shared().claim(clonesFolder() / folderName);
    if (!claim) return false;
    std::optional<protocol::HelperCloneManifest> manifest;
    {
        auto folder = sfo::openChildDirectory(folderName, clonesFolderFd);
        if (!folder || !isCloneRemovalBegun(folder->get())) return false;
        if (fs::statAt(folder->get(), protocol::cloneManifestFileName)) {
            auto bytes = VELMAR_TRY(sfo::readManagementFile(protocol::cloneManifestFileName, folder->get(),
                                                            sfo::managementFileMaximumSize));
            auto decoded = protocol::decodeLimitedJSON<protocol::HelperCloneManifest>(bytes);
            // A manifest that does not decode is a failure, not a missing one; otherwise the
            // folder would be cleared without the checks a manifest calls for.
            if (!decoded) return unexpected(unexpectedFailure(decoded.error()));
            manifest = std::move(*decoded);
        }
    }
    if (manifest) {
        // The manifest still stands: the removal as the user asked for it, checks and all.
        auto identity = VELMAR_TRY(
            validateCloneIdentity(manifest->cloneID, manifest->shortID, manifest->cloneBundleIdentifier));
        // `deleteClone` finds its folder from the identity, so a manifest naming another clone
        // would send the deletion to that clone's folder.
        if (identity.folderName() != folderName)
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "分身 manifest 身份不匹配，拒绝操作。",
                                            folderName));
        // `preserveData` limits the finishing to the folder; the Library paths are not cleaned.
        const DeleteCloneRequest request{identity.id, identity.shortID, identity.bundleIdentifier(),
                                         protocol::CloneDeletionMode::preserveData};
        VELMAR_TRY(deleteClone(request));
        return true;
    }
    // Only what follows the manifest was left: the marker, and what appeared meanwhile.
    VELMAR_TRY(sfo::removeManagedDirectory(folderName, clonesFolderFd, true, [](int folderFd) -> EngineResult<void> {
        // Tested again on the folder opened for removal, since the look above was through a
        // descriptor closed by now.
        if (!isCloneRemovalBegun(folderFd) || fs::statAt(folderFd, protocol::cloneManifestFileName))
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "分身删除残留包含未知内容，拒绝清理。"));
        return {};
    }));
    (void)forgetCloneRegistration(*this, clonesFolder() / folderName / protocol::cloneApplicationName);
    return true;
}

// Only builds the paths, whether they exist or not. For "com.example.app" they include
// "Library/Caches/com.example.app" and "Library/Preferences/com.example.app.plist".
std::vector<std::filesystem::path> CloneEngine::cloneDataPaths(std::string_view bundleIdentifier) const {
    const auto library = fields_.homeDirectory / "Library";
    const std::string b(bundleIdentifier);
    return {library / "Containers" / b / "Data", library / "Preferences" / (b + ".plist"), library / "Caches" / b,
            library / "Saved Application State" / (b + ".savedState"), library / "HTTPStorages" / b,
            library / "WebKit" / b};
}

// The added slash leaves out the Library folder itself and neighbours such as "LibraryOld".
bool CloneEngine::isInsideUserLibrary(const std::filesystem::path& path) const {
    const auto library = standardizedPath(fields_.homeDirectory / "Library").string();
    return standardizedPath(path).string().starts_with(library + "/");
}

// Removes one entry through its parent folder, opened from the home downwards. False means that
// the parent was missing or the entry was not there.
EngineResult<bool> CloneEngine::removeUserLibraryPath(const std::filesystem::path& path) const {
    const auto target = standardizedPath(path);
    const auto& home = fields_.homeDirectory;
    if (!target.string().starts_with(home.string() + "/"))
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "清理路径不属于当前用户。", target.string()));
    auto components = componentsOf(target);
    // Drops the home's own components: with home "/home/ana", the target
    // "/home/ana/Library/Caches/x" leaves "Library", "Caches" and "x". The last becomes the entry
    // to remove, the others the folder to open.
    components.erase(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(componentsOf(home).size()));
    if (components.empty())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "清理路径无效。", target.string()));
    const auto name = components.back();
    components.pop_back();
    auto folder = VELMAR_TRY(sfo::openFolderBelow(home, components));
    if (!folder) return false;
    return sfo::removeManagedEntry(name, folder->get());
}

// Reads the manifest through the given descriptor and drops it; only whether it still passes its
// checks matters to the removal.
EngineResult<void> CloneEngine::reverifyCloneManifest(int cloneFolderFd, const CloneIdentity& identity,
                                                      const protocol::ClonePathLayout& layout) const {
    VELMAR_TRY(readCheckedManifest(identity, cloneFolderFd, layout.cloneApplication().string()));
    return {};
}

}  // namespace velmar::helper
