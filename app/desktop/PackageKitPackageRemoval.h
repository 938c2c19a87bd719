#pragma once

#include <QDBusConnection>
#include <QString>
#include <chrono>

#include "app/uninstall/PackageRemoval.h"

namespace velmar::app {

// Debian packages removed through the freedesktop package-management service over D-Bus
// (PackageKit), as the user: the service has polkit ask for the administrator. The packages are
// resolved among the installed ones and their removal simulated to tell the whole set it
// takes; the removal simulates again and removes exactly the confirmed set, and nothing when
// it would take any other package along.
class PackageKitPackageRemoval final : public PackageRemoving {
public:
    // The service on `bus` (the system bus in production, a test's own bus in tests).
    explicit PackageKitPackageRemoval(QDBusConnection bus = QDBusConnection::systemBus(),
                                      std::chrono::milliseconds transactionLimit = std::chrono::minutes(10));

    QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage> packages) override;
    QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage> packages,
                                                     std::vector<std::string> confirmed) override;

private:
    QDBusConnection bus_;
    std::chrono::milliseconds transactionLimit_;
};

}  // namespace velmar::app
