#pragma once

#include <filesystem>
#include <string>

#include "platform/values/Expected.h"

namespace velmar::tools {

// The freedesktop entry that makes a bundle known to the desktop: it opens the bundle with
// our `open`, keeping the system root.
struct DesktopEntry {
    std::string name;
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

// Escapes a value for a desktop entry's string keys, and quotes one argument of "Exec".
std::string escapeDesktopString(const std::string& value);
std::string quoteExecArgument(const std::string& argument);

}  // namespace velmar::tools
