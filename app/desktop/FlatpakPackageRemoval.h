#pragma once

#include <string>

#include "app/uninstall/PackageRemoval.h"

namespace velmar::app {

// A system-wide Flatpak application removed by Flatpak's own command, as the user: Flatpak
// has polkit ask for the administrator. Its runtimes and other applications stay.
class FlatpakPackageRemoval final : public PackageRemoving {
public:
    explicit FlatpakPackageRemoval(std::string program = "flatpak") : program_(std::move(program)) {}

    QCoro::Task<PackageRemovalResult> removePackage(ApplicationPackage package) override;

private:
    std::string program_;
};

}  // namespace velmar::app
