#pragma once

#include <QString>
#include <chrono>

#include "app/desktop/SystemBusConnection.h"
#include "app/uninstall/PackageRemoval.h"
#include "platform/system/SystemPaths.h"

namespace velmar::app {

// Debian packages removed through the freedesktop package-management service over D-Bus
// (PackageKit), as the user: the service has polkit ask for the administrator. The packages are
// resolved among the installed ones and their removal simulated to tell the whole set it
// takes; the removal simulates again and removes exactly the confirmed set, and nothing when
// it would take any other package along. Without the bus, or without the service on it,
// it says which is missing. The set's installed size is read from the package database below
// the system root.
class PackageKitPackageRemoval final : public PackageRemoving {
public:
    // The service on the system bus, or on the bus at `busAddress` (a test's own), connected to
    // at each removal that finds it unconnected.
    explicit PackageKitPackageRemoval(QString busAddress = {},
                                      std::chrono::milliseconds transactionLimit = std::chrono::minutes(10),
                                      SystemPaths systemPaths = SystemPaths::fromEnvironment());

    QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage> packages) override;
    QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage> packages,
                                                     std::vector<std::string> confirmed) override;

private:
    SystemBusConnection bus_;
    std::chrono::milliseconds transactionLimit_;
    SystemPaths systemPaths_;
};

}  // namespace velmar::app
