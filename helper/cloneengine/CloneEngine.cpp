/*
 * Turns one caller's settings into a ready engine and tells where that user's clone folders lie.
 * The configuration is first filled from the caller's home folder and ids and the installed
 * launcher's paths. The constructor then standardizes the paths, settles the staging root and
 * gives free space, process table and icon decoding a system default where none was supplied. The
 * folder methods derive their results from these fields, which nothing here changes after
 * construction.
 */
#include "helper/cloneengine/CloneEngine.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "helper/shared/FileUtilities.h"
#include "helper/protocol/InstallationLayout.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

Expected<std::optional<std::int64_t>> availableCapacityForImportantUsage(const std::filesystem::path& onVolume) {
    struct statvfs volume {};
    if (::statvfs(onVolume.c_str(), &volume) != 0) return unexpected(fs::systemError(onVolume.string(), errno));
    // What an ordinary user may still take; the blocks kept for root do not count.
    unsigned __int128 bytes = static_cast<unsigned __int128>(volume.f_bavail) * volume.f_frsize;
    // The 128-bit product cannot wrap, but the result is signed 64-bit: 2^52 free blocks of 4096
    // bytes make 2^64, which is reported as INT64_MAX.
    if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return std::optional<std::int64_t>(INT64_MAX);
    return std::optional<std::int64_t>(static_cast<std::int64_t>(bytes));
}

CloneEngineConfiguration CloneEngineConfiguration::forCaller(
    const std::filesystem::path& homeDirectory, uid_t userID, gid_t groupID,
    std::shared_ptr<CloneLaunchAuthorizationRegistry> authorizationRegistry,
    std::shared_ptr<const CommandRunning> commandRunner, const SystemPaths& systemPaths,
    process::CallerEnvironmentReading callerEnvironment) {
    const auto installed = protocol::InstalledHelperPaths::resolvedBy(systemPaths);
    CloneEngineConfiguration configuration;
    configuration.commandRunner = std::move(commandRunner);
    configuration.gatekeeperExecutableURL = installed.gatekeeperExecutable;
    configuration.gatekeeperResourceBundleURL = installed.gatekeeperResourceBundle;
    configuration.homeDirectory = homeDirectory;
    configuration.legacyStagingRoot =
        systemPaths.resolve("/Library/Application Support/Velmar/Staging/u" + std::to_string(userID));
    configuration.ownerUID = userID;
    configuration.ownerGID = groupID;
    // The management user is the daemon's own effective user, while the group stays the caller's,
    // so the two ids deliberately come from different sources.
    configuration.managementUID = ::geteuid();
    configuration.managementGID = groupID;
    configuration.authorizationRegistry = std::move(authorizationRegistry);
    configuration.systemPaths = systemPaths;
    configuration.callerEnvironment = std::move(callerEnvironment);
    return configuration;
}

CloneEngine::CloneEngine(CloneEngineConfiguration configuration) : fields_(std::move(configuration)) {
    // An absent path stays absent, so later checks for a missing value still work.
    auto standardize = [](std::optional<std::filesystem::path>& path) {
        if (path) path = standardizedPath(*path);
    };
    standardize(fields_.gatekeeperExecutableURL);
    standardize(fields_.gatekeeperResourceBundleURL);
    standardize(fields_.legacyStagingRoot);
    standardize(fields_.stagingRootOverride);
    fields_.homeDirectory = standardizedPath(fields_.homeDirectory);
    // Comes after the home folder is standardized, since the default is built from it. That
    // default lies inside the clones folder, and a rename from staging into place works only
    // within one file system.
    stagingRoot_ = fields_.stagingRootOverride ? *fields_.stagingRootOverride
                                               : protocol::clonesRootOf(fields_.homeDirectory) / ".staging";
    if (!fields_.availableCapacity) fields_.availableCapacity = availableCapacityForImportantUsage;
    if (!fields_.processTable)
        fields_.processTable = [] { return process::listProcesses({.dataFolders = true}); };
    // Has to be settled before the default decoder below, which is constructed with this path.
    if (fields_.imageDecoderProgram.empty())
        fields_.imageDecoderProgram = SystemTools(fields_.systemPaths).programFor(tool::imageDecode);
    if (!fields_.iconDecoding)
        fields_.iconDecoding = std::make_shared<image::ChildPerPictureDecoder>(fields_.imageDecoderProgram);
}

std::filesystem::path CloneEngine::productFolder() const {
    return fields_.homeDirectory / "Library" / "Application Support" / "Velmar";
}

std::filesystem::path CloneEngine::clonesFolder() const { return protocol::clonesRootOf(fields_.homeDirectory); }

protocol::ClonePathLayout CloneEngine::layoutFor(const protocol::CloneIdentity& identity) const {
    // Passes the engine's own staging root, so an override reaches every layout made here.
    return {fields_.homeDirectory, identity, stagingRoot_};
}

EngineResult<protocol::CloneIdentity> CloneEngine::validateCloneIdentity(
    const Uuid& cloneID, std::string_view shortID, std::optional<std::string_view> bundleIdentifier) {
    return protocol::CloneIdentity::validated(cloneID, shortID, bundleIdentifier);
}

}  // namespace velmar::helper
