#include "helper/protocol/InstallationIntegrity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace velmar::protocol {

namespace {

// The type of the item itself (a symbolic link is not followed); an item whose status
// cannot be read has none. One system call, no path object built.
mode_t typeOf(const std::string& path) {
    struct stat status {};
    if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return status.st_mode & S_IFMT;
}

}  // namespace

HelperInstallationIntegrityVerifier HelperInstallationIntegrityVerifier::forInstalledPaths(
    const InstalledHelperPaths& paths) {
    return {paths.helperExecutable, paths.launchDaemon, paths.gatekeeperExecutable, paths.gatekeeperResourceBundle};
}

Expected<void, HelperInstallationIntegrityError> HelperInstallationIntegrityVerifier::verify() const {
    using enum HelperInstallationIntegrityError;
    // Run for every status request: one stat per item and nothing else.
    if (typeOf(helperExecutableURL.native()) != S_IFREG || typeOf(launchDaemonURL.native()) != S_IFREG)
        return unexpected(incompleteInstallation);
    if (typeOf(gatekeeperExecutableURL.native()) != S_IFREG) return unexpected(gatekeeperMissing);
    const std::string& bundle = gatekeeperResourceBundleURL.native();
    if (typeOf(bundle) != S_IFDIR || typeOf(bundle + "/Contents/Info.plist") != S_IFREG ||
        typeOf(bundle + "/Contents/Resources/en.lproj/Localizable.strings") != S_IFREG ||
        typeOf(bundle + "/Contents/Resources/zh-Hans.lproj/Localizable.strings") != S_IFREG)
        return unexpected(resourceBundleMissing);
    return {};
}

}  // namespace velmar::protocol
