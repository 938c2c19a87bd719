#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/values/Expected.h"

namespace velmar::tools {

// The freedesktop entry that makes a bundle known to the desktop: it opens the bundle with
// our `open`, keeping the system root, and shows the bundle's icon. Our `open` is its TryExec,
// so that the desktop leaves the entry out once Velmar's programs are gone.
struct DesktopEntry {
    std::string name;
    std::map<std::string, std::string> localizedNames;  // "Name[zh_CN]=" and the others
    std::string bundleIdentifier;
    std::filesystem::path bundle;       // absolute
    std::filesystem::path openProgram;  // our open
    std::filesystem::path systemRoot;   // "/" for the real system
    std::optional<std::filesystem::path> icon;  // the picture of the bundle's icon, absolute

    std::string text() const;
};

// Where a user's entries and their pictures lie: the applications folder and the icons folder
// of the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
struct DesktopFolders {
    std::filesystem::path applications;
    std::filesystem::path icons;
};

// The entry's file in the applications folder, named after the bundle's path so that it can be
// removed when the bundle itself is gone.
std::filesystem::path desktopEntryFile(const std::filesystem::path& applicationsFolder,
                                       const std::filesystem::path& bundle);
// The picture of the entry's icon in the icons folder (outside any theme: the entry names it by
// its path), with the same name as the entry and the picture's extension ("png", "svg").
std::filesystem::path desktopEntryIconFile(const std::filesystem::path& iconsFolder, const std::filesystem::path& bundle,
                                           const std::string& extension);
// Removes the entry's pictures, of any extension.
void removeDesktopEntryIcons(const std::filesystem::path& iconsFolder, const std::filesystem::path& bundle);

// The bundle an entry of ours was written for ("X-Velmar-Bundle"); none for any other entry.
std::optional<std::filesystem::path> registeredBundleOf(const std::string& entryText);

// Removes our entries in the applications folder whose bundle is gone, with their pictures: the
// desktop has no registry that forgets a removed bundle by itself. Other files stay.
void removeEntriesOfMissingBundles(const DesktopFolders& folders);

// Escapes a value for a desktop entry's string keys, and quotes one argument of "Exec".
std::string escapeDesktopString(const std::string& value);
std::string unescapeDesktopString(const std::string& value);
std::string quoteExecArgument(const std::string& argument);

}  // namespace velmar::tools
