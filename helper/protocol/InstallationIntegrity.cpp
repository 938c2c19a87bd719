#include "helper/protocol/InstallationIntegrity.h"

namespace velmar::protocol {

namespace {

namespace fs = std::filesystem;

// The type of the item itself; an item whose status cannot be read has none.
fs::file_type fileTypeOf(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error) return fs::file_type::none;
    return status.type();
}

}  // namespace

HelperInstallationIntegrityVerifier HelperInstallationIntegrityVerifier::forInstalledPaths(
    const InstalledHelperPaths& paths) {
    return {paths.helperExecutable, paths.launchDaemon, paths.gatekeeperExecutable, paths.gatekeeperResourceBundle};
}

Expected<void, HelperInstallationIntegrityError> HelperInstallationIntegrityVerifier::verify() const {
    using enum HelperInstallationIntegrityError;
    struct Step {
        fs::path path;
        fs::file_type type;
        HelperInstallationIntegrityError failure;
    };
    const fs::path resources = gatekeeperResourceBundleURL / "Contents" / "Resources";
    const Step steps[] = {
        {helperExecutableURL, fs::file_type::regular, incompleteInstallation},
        {launchDaemonURL, fs::file_type::regular, incompleteInstallation},
        {gatekeeperExecutableURL, fs::file_type::regular, gatekeeperMissing},
        {gatekeeperResourceBundleURL, fs::file_type::directory, resourceBundleMissing},
        {gatekeeperResourceBundleURL / "Contents" / "Info.plist", fs::file_type::regular, resourceBundleMissing},
        {resources / "en.lproj" / "Localizable.strings", fs::file_type::regular, resourceBundleMissing},
        {resources / "zh-Hans.lproj" / "Localizable.strings", fs::file_type::regular, resourceBundleMissing},
    };
    for (const Step& step : steps)
        if (fileTypeOf(step.path) != step.type) return unexpected(step.failure);
    return {};
}

}  // namespace velmar::protocol
