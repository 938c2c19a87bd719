#pragma once

#include <string>

#include "app/uninstall/PackageRemoval.h"

namespace velmar::app {

// A system-wide Flatpak application removed by Flatpak's own command, as the user: Flatpak
// has polkit ask for the administrator. Its runtimes and other applications stay.
class FlatpakPackageRemoval final : public PackageRemoving {
public:
    explicit FlatpakPackageRemoval(std::string program = "flatpak") : program_(std::move(program)) {}

    // An application goes alone: the set is itself.
    QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage> packages) override;
    QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage> packages,
                                                     std::vector<std::string> confirmed) override;

private:
    std::string program_;
};

}  // namespace velmar::app
