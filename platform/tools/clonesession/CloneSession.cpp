#include "platform/tools/clonesession/CloneSession.h"

#include <dirent.h>
#include <unistd.h>

#include <future>
#include <set>

#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/FolderView.h"
#include "platform/tools/clonesession/OldCloneHome.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

// The user's temporary folder: TMPDIR, but where a clone's start carries its own.
fsys::path temporaryRootOf(const std::string& value) {
    const fsys::path folder(value);
    if (!folder.is_absolute()) return "/tmp";
    if (folder.filename().string().starts_with("velmar-" + std::to_string(::geteuid()) + "-c")) return folder.parent_path();
    if (folder.parent_path().filename().string().starts_with("velmar-" + std::to_string(::geteuid()) + "-c"))
        return folder.parent_path().parent_path();
    if (folder.filename() == "tmp" && folder.parent_path().parent_path().filename() == clonesRuntimeFolder) return "/tmp";
    return folder;
}

// The hidden names in a folder: only a hidden entry can be what a program keeps in the home,
// and a home may hold many thousands of the user's own.
void addHiddenNamesIn(const fsys::path& folder, std::set<std::string>& names) {
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] == '.') names.insert(entry->d_name);
        ::closedir(listing);
    }
}

}  // namespace

Expected<CloneSession> CloneSession::prepare(const fsys::path& cloneBundle, const std::vector<std::string>& inherited) {
    const auto userHome = userHomeOf(inherited, cloneBundle);
    if (!userHome) return failure("the user's home folder is not known");
    const auto data = CloneDataFolders::of(cloneBundle);
    auto desktop = userDesktopFolders(inherited, *userHome).value_or(std::pair<fsys::path, fsys::path>());
    VELMAR_TRY(data.prepare(desktop.first, desktop.second, *userHome));

    std::optional<fsys::path> userRuntime;
    if (auto value = process::variableOf(inherited, "XDG_RUNTIME_DIR"); value && value->starts_with('/'))
        userRuntime = fsys::path(*value);
    // A start from inside a clone: its runtime folder is the clone's, whose parent holds the
    // user's.
    if (userRuntime && userRuntime->parent_path().filename() == clonesRuntimeFolder)
        userRuntime = userRuntime->parent_path().parent_path();
    const auto temporaryRoot = temporaryRootOf(process::variableOf(inherited, "TMPDIR").value_or(""));
    const auto clone = cloneBundle.parent_path().filename().string();
    auto runtime = VELMAR_TRY(
        CloneRuntime::prepare(clone, userRuntime, temporaryRoot, data.userData / ".velmar-temporary-folder"));
    VELMAR_TRY(runtime.linkData(data.userData));
    VELMAR_TRY(makePrivateFolder(data.userData / "Home"));
    return CloneSession{data, std::move(runtime), *userHome};
}

Expected<OwnEntriesPlan> CloneSession::prepareOwnEntries(const fsys::path& cloneBundle, std::string_view searchPath,
                                                         std::string_view cloneName) const {
    // What the bundle tells is read while the home is listed, which in a large home takes longest.
    auto program = std::async(std::launch::async, programOwnNames, cloneBundle, searchPath);
    if (fsys::exists(ownEntriesRecord())) settleOwnEntries(ownEntriesRecord(), userHome);
    std::set<std::string> names;
    addHiddenNamesIn(userHome, names);
    addHiddenNamesIn(store(), names);
    const auto own = ownHomeEntries(program.get(), {names.begin(), names.end()});
    if (isOldCloneHome(store())) VELMAR_TRY(returnOldCloneHome(store(), userHome, own.names, cloneName, returnedRecord()));
    return OwnEntriesPlan::of(userHome, store(), own);
}

std::vector<std::string> CloneSession::environmentFrom(const std::vector<std::string>& inherited) const {
    auto environment = data.environmentFrom(inherited, runtime.dataLink());
    return withVariables(std::move(environment), {"HOME", "XDG_RUNTIME_DIR", "TMPDIR"},
                         {"HOME=" + userHome.string(), "XDG_RUNTIME_DIR=" + runtime.runtime.string(),
                          "TMPDIR=" + runtime.temporary.string()});
}

}  // namespace velmar::tools
