#include "platform/tools/clonesession/RunningOriginal.h"

#include <unistd.h>

#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/process/ProcessInfo.h"
#include "platform/system/SystemPaths.h"

namespace velmar::tools {

bool originalRunsOutside(const std::filesystem::path& cloneBundle) {
    const auto carried = desktop::readCarriedGeneratedApplication(cloneBundle);
    if (!carried) return false;
    const auto applications =
        desktop::GeneratedApplicationSet::readFolder(SystemPaths::fromEnvironment().resolve("/Applications"));
    const desktop::GeneratedApplicationRecord* original = nullptr;
    for (const auto& application : applications.applications())
        if (application.info.desktopFileId == carried->info.desktopFileId) original = &application;
    if (!original) return false;
    // Where other entries run the same program, an instance the user started by one of them is
    // still the instance the clone's program handed its start to.
    const desktop::GeneratedApplicationSet alone({*original});
    auto processes = process::listProcesses({.dataFolders = true});
    if (!processes) return false;
    for (const auto& entry : *processes)
        if (entry.effectiveUid == ::geteuid() && !process::cloneFolderOfProcess(entry) &&
            alone.claim(entry, original->bundle) != process::ProcessClaim::notClaimed)
            return true;
    return false;
}

}  // namespace velmar::tools
