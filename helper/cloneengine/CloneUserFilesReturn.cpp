// Before a clone's folder goes: what it still holds of the user's goes back to the user, and its
// runtime and temporary folders go. A clone made before its program saw the user's real home
// kept a home of its own ("UserData/Home") where its program saved at the top, and a trash of its
// own; both are returned by `open --before-deletion`, run as the user (what the user could not
// move, the user's own rights decide: root moves nothing of theirs), which also removes the
// clone's runtime and temporary folders. Where anything of the user's is left, the clone stays.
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

// Whether the clone's folder still holds what its starts before the real home made: a home
// with links (or what could not go back from it), or a trash of its own with items. Looked at through the clone's folder held open,
// never following a link.
bool holdsOldData(int cloneFolderFd) {
    auto data = fs::openBeneath(cloneFolderFd, "UserData", O_PATH | O_DIRECTORY);
    if (!data) return false;
    if (fs::statAt(data->get(), tools::oldHomeLeftMarker)) return true;
    auto home = fs::openBeneath(data->get(), "Home", O_RDONLY | O_DIRECTORY);
    if (home)
        if (auto entries = fs::listFolder(home->get()))
            for (const auto& entry : *entries)
                if (auto status = fs::statAt(home->get(), entry.name); status && status->isSymbolicLink()) return true;
    auto trashed = fs::openBeneath(data->get(), ".local/share/Trash/files", O_RDONLY | O_DIRECTORY);
    if (!trashed) return false;
    auto items = fs::listFolder(trashed->get());
    return items && !items->empty();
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
    auto returned = runCommandInEnvironment(commandRunner(), std::string(tool::launchctl),
                                            {"asuser", std::to_string(owner()), std::string(tool::open),
                                             "--before-deletion", layout.cloneApplication().string(), displayName},
                                            environment);
    // A clone of the present kind holds nothing of the user's: its runtime folders are all that
    // was asked, and a start makes them again.
    if (!oldData) return {};
    if (!returned) return unexpected(unexpectedFailure(returned.error()));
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
