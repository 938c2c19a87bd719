#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/PropertyList.h"
#include "platform/process/ApplicationProcesses.h"

namespace velmar::desktop {

// The Info.plist key that marks a bundle as made from a desktop entry of the system, and
// says from which: only bundles that carry it are ever changed or removed by the sync.
inline constexpr char generatedBundleKey[] = "VelmarGeneratedBundle";
// The copy of the entry inside the bundle, which its executable runs.
inline constexpr char generatedEntryFile[] = "Contents/Resources/DesktopEntry.desktop";

// The package system that installed an entry's program.
struct OwningPackage {
    std::string system;   // "dpkg", "flatpak" or "snap"
    std::string name;     // the package, the Flatpak application or the snap
    std::string version;  // empty where the package database does not tell it

    bool operator==(const OwningPackage&) const = default;
};

// What the key holds.
struct GeneratedBundleInfo {
    std::string desktopFileId;              // "chromium.desktop"
    std::filesystem::path entryPath;        // the entry's file on this machine
    std::string contentHash;                // of everything the sync wrote (hex SHA-256)
    // What the entry runs as this application (absolute, links resolved): its program, or the
    // command or script behind `env`, `sh -c` or an interpreter; never an interpreter.
    std::vector<std::filesystem::path> programs;
    std::optional<OwningPackage> package;   // of the entry
    // The other executables of the package of its program: not told apart from the application.
    std::vector<std::filesystem::path> packagePrograms{};
    // The package of the program itself where it is another than the entry's ("vim" for the
    // entry of "vim-common").
    std::optional<OwningPackage> programPackage{};
    // Names of the product rather than the entry ("ImageMagick") that its packages' files or
    // descriptions spell: folders of these names may be its.
    std::vector<std::string> productNames{};
    // Where its program is a launcher script: the files of its package the script names (what
    // the script becomes by exec names them in its arguments), and the script's own folder
    // where no other package has files there.
    std::vector<std::filesystem::path> programFiles{};
    std::vector<std::filesystem::path> programFolders{};
    // The packages the system's alternatives may take its program from ("gvim": vim-gtk3,
    // vim-motif); empty where its program's package alone provides it.
    std::vector<std::string> programProviders{};
    // The shared libraries the packages built with its program's package install (links
    // resolved): its own libraries, whose texts tell of it as its program's do (Pidgin's
    // libpurple), unlike the toolkit's every program shares.
    std::vector<std::filesystem::path> programLibraries{};

    bool operator==(const GeneratedBundleInfo&) const = default;

    plist::Value toPropertyList() const;
    // What tells this application's processes: its programs, or its Flatpak or snap sandbox.
    process::ApplicationProgramRule processRule() const;
    // None when the value is not the key's dictionary or lacks the id or the hash. A bundle
    // written before the programs were told apart ("Programs": the entry's program and every
    // executable of its package) reads with those as package programs only, interpreters left
    // out: nothing is claimed by them until the sync writes it again.
    static std::optional<GeneratedBundleInfo> fromPropertyList(const plist::Value& value);
};

// The key of a bundle's Info.plist; none for a bundle without it (or without a readable
// Info.plist).
std::optional<GeneratedBundleInfo> readGeneratedBundleInfo(const std::filesystem::path& bundle);

}  // namespace velmar::desktop
