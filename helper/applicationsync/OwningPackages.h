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

// What the sync records of an entry's program besides its entry's package.
struct EntryProgramFacts {
    std::vector<std::filesystem::path> programs;         // the entry's own program (links resolved)
    std::vector<std::filesystem::path> packagePrograms;  // the other executables of its package
    std::optional<desktop::OwningPackage> programPackage;  // where it is not the entry's package
    std::vector<std::string> productNames;
    // The packages that can provide the program by its name where the system's alternatives
    // choose among several ("gvim": vim-gtk3, vim-motif); none where one package alone does.
    std::vector<std::string> programProviders{};
    // Where the program is a launcher script: the files of its package it names, and the
    // folders of those and of the script where they hold its package's files alone.
    std::vector<std::filesystem::path> programFiles{};
    std::vector<std::filesystem::path> programFolders{};
    // The shared libraries of the packages built from its program's package's source.
    std::vector<std::filesystem::path> programLibraries{};
};

// Which package installed a desktop entry, and what runs as that application: Debian's
// package database (the file lists and the status file), a system-wide Flatpak application,
// or a snap. Read once per sync, lazily, below the system root.
class OwningPackages {
public:
    explicit OwningPackages(SystemPaths paths);

    std::optional<desktop::OwningPackage> ownerOf(const SystemDesktopEntry& entry);

    // The entry's own program (`desktop::entryOwnProgramWord`, found as the entry's launch finds
    // it, and the link it is found through); for a launcher script of its package, the programs
    // of the package it runs by name and the files it names; for a Debian package, the package of that program (of the entry's program itself
    // where it names none, as an interpreter alone), that package's other executables, and the
    // names of the product its packages' files and descriptions spell. Flatpak and snap
    // applications are told by their sandbox instead, and list no programs.
    EntryProgramFacts programsOf(const SystemDesktopEntry& entry, const std::optional<desktop::OwningPackage>& owner);

private:
    struct DebianPackage {
        std::string version;
        std::string source;       // the source package's name, "" when the same
        std::string description;  // its lines joined
    };

    void loadDebianLists();
    const DebianPackage* debianPackage(const std::string& package);
    std::optional<std::string> debianPackageOfFile(const std::filesystem::path& file);
    std::vector<std::filesystem::path> executablesOf(const std::string& package) const;
    std::vector<std::string> productNamesOf(const std::string& package);
    // What a root-owned script of the package names (above), and the link it was found
    // through (`place`), into `facts`.
    void readLauncherScript(EntryProgramFacts& facts, const std::optional<std::filesystem::path>& place,
                            const std::string& package, const std::vector<std::filesystem::path>& executables);
    // The shared libraries ("lib….so…" in a library folder, links resolved) the installed
    // packages of the package's source install.
    std::vector<std::filesystem::path> librariesOfSource(const std::string& package);
    // A folder that holds files of the package alone.
    bool isOwnFolder(const std::filesystem::path& folder, const std::string& package);
    // The packages of the alternatives the program's link leads through ("/usr/bin/gvim" to
    // "/etc/alternatives/gvim"), from the alternatives database; none where it leads through none.
    std::vector<std::string> alternativeProviders(const std::filesystem::path& place);

    SystemPaths paths_;
    bool listsLoaded_ = false;
    std::map<std::string, std::string> packageOfDesktopFile_;  // listed path -> package
    std::map<std::string, std::string> listOfPackage_;         // package -> its file list
    std::optional<std::map<std::string, std::string, std::less<>>> packageOfFile_;  // listed path -> package
    std::optional<std::map<std::string, DebianPackage>> status_;
};

}  // namespace velmar::helper
