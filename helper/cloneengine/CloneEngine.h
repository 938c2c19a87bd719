#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/cloneengine/CloneEngineRecords.h"
#include "helper/shared/CloneRemoving.h"
#include "helper/shared/CommandRunning.h"
#include "helper/shared/EngineResult.h"
#include "helper/cloneengine/StagingTransaction.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/ClonePathLayout.h"
#include "helper/shared/SecureFileOperations.h"
#include "platform/fs/UniqueFd.h"
#include "platform/image/ConfinedDecoder.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/CallerEnvironment.h"
#include "platform/process/ProcessInfo.h"
#include "platform/system/SystemPaths.h"

namespace velmar::helper {

class CloneLaunchAuthorizationRegistry;
struct BundleItem;

// A source application opened once, as the caller: every later read goes through `folder`
// ("/proc/self/fd/N" in `pinnedPath`); `url` is the path the caller's resolution gave, for
// messages and names.
struct SourceApplication {
    fs::UniqueFd folder;
    std::filesystem::path url;

    std::filesystem::path pinnedPath() const;
    // The failure with the pinned path written as `url` again.
    protocol::HelperFailure named(protocol::HelperFailure failure) const;
};

// The bytes a volume still offers to ordinary use; none when the volume does not say.
using VolumeCapacitySource =
    std::function<Expected<std::optional<std::int64_t>>(const std::filesystem::path& onVolume)>;
Expected<std::optional<std::int64_t>> availableCapacityForImportantUsage(const std::filesystem::path& onVolume);


// The processes of the system at the moment of the call.
using ProcessTableReading = std::function<Expected<std::vector<process::ProcessEntry>>()>;

// Everything a clone engine is built with; fixed for the engine's life.
struct CloneEngineConfiguration {
    std::shared_ptr<const CommandRunning> commandRunner;
    std::optional<std::filesystem::path> gatekeeperExecutableURL;
    std::optional<std::filesystem::path> gatekeeperResourceBundleURL;
    std::filesystem::path homeDirectory;
    // Staging folders go here instead of the clones folder's ".staging".
    std::optional<std::filesystem::path> stagingRootOverride;
    std::optional<std::filesystem::path> legacyStagingRoot;
    std::optional<std::uint32_t> ownerUID;
    std::optional<std::uint32_t> ownerGID;
    std::uint32_t managementUID = 0;
    std::uint32_t managementGID = 0;
    std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry;
    bool registersWithLaunchServices = true;
    // Called by clone removal with the emptied clone folder right before it is removed.
    SecureFileOperations::DirectoryCallback beforeCloneRootRemovalAttempt;
    // The system root: protected locations and installed components are found below it.
    SystemPaths systemPaths;
    // Free space of the home folder's volume; the file system's own figure when empty.
    VolumeCapacitySource availableCapacity;
    // The process table the clone's processes are found in; /proc when empty.
    ProcessTableReading processTable;
    // The environment of the caller's process as the desktop gave it, read by a launch: its
    // graphical session and language (checked for the user), what a clone started for the caller
    // runs with in place of the daemon's own; and the whole, what the clone's program runs with,
    // handed only to programs of the caller's. None read: neither.
    process::CallerEnvironmentReading callerEnvironment;
    // How a request's icon is decoded, outside the daemon: the daemon gives each caller's engine
    // its turn among every caller's. None: a child of `imageDecoderProgram` (our decoding program
    // below the system root when empty) for each icon.
    std::shared_ptr<image::PictureDecoding> iconDecoding;
    std::filesystem::path imageDecoderProgram;
    // Whether the caller's connection has closed: a launch under way for it is given up then.
    // None: it never closes.
    CancellationCheck callerGone;
    // How long a tool run as the owner may take (the registration tool, the return of a clone's
    // files before its deletion): past it the tool is ended with its process group.
    std::chrono::milliseconds ownerToolTimeLimit{std::chrono::seconds(60)};

    // What the daemon gives the engine of an accepted caller: the caller's home, user and
    // primary group (and session), the installed launcher and the legacy staging folder below
    // the system root, the daemon's own user as the management user.
    static CloneEngineConfiguration forCaller(const std::filesystem::path& homeDirectory, uid_t userID, gid_t groupID,
                                              std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry,
                                              std::shared_ptr<const CommandRunning> commandRunner,
                                              const SystemPaths& systemPaths,
                                              process::CallerEnvironmentReading callerEnvironment = {});
};

// The clone operations of one calling user. One engine exists per connection; it keeps no
// mutable state, so its operations may run on several threads at once. File work in the
// user's folders goes through open folder descriptors and never follows a link.
class CloneEngine final : public CloneRemoving {
public:
    explicit CloneEngine(CloneEngineConfiguration configuration);
    CloneEngine(const CloneEngine&) = delete;
    CloneEngine& operator=(const CloneEngine&) = delete;

    // --- Fields --------------------------------------------------------------------------
    std::mutex& restorationLock() const { return restorationLock_; }
    const CommandRunning& commandRunner() const { return *fields_.commandRunner; }
    const std::optional<std::filesystem::path>& gatekeeperExecutableURL() const {
        return fields_.gatekeeperExecutableURL;
    }
    const std::optional<std::filesystem::path>& gatekeeperResourceBundleURL() const {
        return fields_.gatekeeperResourceBundleURL;
    }
    const std::filesystem::path& homeDirectory() const { return fields_.homeDirectory; }
    const std::filesystem::path& stagingRoot() const { return stagingRoot_; }
    const std::optional<std::filesystem::path>& legacyStagingRoot() const { return fields_.legacyStagingRoot; }
    std::optional<std::uint32_t> ownerUID() const { return fields_.ownerUID; }
    std::optional<std::uint32_t> ownerGID() const { return fields_.ownerGID; }
    std::uint32_t managementUID() const { return fields_.managementUID; }
    std::uint32_t managementGID() const { return fields_.managementGID; }
    const std::shared_ptr<CloneLaunchAuthorizationRegistry>& authorizationRegistry() const {
        return fields_.authorizationRegistry;
    }
    bool registersWithLaunchServices() const { return fields_.registersWithLaunchServices; }
    const SecureFileOperations::DirectoryCallback& beforeCloneRootRemovalAttempt() const {
        return fields_.beforeCloneRootRemovalAttempt;
    }
    const SystemPaths& systemPaths() const { return fields_.systemPaths; }
    const ProcessTableReading& processTable() const { return fields_.processTable; }
    // Read anew for each call that uses it, and kept by that call alone.
    process::CallerEnvironment readCallerEnvironment() const {
        return fields_.callerEnvironment ? fields_.callerEnvironment() : process::CallerEnvironment{};
    }
    // Decodes a request's icon in a confined child, never in the daemon.
    image::PictureDecoding& iconDecoder() const { return *fields_.iconDecoding; }
    bool isCallerGone() const { return fields_.callerGone && fields_.callerGone(); }

    // The owner of the user's folders: `ownerUID`, else `managementUID`; likewise the group.
    std::uint32_t owner() const { return fields_.ownerUID.value_or(fields_.managementUID); }
    std::uint32_t ownerGroup() const { return fields_.ownerGID.value_or(fields_.managementGID); }

    // home/Library/Application Support/Velmar, and its "Clones" folder.
    std::filesystem::path productFolder() const;
    std::filesystem::path clonesFolder() const;
    // The clones folder's mode: its entries are reached by name, never listed by others, since
    // a restoration folder's name holds the identifier of the operation that made it.
    static constexpr mode_t clonesFolderMode = 0711;
    protocol::ClonePathLayout layoutFor(const protocol::CloneIdentity& identity) const override;

    // --- Identity and management folders ---------------------------------------------------
    static EngineResult<protocol::CloneIdentity> validateCloneIdentity(
        const Uuid& cloneID, std::string_view shortID, std::optional<std::string_view> bundleIdentifier);

    // Opens a folder one component at a time without following links, from the home folder
    // when it lies inside it, else from "/" with every component owned by root and not
    // writable by group or others. None when a folder on the way is missing and `create` is
    // false; with `create`, missing folders are made 0700 (those above the product folder for
    // the user, the rest for the daemon).
    EngineResult<std::optional<fs::UniqueFd>> openManagementDirectory(const std::filesystem::path& folder,
                                                                      bool create) const;
    // Gives the product folder to the owner with mode 0755 (made first when `create`).
    EngineResult<void> ensureManagementDirectory(bool create) const;
    // Gives an open management folder to the management user and group with `mode`.
    EngineResult<void> applyManagementOwnership(int directoryFd, mode_t mode) const;

    // The display name in a clone's checked manifest; none when the clone folder is gone or
    // is a removal's leftover that holds nothing of value.
    EngineResult<std::optional<std::string>> verifiedCloneManifest(
        const protocol::InspectCloneDeletionRequest& request) const override;
    // Reads and checks the manifest, Info.plist and launch protection of the clone folder
    // held by `parentFd`; gives the manifest.
    EngineResult<protocol::HelperCloneManifest> verifyCloneBundleIdentity(
        const protocol::CloneIdentity& identity, int parentFd, const std::string& expectedApplicationPath) const;
    // Removes the clone's staging folder under `stagingRootFd` when it proves to be this
    // clone's.
    EngineResult<void> removeStaleStaging(const protocol::CloneIdentity& identity, int stagingRootFd) const;

    // --- Processes -------------------------------------------------------------------------
    // The caller's processes that run from the clone's executable folder (see cloneProcessOf),
    // read from the process table whatever the daemon's locale.
    EngineResult<std::vector<ManagedCloneProcess>> listCloneProcesses(const protocol::ClonePathLayout& layout) const;
    // Stops helpers a protected clone left orphaned; refuses with `cloneRunning` and
    // `refusalMessage` while the clone, or anything it started, still runs.
    EngineResult<void> terminateGatekeeperProcesses(const protocol::ClonePathLayout& layout,
                                                    const std::optional<protocol::HelperCloneManifest>& manifest,
                                                    std::string_view refusalMessage) const;

    // --- Tools run as the owner ---------------------------------------------------------------
    // Runs a tool as the owner through `launchctl asuser`, with `environment` in place of the
    // daemon's where given, within `ownerToolTimeLimit`: past it the tool is ended with its
    // process group (CommandRunnerError::Kind::timedOut). Nothing the owner does keeps the daemon
    // waiting longer.
    Expected<CommandResult, CommandFailure> runToolAsOwner(
        std::string_view tool, const std::vector<std::string>& arguments,
        std::optional<std::vector<std::string>> environment = std::nullopt) const;
    // The failure of such a run that gave no result: the tool could not start, or was ended at
    // its limit (with `code`, saying so and naming the tool).
    protocol::HelperFailure ownerToolFailure(std::string_view tool, const CommandFailure& failure,
                                             protocol::HelperErrorCode code) const;

    // --- Removal -------------------------------------------------------------------------------
    // Before the clone's folder (held open) goes: returns what it holds of the user's, as the
    // user (CloneUserFilesReturn.cpp), and removes its runtime and temporary folders. Refused
    // where anything of the user's is left.
    EngineResult<void> returnUserFilesBeforeRemoval(int cloneFolderFd, const protocol::ClonePathLayout& layout,
                                                    const std::string& displayName) const;
    // Whether anything of the caller's runs from the clone's program folder.
    EngineResult<bool> isCloneRunning(const protocol::InspectCloneDeletionRequest& request) const override;
    // Removes the clone folder once it proves to be this clone's and nothing of the clone
    // runs, then, unless the request keeps the clone's data, the clone's known data paths in
    // the user's Library. With `bounds`, only the recorded clone folder is removed and no data
    // path: the caller removes the data it recorded itself. Refused while another operation
    // works on the same clone.
    EngineResult<protocol::DeleteCloneResponse> deleteClone(
        const protocol::DeleteCloneRequest& request,
        const std::optional<CloneRemovalBounds>& bounds = std::nullopt) const override;
    // Finishes the removal of the folder `folderName` in the clones folder when a removal of
    // it began and was cut off (its marker is there) and no operation holds it; nothing is
    // done to any other folder. False when there was nothing to finish.
    EngineResult<bool> finishBegunCloneRemoval(const std::string& folderName, int clonesFolderFd) const;
    // The known data paths of a clone bundle identifier in the user's Library, in removal order.
    std::vector<std::filesystem::path> cloneDataPaths(std::string_view bundleIdentifier) const;
    bool isInsideUserLibrary(const std::filesystem::path& path) const;
    // Removes one path below the home folder without following a link (a link itself goes);
    // false when nothing was there.
    EngineResult<bool> removeUserLibraryPath(const std::filesystem::path& path) const;
    // The manifest in an opened clone folder must still name this clone.
    EngineResult<void> reverifyCloneManifest(int cloneFolderFd, const protocol::CloneIdentity& identity,
                                             const protocol::ClonePathLayout& layout) const;

    // --- Launching -----------------------------------------------------------------------------
    // Opens a protected clone as its owner, in the owner's session (`callerEnvironment`), with
    // a one-time token for the clone's launcher; a clone whose payload already runs is not
    // started again.
    EngineResult<protocol::LaunchCloneResponse> launchClone(const protocol::LaunchCloneRequest& request) const;
    // Asks every process running from the clone's program folder to quit (SIGTERM) and waits
    // up to 5 seconds for them to end.
    EngineResult<void> terminateClone(const protocol::TerminateCloneRequest& request) const;

    // --- Code signatures, through "/usr/bin/codesign" ----------------------------------------
    EngineResult<plist::Dictionary> readEntitlements(const std::filesystem::path& code) const;
    EngineResult<bool> usesHardenedRuntime(const std::filesystem::path& code) const;
    // Ad hoc, no team, no runtime flag, no entitlements.
    EngineResult<void> verifyPureAdHocSignature(const std::filesystem::path& code) const;
    EngineResult<void> verifyCodeSignature(const std::filesystem::path& bundle, protocol::HelperErrorCode code) const;
    // The clone's bundle identifier, entitlements the policy allows, an ad hoc signature
    // without team.
    EngineResult<void> verifyCloneSignature(const std::filesystem::path& application,
                                            std::string_view expectedBundleIdentifier) const;

    // --- Source application -----------------------------------------------------------------
    EngineResult<protocol::PreflightCloneResponse> preflightClone(const std::string& sourcePath,
                                                                  const std::string& expectedBundleIdentifier) const;
    // The source, opened once as the caller, once it proved an application outside the
    // protected area that the caller can read and whose identifier is the expected one.
    EngineResult<SourceApplication> validateSourceApplication(const std::string& sourcePath,
                                                              const std::string& expectedBundleIdentifier) const;
    EngineResult<void> scanSourceBundle(const std::filesystem::path& bundle) const;
    // The same checks of every entry in one walk that also adds up the bytes the bundle takes
    // (for the check of free space) and hands each entry, once checked, to `alsoVisit`. The walk
    // runs on several threads: `alsoVisit` is called from them at once.
    EngineResult<std::int64_t> scanBundleContents(const std::filesystem::path& bundle,
                                                  const std::function<EngineResult<void>(const BundleItem&)>& alsoVisit =
                                                      {}) const;
    EngineResult<void> rejectPrivilegedStructure(const std::filesystem::path& bundle) const;
    EngineResult<void> locateMainExecutable(const std::filesystem::path& bundle) const;
    EngineResult<void> checkFreeSpace(const std::filesystem::path& bundle) const;
    // The same check for a copy already made on the home folder's volume: its own bytes are
    // taken already, so only the margin must still be free.
    EngineResult<void> checkFreeSpaceAfterCopy(const std::filesystem::path& copiedBundle) const;
    // Either check for a bundle of `bundleBytes` already added up by `scanBundleContents`.
    EngineResult<void> requireFreeSpaceFor(std::int64_t bundleBytes, bool bundleIsOnVolume) const;
    // The labels of a bundle's "SMPrivilegedExecutables", sorted, each naming a regular file
    // in Contents/Library/LaunchServices.
    EngineResult<std::vector<std::string>> privilegedExecutableLabels(const std::filesystem::path& bundle) const;

    // --- Creation ----------------------------------------------------------------------------
    // Copies the source into a private staging folder, gives the copy the clone's identity,
    // launcher and ad hoc signature, verifies it and commits it to the clone folder with one
    // rename; any failure after the staging folder exists is rolled back, or quarantined when
    // a tool may still run in it. `restorationOperationID` is recorded in the manifest.
    TransactionResult<protocol::CreateCloneResponse> createClone(const protocol::CreateCloneRequest& request,
                                                                 const Uuid& operationID,
                                                                 const std::optional<Uuid>& restorationOperationID,
                                                                 const ProgressReporter& progress,
                                                                 const CancellationCheck& isCancelled) const;
    // Removes the clone's committed folder from the clones folder once it proves to be this
    // clone's: by the identity it had when committed where that is known, else by its bundle
    // identity; nothing when there is none.
    EngineResult<void> removeCommittedClone(const protocol::CloneIdentity& identity, int clonesFolderFd,
                                            const std::optional<fs::FileIdentity>& committed = std::nullopt) const;

    // The clone's folder held by `parentFd`; a clone that has none is missing, not a fault of
    // the folder's structure.
    EngineResult<fs::UniqueFd> openCloneFolder(const protocol::CloneIdentity& identity, int parentFd) const;
    // The manifest of an opened clone folder, once it names this clone and application.
    EngineResult<protocol::HelperCloneManifest> readCheckedManifest(const protocol::CloneIdentity& identity,
                                                                    int cloneFolderFd,
                                                                    const std::string& expectedApplicationPath) const;

private:
    EngineResult<void> requireFreeSpace(const std::filesystem::path& bundle, bool bundleIsOnVolume) const;
    EngineResult<SourceApplication> openSourceAsCaller(const std::string& sourcePath) const;

    CloneEngineConfiguration fields_;
    std::filesystem::path stagingRoot_;
    mutable std::mutex restorationLock_;
};

}  // namespace velmar::helper
