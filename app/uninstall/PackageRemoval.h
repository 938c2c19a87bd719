#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/catalog/ApplicationPackages.h"
#include "app/model/ApplicationUninstallSelection.h"

namespace velmar::app {

enum class PackageRemovalOutcome {
    removed,
    refused,               // the administrator's permission was not given
    neededByOtherPackages, // removing it would take packages along the user did not confirm
    protectedPackages,     // removing it would take a package the system or other software needs
    packageManagerMissing, // no package-management service answers on the system bus
    systemBusMissing,      // the system bus cannot be reached
    failed,
};

struct PackageRemovalResult {
    PackageRemovalOutcome outcome = PackageRemovalOutcome::failed;
    std::string detail{};  // the package system's own words, for a failure

    bool operator==(const PackageRemovalResult&) const = default;
};

// What removing a program's packages takes: they and every package the package system
// removes along with them, by name, sorted, with their installed size (KiB) as the package
// database counts it where it tells it; or why that cannot be told.
struct PackageRemovalPreview {
    std::vector<std::string> packages{};
    std::optional<PackageRemovalResult> failure{};
    std::optional<std::uint64_t> installedKiB{};
    // Of those, the ones never offered for removal (`protectedPackagesIn`): then none is.
    ProtectedPackages protectedPackages{};

    bool operator==(const PackageRemovalPreview&) const = default;
};

// Removes the packages a system desktop entry's program came with, as the user: the package
// system asks for the administrator itself. What the removal takes is told first, for the
// user to confirm; nothing else is ever removed.
class PackageRemoving {
public:
    virtual ~PackageRemoving() = default;
    virtual QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage> packages) = 0;
    // Removes the packages with what goes along with them, only while that stays within
    // `confirmed` (the names the user saw); otherwise `neededByOtherPackages` with the names of
    // the rest in its detail, and nothing is removed. Nor is anything where that would take a
    // protected package (`protectedPackages`, their names in its detail).
    virtual QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage> packages,
                                                             std::vector<std::string> confirmed) = 0;
};

}  // namespace velmar::app
