#include "app/desktop/SystemPackageRemoval.h"

namespace velmar::app {

QCoro::Task<PackageRemovalResult> SystemPackageRemoval::removePackage(ApplicationPackage package) {
    auto removal = package.system == "dpkg" ? debianPackages_ : package.system == "flatpak" ? flatpaks_ : nullptr;
    if (!removal) co_return PackageRemovalResult{PackageRemovalOutcome::failed, package.system};
    co_return co_await removal->removePackage(std::move(package));
}

}  // namespace velmar::app
