/*
 * Names the places of the daemon, its launchd property list and the launcher, and holds them once
 * resolved. The constants are plain text; resolvedBy passes them through SystemPaths, and code
 * that touches the disk should use its result.
 */
#pragma once

#include <filesystem>

#include "platform/system/SystemPaths.h"

namespace velmar::protocol {

// The daemon's installed files, as system paths (below the system root of SystemPaths).
inline constexpr char installedHelperExecutablePath[] = "/Library/PrivilegedHelperTools/VelmarHelper";
inline constexpr char installedLaunchDaemonPath[] = "/Library/LaunchDaemons/com.ostry.velma.helper.plist";
inline constexpr char installedGatekeeperExecutablePath[] =
    "/Library/Application Support/Velmar/Components/VelmarGatekeeper";
// A directory, unlike the executables and the property list.
inline constexpr char installedGatekeeperResourceBundlePath[] =
    "/Library/Application Support/Velmar/Components/VelmarGatekeeper.bundle";
// Older names that only the self-removal still deletes.
inline constexpr char legacyHelperExecutablePath[] = "/Library/PrivilegedHelperTools/com.ostry.velma.helper";
inline constexpr char legacyGatekeeperExecutablePath[] =
    "/Library/Application Support/Velmar/Components/VelmarCloneGatekeeper";

// Filled by position in resolvedBy, so a new or moved member needs the same change there. A
// default value holds empty paths.
struct InstalledHelperPaths {
    std::filesystem::path helperExecutable{};
    std::filesystem::path launchDaemon{};
    std::filesystem::path gatekeeperExecutable{};
    std::filesystem::path gatekeeperResourceBundle{};
    std::filesystem::path legacyHelperExecutable{};
    std::filesystem::path legacyGatekeeperExecutable{};

    bool operator==(const InstalledHelperPaths&) const = default;

    static InstalledHelperPaths resolvedBy(const SystemPaths& systemPaths);
};

}  // namespace velmar::protocol
