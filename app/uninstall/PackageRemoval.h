#pragma once

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/model/ApplicationUninstallSelection.h"

namespace velmar::app {

enum class PackageRemovalOutcome {
    removed,
    refused,               // the administrator's permission was not given
    neededByOtherPackages, // removing it would take other packages along
    failed,
};

struct PackageRemovalResult {
    PackageRemovalOutcome outcome = PackageRemovalOutcome::failed;
    std::string detail{};  // the package system's own words, for a failure

    bool operator==(const PackageRemovalResult&) const = default;
};

// Removes the package a system desktop entry's program came with, as the user: the package
// system asks for the administrator itself. Nothing else is removed with it.
class PackageRemoving {
public:
    virtual ~PackageRemoving() = default;
    virtual QCoro::Task<PackageRemovalResult> removePackage(ApplicationPackage package) = 0;
};

}  // namespace velmar::app
