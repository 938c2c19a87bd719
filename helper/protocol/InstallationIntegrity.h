#pragma once

#include <filesystem>

#include "helper/protocol/Failures.h"
#include "helper/protocol/InstallationLayout.h"

namespace velmar::protocol {

// Checks that the daemon's installed files are present and of the right kind. Only the
// kind is checked (not owner, mode, contents or signature); a symbolic link at a checked
// path is never followed and so never counts.
struct HelperInstallationIntegrityVerifier {
    std::filesystem::path helperExecutableURL{};
    std::filesystem::path launchDaemonURL{};
    std::filesystem::path gatekeeperExecutableURL{};
    std::filesystem::path gatekeeperResourceBundleURL{};

    bool operator==(const HelperInstallationIntegrityVerifier&) const = default;

    static HelperInstallationIntegrityVerifier forInstalledPaths(const InstalledHelperPaths& paths);

    // Stops at the first failing step: the daemon executable and its launchd property list
    // (incompleteInstallation), the launcher (gatekeeperMissing), the launcher's resource
    // bundle and its three files (resourceBundleMissing).
    Expected<void, HelperInstallationIntegrityError> verify() const;
};

}  // namespace velmar::protocol
