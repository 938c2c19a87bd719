/*
 * Resolves the fixed installation paths through the given SystemPaths.
 */
#include "helper/protocol/InstallationLayout.h"

namespace velmar::protocol {

InstalledHelperPaths InstalledHelperPaths::resolvedBy(const SystemPaths& systemPaths) {
    // The order must match the members of the struct: all six are paths, so a swap would compile
    // unnoticed.
    return {
        systemPaths.resolve(installedHelperExecutablePath),
        systemPaths.resolve(installedLaunchDaemonPath),
        systemPaths.resolve(installedGatekeeperExecutablePath),
        systemPaths.resolve(installedGatekeeperResourceBundlePath),
        systemPaths.resolve(legacyHelperExecutablePath),
        systemPaths.resolve(legacyGatekeeperExecutablePath),
    };
}

}  // namespace velmar::protocol
