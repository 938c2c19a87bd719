#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper/applicationsync/SystemDesktopEntries.h"
#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/system/SystemPaths.h"

namespace velmar::helper {

// Which package installed a desktop entry, and what runs as that application: Debian's
// package database (the file lists and the status file), a system-wide Flatpak application,
// or a snap. Read once per sync, lazily, below the system root.
class OwningPackages {
public:
    explicit OwningPackages(SystemPaths paths);

    std::optional<desktop::OwningPackage> ownerOf(const SystemDesktopEntry& entry);

    // The programs whose processes are this application: for a Debian package, its entry's
    // program and the package's executable files; for an entry of no package, its program.
    // Flatpak and snap applications are told by their sandbox instead, and list none.
    std::vector<std::filesystem::path> programsOf(const SystemDesktopEntry& entry,
                                                  const std::optional<desktop::OwningPackage>& owner);

private:
    void loadDebianLists();
    std::string debianVersion(const std::string& package);

    SystemPaths paths_;
    bool listsLoaded_ = false;
    std::map<std::string, std::string> packageOfDesktopFile_;           // listed path -> package
    std::map<std::string, std::vector<std::string>> filesOfPackage_;    // of packages owning an entry
    std::optional<std::map<std::string, std::string>> versions_;        // package -> version
};

}  // namespace velmar::helper
