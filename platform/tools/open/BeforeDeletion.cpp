/*
 * Clears the way for a clone's deletion, in an order that matters. A keeper that still runs ends
 * it before anything is changed; then the record of the clone's own entries is settled, the old
 * clone data goes back to the user, and the runtime folders are removed last. Each early return
 * leaves the later steps undone, so a refused deletion keeps its runtime folders.
 */
#include "platform/tools/open/BeforeDeletion.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/CloneSession.h"
#include "platform/tools/clonesession/OldCloneHome.h"
#include "platform/tools/common/ToolSupport.h"

namespace velmar::tools {

int beforeDeletion(const std::filesystem::path& bundle, const std::string& cloneName) {
    const auto inherited = process::currentEnvironment();
    const auto home = userHomeOf(inherited, bundle);
    if (!home) return reportFailure("open", "the user's home folder is not known");
    const auto data = CloneDataFolders::of(bundle);
    std::optional<std::filesystem::path> userRuntime;
    if (auto value = process::variableOf(inherited, "XDG_RUNTIME_DIR"); value && value->starts_with('/'))
        userRuntime = std::filesystem::path(*value);
    // An unset, empty or relative TMPDIR gives "/tmp": "tmp/x" is not absolute and is replaced,
    // "/var/tmp" stays.
    auto temporaryRoot = std::filesystem::path(process::variableOf(inherited, "TMPDIR").value_or("/tmp"));
    if (!temporaryRoot.is_absolute()) temporaryRoot = "/tmp";
    const auto folders = CloneRuntime::foldersOf(bundle.parent_path().filename().string(), userRuntime,
                                                        temporaryRoot, data.userData / ".velmar-temporary-folder");
    // Either place, the folder itself or its "run", may hold a live keeper, and one is enough to
    // refuse.
    for (const auto& folder : folders)
        if (CloneRuntime{folder, {}}.keeperRuns() || CloneRuntime{folder / "run", {}}.keeperRuns())
            return reportFailure("open", bundle.string() + ": the clone runs");

    const auto session = CloneSession{data, {}, *home};
    // What stands in the record's place and is no file is named, never read: the daemon waits
    // for this tool.
    if (auto settled = settleOwnEntries(session.ownEntriesRecord(), *home);
        !settled && settled.error().systemCode == EINVAL) {
        std::printf("%s\n", settled.error().message.c_str());
        return unreadableEntryStatus;
    }
    // Names from the home and from the store are merged, so one found in both counts once. A
    // folder that cannot be opened adds nothing.
    std::set<std::string> listing;
    for (const auto& folder : {*home, session.store()})
        if (DIR* names = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(names)) listing.insert(entry->d_name);
            ::closedir(names);
        }
    const auto own = ownHomeEntries(bundle, {listing.begin(), listing.end()},
                                           process::variableOf(inherited, "PATH").value_or(""));
    const auto desktop = userDesktopFolders(inherited, *home);
    const auto userTrash = (desktop ? desktop->second : *home / ".local/share") / "Trash";
    const auto returned = returnOldCloneData(bundle, *home, userTrash, own.names, cloneName);
    if (!returned.left.empty()) {
        for (const auto& entry : returned.left) std::printf("%s\n", entry.c_str());
        return userEntriesLeftStatus;
    }
    // Reached only when nothing of the user's was left behind.
    removeCloneRuntime(folders);
    return 0;
}

}  // namespace velmar::tools
