/*
 * Routes the packages of one program to the remover of their package system. Preview and removal
 * both choose through removalOf, so the same packages reach the same remover, and both answer with
 * a failed result when it gives none.
 */
#include "app/desktop/SystemPackageRemoval.h"

#include <algorithm>

namespace velmar::app {

std::shared_ptr<PackageRemoving> SystemPackageRemoval::removalOf(const std::vector<ApplicationPackage>& packages) const {
    if (packages.empty()) return nullptr;
    const auto& system = packages.front().system;
    // One remover takes the whole list, so a mix of dpkg and flatpak gets none, not a removal in
    // part.
    if (!std::ranges::all_of(packages, [&](const ApplicationPackage& package) { return package.system == system; }))
        return nullptr;
    return system == "dpkg" ? debianPackages_ : system == "flatpak" ? flatpaks_ : nullptr;
}

QCoro::Task<PackageRemovalPreview> SystemPackageRemoval::previewRemoval(std::vector<ApplicationPackage> packages) {
    auto removal = removalOf(packages);
    // The failure names the first package's system, or an empty one for an empty list, where
    // front() would be undefined.
    if (!removal)
        co_return PackageRemovalPreview{
            {}, PackageRemovalResult{PackageRemovalOutcome::failed, packages.empty() ? std::string() : packages.front().system}};
    co_return co_await removal->previewRemoval(std::move(packages));
}

QCoro::Task<PackageRemovalResult> SystemPackageRemoval::removePackages(std::vector<ApplicationPackage> packages,
                                                                       std::vector<std::string> confirmed) {
    auto removal = removalOf(packages);
    if (!removal)
        co_return PackageRemovalResult{PackageRemovalOutcome::failed, packages.empty() ? std::string() : packages.front().system};
    // Moved only now that removalOf has read the list.
    co_return co_await removal->removePackages(std::move(packages), std::move(confirmed));
}

}  // namespace velmar::app
