#pragma once

#include <memory>

#include "app/uninstall/PackageRemoval.h"

namespace velmar::app {

// The packages of one program to the removal of their package system: Debian packages through the
// package-management service, Flatpak applications through Flatpak. Snaps are not removed here.
class SystemPackageRemoval final : public PackageRemoving {
public:
    SystemPackageRemoval(std::shared_ptr<PackageRemoving> debianPackages, std::shared_ptr<PackageRemoving> flatpaks)
        : debianPackages_(std::move(debianPackages)), flatpaks_(std::move(flatpaks)) {}

    QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage> packages) override;
    QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage> packages,
                                                     std::vector<std::string> confirmed) override;

private:
    // The removal of the packages' one system; none for none or several.
    std::shared_ptr<PackageRemoving> removalOf(const std::vector<ApplicationPackage>& packages) const;

    std::shared_ptr<PackageRemoving> debianPackages_;
    std::shared_ptr<PackageRemoving> flatpaks_;
};

}  // namespace velmar::app
