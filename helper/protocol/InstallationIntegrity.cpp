#include "helper/protocol/InstallationIntegrity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::protocol {

namespace {

// Whether the item itself (a symbolic link not followed) is a regular file; an item whose
// status cannot be read is none.
bool isRegularFile(int folder, const char* path) {
    struct stat status {};
    return ::fstatat(folder, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

HelperInstallationIntegrityVerifier HelperInstallationIntegrityVerifier::forInstalledPaths(
    const InstalledHelperPaths& paths) {
    return {paths.helperExecutable, paths.launchDaemon, paths.gatekeeperExecutable, paths.gatekeeperResourceBundle};
}

Expected<void, HelperInstallationIntegrityError> HelperInstallationIntegrityVerifier::verify() const {
    using enum HelperInstallationIntegrityError;
    // Called for every status request: one stat per item, the bundle's files relative to the
    // bundle folder, and no path built.
    if (!isRegularFile(AT_FDCWD, helperExecutableURL.c_str()) ||
        !isRegularFile(AT_FDCWD, launchDaemonURL.c_str()))
        return unexpected(incompleteInstallation);
    if (!isRegularFile(AT_FDCWD, gatekeeperExecutableURL.c_str())) return unexpected(gatekeeperMissing);
    // Opened only when it is a folder itself, not a link to one.
    const int bundle =
        ::open(gatekeeperResourceBundleURL.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (bundle < 0) return unexpected(resourceBundleMissing);
    constexpr const char* bundleFiles[] = {
        "Contents/Info.plist",
        "Contents/Resources/en.lproj/Localizable.strings",
        "Contents/Resources/zh-Hans.lproj/Localizable.strings",
    };
    bool complete = true;
    for (const char* file : bundleFiles) complete = complete && isRegularFile(bundle, file);
    ::close(bundle);
    if (!complete) return unexpected(resourceBundleMissing);
    return {};
}

}  // namespace velmar::protocol
