#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ApplicationUninstallSelection.h"
#include "platform/system/SystemPaths.h"

namespace velmar::app {

// Where a bundle's program came from. Only a bundle of root's that no one else can write is
// taken as one the daemon made from a system desktop entry (a clone carries its original's
// mark, and a user's own bundle could name any package); its package's installed size is read
// from Debian's package database below the system root.
ApplicationOrigin readApplicationOrigin(const std::filesystem::path& bundle, const SystemPaths& systemPaths);

// The "Installed-Size" (KiB) of an installed package in a dpkg status file's text.
std::optional<std::uint64_t> installedSizeInStatus(std::string_view statusText, std::string_view package);

// The installed size (KiB) of Debian packages together, read from the package database below
// the system root; none when one of them has none there.
std::optional<std::uint64_t> installedSizeOfPackages(const std::vector<std::string>& packages, const SystemPaths& systemPaths);

// The packages of a removal that are not offered for removal: those the system cannot go without
// ("Essential: yes", "Priority: required"), and those of other software that needs the program's
// (built from another source than its own packages, `own`), which the removal would take along.
struct ProtectedPackages {
    std::vector<std::string> system{};
    std::vector<std::string> otherSoftware{};

    bool empty() const { return system.empty() && otherSoftware.empty(); }
    bool operator==(const ProtectedPackages&) const = default;
};
ProtectedPackages protectedPackagesIn(const std::vector<std::string>& removed, const std::vector<std::string>& own,
                                      std::string_view statusText);
// The same, read from the package database below the system root.
ProtectedPackages protectedPackagesIn(const std::vector<std::string>& removed, const std::vector<std::string>& own,
                                      const SystemPaths& systemPaths);

}  // namespace velmar::app
