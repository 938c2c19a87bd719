/*
 * Gives a clone its own XDG folders while keeping the desktop's look. `of` only computes paths,
 * `prepare` makes the folders and links the user's settings into them, and `environmentFrom`
 * points programs at them. `userDesktopFolders` finds the user's own folders, which are meant as
 * the source of those links.
 */
#include "platform/tools/open/CloneDataFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/fs/FileOps.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

// The identifiers the daemon gives clones begin with this.
constexpr std::string_view clonePrefix = "com.ostry.velma.clone.";
constexpr mode_t privateFolder = 0700;

// What the desktop's look is made of, in the configuration folder and in the data folder.
constexpr std::array<std::string_view, 12> lookSettings{
    "gtk-2.0", "gtk-3.0", "gtk-4.0", "fontconfig", "kdeglobals", "Trolltech.conf", "qt5ct", "qt6ct",
    "Kvantum", "user-dirs.dirs", "user-dirs.locale", "mimeapps.list",
};
// The desktop's settings database (dconf), written by its service on the session bus.
constexpr std::string_view settingsDatabase = "dconf";
constexpr std::array<std::string_view, 3> lookData{"fonts", "icons", "themes"};

// The first match wins. The '=' must follow the name directly: for "HOME", the entry "HOMEPAGE=x"
// has 'P' at index 4 and is passed over. A missing variable and an empty one both give an empty
// string.
std::string valueOf(const std::vector<std::string>& environment, std::string_view name) {
    for (const auto& entry : environment)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return {};
}

// Makes one level only, so the parent must exist. A name already there counts as success and keeps
// its mode.
Status makeFolder(const fsys::path& folder) {
    if (::mkdir(folder.c_str(), privateFolder) == 0 || errno == EEXIST) return {};
    return unexpected(fs::systemError(folder.string(), errno));
}

// A link to what the user has, unless the name is taken (by a link or anything else).
void linkIfMissing(const fsys::path& from, const fsys::path& to) {
    struct stat status {};
    if (::lstat(to.c_str(), &status) != 0) return;
    // `lstat` does not follow links, so even a dangling link in the clone counts as taken. Errors
    // other than ENOENT also leave the place alone.
    if (::lstat(from.c_str(), &status) == 0 || errno != ENOENT) return;
    if (::symlink(to.c_str(), from.c_str()) != 0) {
        // A look setting not linked only leaves the clone with the toolkit's defaults.
    }
}

}  // namespace

// The prefix alone is not enough: at least one character must follow it.
bool isCloneBundle(const fsys::path& bundle, std::string_view bundleIdentifier) {
    return bundle.filename() == "Clone.app" && bundleIdentifier.starts_with(clonePrefix) &&
           bundleIdentifier.size() > clonePrefix.size();
}

// Touches no disk. For "/a/X/Clone.app" the configuration folder is "/a/X/UserData/.config",
// beside the bundle and not inside it.
CloneDataFolders CloneDataFolders::of(const fsys::path& cloneBundle) {
    CloneDataFolders folders;
    folders.userData = cloneBundle.parent_path() / "UserData";
    folders.config = folders.userData / ".config";
    folders.data = folders.userData / ".local/share";
    folders.cache = folders.userData / ".cache";
    folders.state = folders.userData / ".local/state";
    return folders;
}

Status CloneDataFolders::prepare(const fsys::path& ownConfig, const fsys::path& ownData,
                                 bool ownSettingsDatabase) const {
    // Parents come before children, since each call makes a single level; ".local" is listed for
    // `data` and `state`, which lie below it.
    for (const auto& folder : {userData, config, userData / ".local", data, cache, state})
        if (auto made = makeFolder(folder); !made) return made;
    // A relative path is skipped, because a link's relative target would be resolved from the
    // folder holding the link.
    if (ownConfig.is_absolute()) {
        for (auto name : lookSettings) linkIfMissing(config / name, ownConfig / name);
        if (!ownSettingsDatabase) {
            // Only a link whose target is exactly the user's database is removed. For a real
            // folder `read_symlink` gives an empty path, which never matches, so the clone's own
            // database stays. ENOENT at the unlink means the link is already gone.
            linkIfMissing(config / settingsDatabase, ownConfig / settingsDatabase);
        } else if (std::error_code error; fsys::read_symlink(config / settingsDatabase, error) == ownConfig / settingsDatabase) {
            if (::unlink((config / settingsDatabase).c_str()) != 0 && errno != ENOENT)
                return unexpected(fs::systemError((config / settingsDatabase).string(), errno));
        }
    }
    if (ownData.is_absolute())
        for (auto name : lookData) linkIfMissing(data / name, ownData / name);
    return {};
}

// Old values are dropped before the new ones are appended, so each of the four variables appears
// exactly once; the other entries keep their order.
std::vector<std::string> CloneDataFolders::environmentFrom(const std::vector<std::string>& environment) const {
    const std::pair<std::string_view, const fsys::path*> variables[] = {
        {"XDG_CONFIG_HOME", &config}, {"XDG_DATA_HOME", &data}, {"XDG_CACHE_HOME", &cache}, {"XDG_STATE_HOME", &state}};
    std::vector<std::string> result;
    for (const auto& entry : environment) {
        bool replaced = false;
        for (const auto& [name, _] : variables)
            replaced |= entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
        if (!replaced) result.push_back(entry);
    }
    for (const auto& [name, folder] : variables) result.push_back(std::string(name) + "=" + folder->string());
    return result;
}

// HOME is needed only for a fallback. With both variables usable it may be missing; otherwise a
// HOME that is not absolute gives no result at all, not half a pair.
std::optional<std::pair<fsys::path, fsys::path>> userDesktopFolders(const std::vector<std::string>& environment) {
    const auto home = valueOf(environment, "HOME");
    auto own = [&](std::string_view variable, const char* fallback) -> std::optional<fsys::path> {
        auto value = valueOf(environment, variable);
        // A clone started from a clone still takes the user's own folders.
        if (value.starts_with('/') && value.find("/UserData/") == std::string::npos) return fsys::path(value);
        if (!home.starts_with('/')) return std::nullopt;
        return fsys::path(home) / fallback;
    };
    auto config = own("XDG_CONFIG_HOME", ".config");
    auto data = own("XDG_DATA_HOME", ".local/share");
    if (!config || !data) return std::nullopt;
    return std::pair(*config, *data);
}

}  // namespace velmar::tools
