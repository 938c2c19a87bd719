// Before a clone's folder goes: what it still holds of the user's goes back to the user, and its
// runtime and temporary folders go. A clone made before its program saw the user's real home
// kept a home of its own ("UserData/Home") where its program saved at the top, and a trash of its
// own; both are returned by `open --before-deletion`, run as the user (what the user could not
// move, the user's own rights decide: root moves nothing of theirs), which also removes the
// clone's runtime and temporary folders. Where anything of the user's is left, the clone stays;
// and so it does where that tool did not end in time or refused an entry it met.
#include <fcntl.h>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/fs/FolderWalk.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/system/SystemTools.h"
#include "platform/tools/clonesession/OldCloneHome.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

// How much of what the tool names the refusal carries.
constexpr std::size_t largestDetail = 4096;

// Whether an open folder holds an entry `matches` takes, read as the folder lists it: however
// many names the user put there, none is kept.
template <class Matches>
bool holdsEntry(int folderFd, const Matches& matches) {
    auto stream = fs::FolderStream::open(folderFd);
    if (!stream) return false;
    for (auto entry = stream->next(); entry && *entry; entry = stream->next())
        if (matches(**entry)) return true;
    return false;
}

// Whether the clone's folder still holds what its starts before the real home made: a home
// with links (or what could not go back from it), or a trash of its own with items. Looked at through the clone's folder held open,
// never following a link.
bool holdsOldData(int cloneFolderFd) {
    auto data = fs::openBeneath(cloneFolderFd, "UserData", O_PATH | O_DIRECTORY);
    if (!data) return false;
    if (fs::statAt(data->get(), tools::oldHomeLeftMarker)) return true;
    auto home = fs::openBeneath(data->get(), "Home", O_RDONLY | O_DIRECTORY);
    if (home && holdsEntry(home->get(), [&](const fs::FolderEntry& entry) {
            auto status = fs::statAt(home->get(), entry.name);
            return status && status->isSymbolicLink();
        }))
        return true;
    auto trashed = fs::openBeneath(data->get(), ".local/share/Trash/files", O_RDONLY | O_DIRECTORY);
    return trashed && holdsEntry(trashed->get(), [](const fs::FolderEntry&) { return true; });
}

std::string textOf(const Bytes& bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (text.size() > largestDetail) text = text.substr(0, largestDetail) + "…";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

EngineResult<void> CloneEngine::returnUserFilesBeforeRemoval(int cloneFolderFd, const protocol::ClonePathLayout& layout,
                                                             const std::string& displayName) const {
    const bool oldData = holdsOldData(cloneFolderFd);
    const auto environment = process::withSessionVariables(process::currentEnvironment(), readCallerEnvironment().session);
    auto returned = runToolAsOwner(tool::open, {"--before-deletion", layout.cloneApplication().string(), displayName},
                                   environment);
    // A tool that did not end in time, or that met in the clone's data what no file of its own
    // is (a pipe that would never end its reading), keeps the clone whatever it holds.
    const bool couldNotStart = !returned && std::holds_alternative<Error>(returned.error());
    if (!returned && !couldNotStart)
        return unexpected(ownerToolFailure(tool::open, returned.error(), HelperErrorCode::uninstallFailed));
    if (returned && returned->terminationStatus == tools::unreadableEntryStatus)
        return unexpected(engineFailure(HelperErrorCode::uninstallFailed,
                                        "分身的数据里有不是普通文件的条目，分身没有删除。请移走它，然后再删除。",
                                        textOf(returned->standardOutput)));
    // A clone of the present kind holds nothing of the user's: its runtime folders are all that
    // was asked, and a start makes them again.
    if (!oldData) return {};
    if (couldNotStart) return unexpected(ownerToolFailure(tool::open, returned.error(), HelperErrorCode::uninstallFailed));
    if (returned->terminationStatus == tools::userEntriesLeftStatus)
        return unexpected(engineFailure(HelperErrorCode::uninstallFailed,
                                        "分身的旧主目录里还有放不回去的用户文件，分身没有删除。请把这些文件移到别处，或让它们可写，然后再删除。",
                                        textOf(returned->standardOutput)));
    if (returned->terminationStatus != 0)
        return unexpected(commandFailure(*returned, tool::launchctl, HelperErrorCode::uninstallFailed,
                                         "分身的旧主目录未能放回用户文件，分身没有删除。"));
    return {};
}

}  // namespace velmar::helper
