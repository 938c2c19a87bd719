#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

    // The clone's trash: a link to the user's, or, made by a start before that, one of its own.
    std::filesystem::path trash() const { return data / "Trash"; }

    // Makes them where missing, and links in what makes the desktop look and behave as it does
    // (the toolkits' theme and font settings, input methods, default applications, fonts, icons
    // and themes) from the user's own folders, where those have them. Nothing already there is
    // replaced. The trash is the user's: made where the user has none yet, and linked in (what a
    // trash of the clone's own from before holds goes into it). The user's folders (Documents, Downloads…) are written into the clone's
    // "user-dirs.dirs" by their full paths, so that the clone's dialogs show the user's own. The
    // clone keeps a settings database of its own: a link an earlier start made to the user's
    // goes.
    Status prepare(const std::filesystem::path& userConfig, const std::filesystem::path& userData,
                   const std::filesystem::path& userHome) const;

    // `environment` ("NAME=value") with the four XDG variables naming these folders, by their
    // places below `reachedFrom` where given (the clone's data folder through a short path: a
    // socket a program keeps in them must have a path under 108 bytes), and the clone's data folder
    // (`process::cloneDataVariable`), by which its processes are known.
    std::vector<std::string> environmentFrom(const std::vector<std::string>& environment,
                                             const std::filesystem::path& reachedFrom = {}) const;
};

// A trash of the clone's own (a start before the trash was the user's made one in its data
// folder, `clone`): its items go, with their information, into the user's trash (`user`,
// made where missing) under free names, and it goes once empty. What moved, from where to where;
// what could not move stays where it was.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> returnOwnTrash(const std::filesystem::path& clone,
                                                                                    const std::filesystem::path& user);
// The items such a trash still holds; none where the clone's trash is the user's.
std::vector<std::filesystem::path> trashedItemsIn(const std::filesystem::path& clone);

// Whether an environment is a clone's program's (a clone started from a clone).
bool isCloneEnvironment(const std::vector<std::string>& environment);

// The user's own configuration and data folders: XDG_CONFIG_HOME and XDG_DATA_HOME when they
// are absolute and no clone's, else "~/.config" and "~/.local/share" of the user's home.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> userDesktopFolders(
    const std::vector<std::string>& environment, const std::filesystem::path& userHome);

// The user's home: the home the clone lies in ("<home>/Library/Application Support/Velmar/Clones/
// c<id>/Clone.app", where the session's root side finds it too), else HOME when it is absolute.
std::optional<std::filesystem::path> userHomeOf(const std::vector<std::string>& environment,
                                                const std::filesystem::path& cloneBundle);

// `environment` without the entries of these names, with the given ones added.
std::vector<std::string> withVariables(std::vector<std::string> environment, const std::vector<std::string>& removed,
                                       const std::vector<std::string>& added = {});

}  // namespace velmar::tools
