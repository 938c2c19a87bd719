#pragma once

#include <QDBusConnection>
#include <QString>
#include <chrono>

#include "app/uninstall/PackageRemoval.h"

namespace velmar::app {

// A Debian package removed through the freedesktop package-management service over D-Bus
// (PackageKit), as the user: the service has polkit ask for the administrator. The package is
// resolved among the installed ones, its removal simulated, and removed only when it would take
// no other package along, without anything else.
class PackageKitPackageRemoval final : public PackageRemoving {
public:
    // The service on `bus` (the system bus in production, a test's own bus in tests).
    explicit PackageKitPackageRemoval(QDBusConnection bus = QDBusConnection::systemBus(),
                                      std::chrono::milliseconds transactionLimit = std::chrono::minutes(10));

    QCoro::Task<PackageRemovalResult> removePackage(ApplicationPackage package) override;

private:
    QDBusConnection bus_;
    std::chrono::milliseconds transactionLimit_;
};

}  // namespace velmar::app
