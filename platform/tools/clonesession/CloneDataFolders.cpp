/*
 * Lays out the folders where a clone keeps its data, fills them with links to the parts of the
 * user's desktop that it shares, and builds the environment that points programs at them.
 * CloneDataFolders::of only works out paths; prepare creates the folders and must come before a
 * program relies on them, and environmentFrom names them in the XDG variables. userHomeOf and
 * userDesktopFolders find the user's side of those links, also when the caller itself runs in a
 * clone. The trash is shared as well: what a clone has in a trash folder of its own is moved to
 * the user's before a link takes its place.
 */
#include "platform/tools/clonesession/CloneDataFolders.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/fs/FileOps.h"
#include "platform/process/ProcessInfo.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/FolderView.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

// The identifiers the daemon gives clones begin with this.
constexpr std::string_view clonePrefix = "com.ostry.velma.clone.";

// What the desktop's look and input are made of, in the configuration folder and in the data
// folder. IBus keeps the address of its bus in "ibus".
constexpr std::array<std::string_view, 12> lookSettings{
    "gtk-2.0", "gtk-3.0", "gtk-4.0", "fontconfig", "kdeglobals", "Trolltech.conf", "qt5ct", "qt6ct",
    "Kvantum", "user-dirs.locale", "mimeapps.list", "ibus",
};
// Linked as whole folders, so what the user adds to them later shows up in the clone too.
constexpr std::array<std::string_view, 3> lookData{"fonts", "icons", "themes"};
// The user's trash is the user's: a file a clone moves there is where the user looks for it, and
// does not go with the clone.
constexpr std::string_view trashName = "Trash";
// The desktop's settings database (dconf): the clone's own, written by the settings service on
// the clone's own bus.
constexpr std::string_view settingsDatabase = "dconf";
constexpr std::string_view userFolders = "user-dirs.dirs";

// The user's folders file with "$HOME/" spelled out: the clone's home is another folder.
std::string userFoldersText(const fsys::path& file, const fsys::path& userHome) {
    // A file that cannot be opened yields no lines and so an empty text.
    std::ifstream stream(file);
    std::ostringstream text;
    for (std::string line; std::getline(stream, line);) {
        // The opening quote is part of the match, so only a value that starts with the variable is
        // changed, and the second form covers a folder that is the home itself. With the home
        // /home/user, "$HOME/Music" becomes "/home/user/Music": at + 1 skips the quote and 5 is
        // the length of $HOME.
        for (std::string_view home : {"\"$HOME/", "\"$HOME\""}) {
            if (auto at = line.find(home); at != std::string::npos)
                line.replace(at + 1, 5, userHome.string());
        }
        text << line << '\n';
    }
    return text.str();
}

Status writeUserFolders(const fsys::path& clone, const fsys::path& user, const fsys::path& userHome) {
    struct stat status {};
    // lstat does not follow links, so a missing file or a link on the user's side leaves the
    // clone's file as it is.
    if (::lstat(user.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    const auto text = userFoldersText(user, userHome);
    // A link an earlier start made to the user's own goes; a file already saying it stays.
    if (std::error_code error; fsys::is_symlink(clone, error)) {
        // ENOENT means that the link has gone in the meantime, which is what was wanted.
        if (::unlink(clone.c_str()) != 0 && errno != ENOENT) return unexpected(fs::systemError(clone.string(), errno));
    } else if (auto current = fs::readFile(clone); current && std::string(current->begin(), current->end()) == text) {
        return {};
    }
    // A clone's file with other text is overwritten, so a change made to it inside the clone lasts
    // only until the next prepare.
    return fs::writeFileAtomically(clone, Bytes(text.begin(), text.end()), 0600);
}

// The home trash of the trash specification, made as it allows where the user has none yet
// ("Trash" with "files" and "info", the user's alone).
Status makeTrash(const fsys::path& folder) {
    std::error_code error;
    // Its error is not looked at: if the parent is still missing, the first mkdir below fails and
    // reports it.
    fsys::create_directories(folder.parent_path(), error);
    for (const auto& part : {folder, folder / "files", folder / "info"})
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(fs::systemError(part.string(), errno));
    return {};
}

// The clone's trash: a link to the user's, which is made where missing.
Status linkUsersTrash(const fsys::path& clone, const fsys::path& user) {
    // The order matters: the user's trash has to exist before items can move into it, and the
    // clone's own folder has to be gone before a link can take its name.
    VELMAR_TRY(makeTrash(user));
    returnOwnTrash(clone, user);
    struct stat status {};
    // What could not move stays the clone's.
    if (::lstat(clone.c_str(), &status) == 0) return {};
    linkIfMissing(clone, user);
    return {};
}

bool isRealFolder(const fsys::path& folder) {
    struct stat status {};
    // lstat tells a link to the user's trash from a folder of the clone's own. If the link were
    // followed, the user's trash would be moved into itself.
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Moves the items one by one and returns the old and new path of each that moved. A trash that is
// already a link, or missing, gives an empty list.
std::vector<std::pair<fsys::path, fsys::path>> returnOwnTrash(const fsys::path& clone, const fsys::path& user) {
    std::vector<std::pair<fsys::path, fsys::path>> moved;
    if (!isRealFolder(clone)) return moved;
    if (!makeTrash(user)) return moved;
    std::error_code error;
    // Without a "files" folder the error is set and the loop has nothing to go through.
    for (const auto& item : fsys::directory_iterator(clone / "files", error)) {
        const auto name = item.path().filename().string();
        std::string free = name;
        // A name has to be free in both folders, as an item and its ".trashinfo" belong together
        // by name. If "note.txt" is taken, "note.txt.2" is tried, then "note.txt.3".
        // symlink_status also counts a link whose target is missing as taken.
        for (int number = 2; fsys::exists(fsys::symlink_status(user / "files" / free)) ||
                             fsys::exists(fsys::symlink_status(user / "info" / (free + ".trashinfo")));
             ++number)
            free = name + "." + std::to_string(number);
        // RENAME_NOREPLACE makes the move fail if the name was taken since the check, so nothing
        // of the user's is overwritten. An item that cannot move, for example to another
        // filesystem, stays with its information file and is not listed.
        if (::renameat2(AT_FDCWD, item.path().c_str(), AT_FDCWD, (user / "files" / free).c_str(), RENAME_NOREPLACE) != 0)
            continue;
        ::renameat2(AT_FDCWD, (clone / "info" / (name + ".trashinfo")).c_str(), AT_FDCWD,
                    (user / "info" / (free + ".trashinfo")).c_str(), RENAME_NOREPLACE);
        moved.emplace_back(item.path(), user / "files" / free);
    }
    // Only once nothing is left in it.
    for (const auto& part : {clone / "files", clone / "info", clone / "expunged"}) fsys::remove(part, error);
    // Removed even when items stay behind, for it only caches folder sizes. If it were left, it
    // would keep the rmdir below from succeeding, which works on an empty folder only.
    fsys::remove(clone / "directorysizes", error);
    ::rmdir(clone.c_str());
    return moved;
}

std::vector<fsys::path> trashedItemsIn(const fsys::path& clone) {
    std::vector<fsys::path> items;
    // A link leads to the user's trash, whose items are not the clone's to list.
    if (!isRealFolder(clone)) return items;
    std::error_code error;
    for (const auto& item : fsys::directory_iterator(clone / "files", error)) items.push_back(item.path());
    // A directory is read in no particular order; sorting makes the result the same each time.
    std::ranges::sort(items);
    return items;
}

bool isCloneBundle(const fsys::path& bundle, std::string_view bundleIdentifier) {
    // The identifier needs at least one character after the prefix, so the prefix alone is no
    // clone.
    return bundle.filename() == "Clone.app" && bundleIdentifier.starts_with(clonePrefix) &&
           bundleIdentifier.size() > clonePrefix.size();
}

CloneDataFolders CloneDataFolders::of(const fsys::path& cloneBundle) {
    CloneDataFolders folders;
    // The data lies beside the bundle: /x/Clone.app gives /x/UserData, with the configuration in
    // /x/UserData/.config.
    folders.userData = cloneBundle.parent_path() / "UserData";
    folders.config = folders.userData / ".config";
    folders.data = folders.userData / ".local/share";
    folders.cache = folders.userData / ".cache";
    folders.state = folders.userData / ".local/state";
    return folders;
}

Status CloneDataFolders::prepare(const fsys::path& userConfig, const fsys::path& userDataFolder,
                                 const fsys::path& userHome) const {
    // Parents come before what lies in them: ".local" is made before the data and state folders
    // below it. The first failure ends the preparation.
    for (const auto& folder : {userData, config, userData / ".local", data, cache, state})
        if (auto made = makePrivateFolder(folder); !made) return made;
    // An empty or relative path means that the user's folder is not known, and its part is left
    // out without an error.
    if (userConfig.is_absolute()) {
        for (auto name : lookSettings) linkIfMissing(config / name, userConfig / name);
        if (auto written = writeUserFolders(config / userFolders, userConfig / userFolders, userHome); !written)
            return written;
        // Through such a link the clone's settings would be written into the user's own database.
        // A real folder is kept, because read_symlink gives an empty path for it and the
        // comparison fails.
        if (std::error_code error; fsys::read_symlink(config / settingsDatabase, error) == userConfig / settingsDatabase) {
            if (::unlink((config / settingsDatabase).c_str()) != 0 && errno != ENOENT)
                return unexpected(fs::systemError((config / settingsDatabase).string(), errno));
        }
    }
    if (userDataFolder.is_absolute()) {
        for (auto name : lookData) linkIfMissing(data / name, userDataFolder / name);
        VELMAR_TRY(linkUsersTrash(trash(), userDataFolder / trashName));
    }
    return {};
}

std::vector<std::string> CloneDataFolders::environmentFrom(const std::vector<std::string>& environment,
                                                          const fsys::path& reachedFrom) const {
    // With reachedFrom "/view" the configuration is named "/view/.config"; without it, by its real
    // path. The clone data variable below names the real folder in both cases.
    auto named = [&](const fsys::path& folder, const char* below) {
        return reachedFrom.empty() ? folder.string() : (reachedFrom / below).string();
    };
    return withVariables(environment,
                         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", process::cloneDataVariable},
                         {"XDG_CONFIG_HOME=" + named(config, ".config"), "XDG_DATA_HOME=" + named(data, ".local/share"),
                          "XDG_CACHE_HOME=" + named(cache, ".cache"), "XDG_STATE_HOME=" + named(state, ".local/state"),
                          std::string(process::cloneDataVariable) + "=" + userData.string()});
}

bool isCloneEnvironment(const std::vector<std::string>& environment) {
    // environmentFrom sets this variable, so whatever is started with such an environment is
    // recognised; its value is not looked at here.
    return process::variableOf(environment, process::cloneDataVariable).has_value();
}

std::optional<fsys::path> userHomeOf(const std::vector<std::string>& environment, const fsys::path& cloneBundle) {
    // For /home/user/Library/Application Support/Velmar/Clones/a/Clone.app this gives the "Clones"
    // folder, and the loop then takes off one matching name at a time until /home/user is left.
    auto folder = cloneBundle.lexically_normal().parent_path().parent_path();
    bool inAHome = true;
    for (const char* step : {"Clones", "Velmar", "Application Support", "Library"}) {
        if (folder.filename() != step) {
            inAHome = false;
            break;
        }
        folder = folder.parent_path();
    }
    if (inAHome && folder.is_absolute()) return folder;
    // HOME comes second because inside a clone it may name the clone's home, while the bundle's
    // place does not depend on the environment.
    if (auto home = process::variableOf(environment, "HOME"); home && home->starts_with('/')) return fsys::path(*home);
    return std::nullopt;
}

std::optional<std::pair<fsys::path, fsys::path>> userDesktopFolders(const std::vector<std::string>& environment,
                                                                    const fsys::path& userHome) {
    auto own = [&](std::string_view variable, const char* fallback) -> std::optional<fsys::path> {
        auto value = process::variableOf(environment, variable).value_or("");
        // A clone started from a clone still takes the user's own folders.
        if (value.starts_with('/') && !isCloneEnvironment(environment)) return fsys::path(value);
        // Reached when the variable is unset, relative or set by a clone; without a known home
        // there is then no answer.
        if (!userHome.is_absolute()) return std::nullopt;
        return userHome / fallback;
    };
    auto config = own("XDG_CONFIG_HOME", ".config");
    auto data = own("XDG_DATA_HOME", ".local/share");
    // Both or neither, so a caller never gets a pair that is only half filled.
    if (!config || !data) return std::nullopt;
    return std::pair(*config, *data);
}

std::vector<std::string> withVariables(std::vector<std::string> environment, const std::vector<std::string>& removed,
                                       const std::vector<std::string>& added) {
    auto isEntryOf = [](const std::string& entry, std::string_view name) {
        // The size check keeps the index within the entry, and the "=" keeps HOME from matching
        // HOMEDIR=/x.
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    };
    std::erase_if(environment, [&](const std::string& entry) {
        return std::ranges::any_of(removed, [&](const std::string& name) { return isEntryOf(entry, name); });
    });
    // Added entries are not compared with those that stay, so a variable being replaced has to be
    // named in `removed` too, or it would be there twice.
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}

}  // namespace velmar::tools
