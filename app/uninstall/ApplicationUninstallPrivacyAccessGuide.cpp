/*
 * Hands the path of the daemon's executable to a callback that shows it, provided the file exists;
 * the constructor fills in the existence check and the path where the caller gave none.
 */
#include "app/uninstall/ApplicationUninstallPrivacyAccessGuide.h"

#include "helper/protocol/InstallationLayout.h"
#include "platform/system/SystemPaths.h"

namespace velmar::app {

ApplicationUninstallPrivacyAccessGuide::ApplicationUninstallPrivacyAccessGuide(Revealing reveal, FileExists fileExists,
                                                                               std::filesystem::path cleanupComponent)
    : reveal_(std::move(reveal)), fileExists_(std::move(fileExists)), cleanupComponent_(std::move(cleanupComponent)) {
    if (!fileExists_)
        fileExists_ = [](const std::filesystem::path& path) {
            // With an error code, a path that cannot be examined counts as missing and nothing is
            // thrown.
            std::error_code error;
            return std::filesystem::exists(path, error);
        };
    if (cleanupComponent_.empty())
        cleanupComponent_ = SystemPaths::fromEnvironment().resolve(protocol::installedHelperExecutablePath);
}

bool ApplicationUninstallPrivacyAccessGuide::revealCleanupComponent() {
    if (!fileExists_(cleanupComponent_)) return false;
    // The callback may be empty: the answer tells only that the file exists.
    if (reveal_) reveal_(cleanupComponent_);
    return true;
}

}  // namespace velmar::app
