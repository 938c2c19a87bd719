#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/model/ApplicationUninstallSelection.h"
#include "app/uninstall/PackageRemoval.h"
#include "platform/values/Bytes.h"
#include "platform/values/Uuid.h"

// The values of the store's uninstall controller that are not plans or results of the
// daemon: the scan's progress, the Full Disk Access feedback, the target of an inspection
// and the plan that waits for the access to be granted.
namespace velmar::app {

enum class ApplicationUninstallCandidateLoadState { idle, loading, loaded, timedOut };

enum class ApplicationUninstallAuthorizationFeedback { componentUnavailable, settingsUnavailable, accessStillRequired };

// Where the uninstall target came from: the installed-application list, or a bundle the
// user picked or dropped (with the bookmark that finds it again).
struct CatalogUninstallTarget {
    bool operator==(const CatalogUninstallTarget&) const = default;
};
struct UserSelectedUninstallTarget {
    Bytes bookmarkData{};
    bool operator==(const UserSelectedUninstallTarget&) const = default;
};
using ApplicationUninstallTargetSource = std::variant<UserSelectedUninstallTarget, CatalogUninstallTarget>;

struct ApplicationUninstallTargetContext {
    InstalledApplicationCandidate candidate{};
    ApplicationUninstallTargetSource source{CatalogUninstallTarget{}};

    bool operator==(const ApplicationUninstallTargetContext&) const = default;
};

// The packages an uninstall removes with a system entry's program: the program's own until the
// package system told the whole set their removal takes, which the confirmation shows and the
// removal keeps to.
struct ApplicationUninstallPackageSet {
    std::string applicationPath{};
    std::vector<std::string> packages{};
    bool isTold = false;  // by the package system's simulation
    // Why nothing can remove them from here when the package system was asked
    // (packageManagerMissing, systemBusMissing); none otherwise.
    std::optional<PackageRemovalOutcome> unreachable{};
    // The told set's installed size (KiB) as the package database counts it; none until it is
    // read, or where one of them has none.
    std::optional<std::uint64_t> installedKiB{};
    // Of the told set, what the system or other software needs: then nothing is removed.
    ProtectedPackages protectedPackages{};

    bool operator==(const ApplicationUninstallPackageSet&) const = default;
};

// The plan that needed Full Disk Access when the privacy settings were opened.
struct ApplicationUninstallPermissionRefreshContext {
    Uuid planID{};
    std::string applicationPath{};
    std::string bundleIdentifier{};

    bool operator==(const ApplicationUninstallPermissionRefreshContext&) const = default;
};

}  // namespace velmar::app
