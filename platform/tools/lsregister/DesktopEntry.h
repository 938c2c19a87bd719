#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/values/Expected.h"

namespace velmar::tools {

// The freedesktop entry that makes a bundle known to the desktop: it opens the bundle with
// our `open`, keeping the system root.
struct DesktopEntry {
    std::string name;
    std::map<std::string, std::string> localizedNames;  // "Name[zh_CN]=" and the others
    std::string bundleIdentifier;
    std::filesystem::path bundle;       // absolute
    std::filesystem::path openProgram;  // our open
    std::filesystem::path systemRoot;   // "/" for the real system

    std::string text() const;
};

// The entry's file in the user's applications folder ($XDG_DATA_HOME/applications, else
// ~/.local/share/applications), named after the bundle's path so that it can be removed when
// the bundle itself is gone.
std::filesystem::path desktopEntryFile(const std::filesystem::path& applicationsFolder,
                                       const std::filesystem::path& bundle);

// The bundle an entry of ours was written for ("X-Velmar-Bundle"); none for any other entry.
std::optional<std::filesystem::path> registeredBundleOf(const std::string& entryText);

// Removes our entries in the applications folder whose bundle is gone: the desktop has no
// registry that forgets a removed bundle by itself. Other files stay.
void removeEntriesOfMissingBundles(const std::filesystem::path& applicationsFolder);

// Escapes a value for a desktop entry's string keys, and quotes one argument of "Exec".
std::string escapeDesktopString(const std::string& value);
std::string unescapeDesktopString(const std::string& value);
std::string quoteExecArgument(const std::string& argument);

}  // namespace velmar::tools
