#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// Whether a bundle is a clone: "Clone.app" whose identifier has the clones' prefix.
bool isCloneBundle(const std::filesystem::path& bundle, std::string_view bundleIdentifier);

// A clone's own data folders below "<clone>/UserData" (made by the user, 0700): the
// configuration, data, cache and state folders of the desktop's programs, as a home's
// ".config", ".local/share", ".cache" and ".local/state" would be.
struct CloneDataFolders {
    std::filesystem::path userData;
    std::filesystem::path config, data, cache, state;

    static CloneDataFolders of(const std::filesystem::path& cloneBundle);

    // Makes them where missing, and links in what makes the desktop look as it does (the
    // toolkits' theme and font settings, the user's folders, fonts, icons and themes) from
    // the user's own folders, where those have them. Nothing already there is replaced. The
    // desktop's settings database is linked in too, unless the clone keeps one of its own
    // (on a session bus of its own, whose settings service writes below these folders):
    // then a link an earlier start made to the user's database goes.
    Status prepare(const std::filesystem::path& ownConfig, const std::filesystem::path& ownData,
                   bool ownSettingsDatabase) const;

    // `environment` ("NAME=value") with the four XDG variables naming these folders.
    std::vector<std::string> environmentFrom(const std::vector<std::string>& environment) const;
};

// The user's own configuration and data folders: XDG_CONFIG_HOME and XDG_DATA_HOME when they
// are absolute and no clone's, else "~/.config" and "~/.local/share" of HOME.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> userDesktopFolders(
    const std::vector<std::string>& environment);

}  // namespace velmar::tools
