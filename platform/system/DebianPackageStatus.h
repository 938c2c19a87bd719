#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The installed packages as Debian's package database lists them ("/var/lib/dpkg/status"): what
// the uninstall asks of a package besides its files.
namespace velmar::debian {

struct InstalledPackage {
    std::string name;
    std::string source;    // the source package it was built from; its own name where none is given
    std::string version;
    bool essential = false;  // "Essential: yes": the system cannot work without it
    std::string priority;    // "required", "important", …
    std::optional<std::uint64_t> installedKiB;

    // What the system itself needs: essential, or of the required priority.
    bool isSystemPackage() const { return essential || priority == "required"; }
    bool operator==(const InstalledPackage&) const = default;
};

// The installed packages of the status text (stanzas parted by empty lines; one whose
// "Status" does not end in " installed" is left out), in its order; a package installed for
// several architectures once.
std::vector<InstalledPackage> installedPackagesOf(std::string_view statusText);

// The one of that name, if installed.
const InstalledPackage* findInstalledPackage(const std::vector<InstalledPackage>& packages, std::string_view name);

}  // namespace velmar::debian
