/*
 * Finds the runtime folders of a clone, tells from them whether its keeper runs, and gives back to
 * the user what an old clone home still holds. The environment passed in at construction decides
 * the user's home, runtime and temporary folders. The list from runtimeFolders serves both the
 * questions about the keeper and the later removal. returnOldHome asks about the keeper first:
 * while it runs, the user's entries are only listed; otherwise they are moved back, and in both
 * cases the record of returned entries is taken at the end.
 */
#include "app/desktop/CloneSessionFolderService.h"

#include <dirent.h>

#include <algorithm>
#include <set>

#include "platform/fs/FileOps.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/CloneSession.h"
#include "platform/tools/clonesession/OldCloneHome.h"

namespace velmar::app {
namespace {

namespace fsys = std::filesystem;

// Where a clone's start keeps the temporary folder of a fresh name it had to make.
constexpr char temporaryFolderRecord[] = ".velmar-temporary-folder";

// A folder that cannot be opened gives no names, just like an empty one.
std::vector<std::string> namesIn(const fsys::path& folder) {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(listing);
    }
    return names;
}

// The session of the clone, as far as its folders go.
tools::CloneSession sessionOf(const fsys::path& cloneBundle, const std::optional<fsys::path>& userHome) {
    // Without a user home the session holds an empty path, so such a session serves only for
    // places that lie with the clone.
    return tools::CloneSession{tools::CloneDataFolders::of(cloneBundle), {}, userHome.value_or(fsys::path())};
}

// The names of the entries the clone keeps as its own, among those of the user's home and of its
// store, as its starts tell them.
std::vector<std::string> ownEntryNames(const fsys::path& cloneBundle, const fsys::path& userHome,
                                       const fsys::path& store, std::string_view searchPath) {
    // A set, so that a name found in both the home and the store, such as ".config", is passed on
    // once.
    std::set<std::string> listing;
    for (const auto& folder : {userHome, store})
        for (auto& name : namesIn(folder)) listing.insert(std::move(name));
    return tools::ownHomeEntries(cloneBundle, {listing.begin(), listing.end()}, searchPath).names;
}

}  // namespace

CloneSessionFolderService::CloneSessionFolderService(std::vector<std::string> environment)
    : environment_(std::move(environment)) {}

std::vector<std::string> CloneSessionFolderService::startEnvironment() {
    // This holds the environment as it was when the program started, without variables set or
    // removed since; the current environment stands in only when it cannot be read.
    auto contents = fs::readFile("/proc/self/environ");
    if (!contents) return process::currentEnvironment();
    std::vector<std::string> environment;
    std::string entry;
    // Each entry ends with a zero byte: A=1, zero, B=2, zero gives "A=1" and "B=2". Empty entries
    // are dropped, and a last one without its zero is kept after the loop.
    for (auto byte : *contents) {
        if (byte != 0) {
            entry.push_back(static_cast<char>(byte));
        } else if (!entry.empty()) {
            environment.push_back(std::exchange(entry, {}));
        }
    }
    if (!entry.empty()) environment.push_back(std::move(entry));
    return environment;
}

std::optional<fsys::path> CloneSessionFolderService::userRuntime() const {
    auto value = process::variableOf(environment_, "XDG_RUNTIME_DIR");
    // An empty or relative value counts as unset.
    if (!value || !value->starts_with('/')) return std::nullopt;
    return fsys::path(*value);
}

fsys::path CloneSessionFolderService::temporaryRoot() const {
    auto value = process::variableOf(environment_, "TMPDIR");
    // The same test as for the runtime folder, but with a fallback, so the result is always an
    // absolute path.
    if (!value || !value->starts_with('/')) return "/tmp";
    return fsys::path(*value);
}

std::vector<tools::CloneRuntime> CloneSessionFolderService::keeperPlaces(const fsys::path& cloneBundle) const {
    // The keeper's lock lies in the clone's runtime folder: below the user's, or, where the user
    // has none, in the clone's temporary folder.
    std::vector<tools::CloneRuntime> places;
    // The list does not say which kind a folder is, so each is tried both as it stands and with
    // "run" below it: two folders give four places.
    for (const auto& folder : runtimeFolders(cloneBundle)) {
        places.push_back({folder, {}});
        places.push_back({folder / "run", {}});
    }
    return places;
}

bool CloneSessionFolderService::keeperRuns(const fsys::path& cloneBundle) const {
    // One place with a running keeper is enough; with no places the answer is no.
    return std::ranges::any_of(keeperPlaces(cloneBundle), &tools::CloneRuntime::keeperRuns);
}

bool CloneSessionFolderService::runsOnlyDetachedJobs(const fsys::path& cloneBundle) {
    return std::ranges::any_of(keeperPlaces(cloneBundle), &tools::CloneRuntime::runsOnlyDetachedJobs);
}

OldCloneHomeReturn CloneSessionFolderService::returnOldHome(const fsys::path& cloneBundle, const std::string& cloneName) {
    const auto userHome = tools::userHomeOf(environment_, cloneBundle);
    const auto session = sessionOf(cloneBundle, userHome);
    OldCloneHomeReturn result;
    result.oldHome = session.store();
    // Asked once and kept, so that the steps below and the caller go by the same answer.
    result.cloneRuns = keeperRuns(cloneBundle);
    // Either sign is enough: items in the clone's trash count even when the store is not an old
    // home.
    const bool oldData = tools::isOldCloneHome(session.store()) || !tools::trashedItemsIn(session.data.trash()).empty();
    if (userHome && oldData) {
        const auto own = ownEntryNames(cloneBundle, *userHome, session.store(),
                                       process::variableOf(environment_, "PATH").value_or(""));
        // While the clone runs nothing is moved; stillHeld names the user's entries in the old
        // home and then those in the trash.
        if (result.cloneRuns) {
            result.stillHeld = tools::userEntriesLeftInOldHome(session.store(), own);
            const auto trashed = tools::trashedItemsIn(session.data.trash());
            result.stillHeld.insert(result.stillHeld.end(), trashed.begin(), trashed.end());
        } else {
            // Only the second folder of the pair is used, so the empty first one in the fallback
            // does no harm. For the home /home/u the fallback gives /home/u/.local/share/Trash.
            const auto userTrash = tools::userDesktopFolders(environment_, *userHome)
                                       .value_or(std::pair(fsys::path(), *userHome / ".local/share"))
                                       .second /
                                   "Trash";
            result.stillHeld = tools::returnOldCloneData(cloneBundle, *userHome, userTrash, own, cloneName).left;
        }
    }
    // Empty places an earlier build's start left in the home go once no session of the clone runs.
    if (userHome && !result.cloneRuns && fsys::exists(session.ownEntriesRecord()))
        tools::settleOwnEntries(session.ownEntriesRecord(), *userHome);
    // Done after the moves and on every path, also while the clone runs or without a user home, so
    // that whatever the record holds by now is reported.
    result.returned = takeReturnedEntries(cloneBundle, cloneName);
    return result;
}

std::vector<HomeEntryReturned> CloneSessionFolderService::takeReturnedEntries(const fsys::path& cloneBundle,
                                                                              const std::string& cloneName) {
    std::vector<HomeEntryReturned> entries;
    // No user home is needed here, since only the place of the record is asked for.
    for (const auto& entry : tools::takeReturnedEntries(sessionOf(cloneBundle, std::nullopt).returnedRecord()))
        entries.push_back({cloneName, entry.to});
    return entries;
}

std::vector<fsys::path> CloneSessionFolderService::runtimeFoldersOf(const fsys::path& cloneBundle) {
    return runtimeFolders(cloneBundle);
}

std::vector<fsys::path> CloneSessionFolderService::runtimeFolders(const fsys::path& cloneBundle) const {
    // The clone goes by the name of the folder around its bundle: for /x/abc/Clone.app that is
    // "abc".
    return tools::CloneRuntime::foldersOf(cloneBundle.parent_path().filename().string(), userRuntime(), temporaryRoot(),
                                          tools::CloneDataFolders::of(cloneBundle).userData / temporaryFolderRecord);
}

// Takes the folders rather than the bundle because the record of a temporary folder lies in the
// clone's user data: a caller that deletes the clone must ask runtimeFoldersOf while that data
// still exists, and can then remove the folders afterwards.
void CloneSessionFolderService::removeRuntimeFolders(const std::vector<fsys::path>& folders) {
    tools::removeCloneRuntime(folders);
}

}  // namespace velmar::app
