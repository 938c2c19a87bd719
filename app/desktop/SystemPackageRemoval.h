#pragma once

#include <memory>

#include "app/uninstall/PackageRemoval.h"

namespace velmar::app {

// Each package to the removal of its own package system: Debian packages through the
// package-management service, Flatpak applications through Flatpak. Snaps are not removed here.
class SystemPackageRemoval final : public PackageRemoving {
public:
    SystemPackageRemoval(std::shared_ptr<PackageRemoving> debianPackages, std::shared_ptr<PackageRemoving> flatpaks)
        : debianPackages_(std::move(debianPackages)), flatpaks_(std::move(flatpaks)) {}

    QCoro::Task<PackageRemovalResult> removePackage(ApplicationPackage package) override;

private:
    std::shared_ptr<PackageRemoving> debianPackages_;
    std::shared_ptr<PackageRemoving> flatpaks_;
};

}  // namespace velmar::app
