/*
 * Finds the processes that belong to a clone and ends leftover helpers of one. Each listing takes
 * a fresh process table, keeps the owner's entries and matches them by program folder or data
 * folder. Ending helpers builds on that listing: everything found must qualify before a request is
 * sent, and further listings then show whether all have gone.
 */
#include "helper/cloneengine/CloneProcesses.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/LaunchProtection.h"
#include "platform/process/ApplicationProcesses.h"
#include "platform/process/Pidfd.h"
#include "platform/process/ProcessInfo.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

// Twenty listings with 19 pauses of 100 ms between them give the helpers about 1.9 seconds to end.
constexpr int terminationListings = 20;
constexpr auto listingInterval = std::chrono::milliseconds(100);

}  // namespace

// The closing slash matters to the prefix tests: without it a sibling folder such as "MacOS-old"
// would match too.
std::string executablePrefixOf(const protocol::ClonePathLayout& layout) {
    return layout.cloneApplication().string() + "/Contents/MacOS/";
}

std::optional<ManagedCloneProcess> cloneProcessOf(const process::ProcessEntry& entry,
                                                  std::string_view executablePrefix,
                                                  const std::filesystem::path& cloneFolder) {
    auto command = entry.commandLine();
    const bool runsFromTheFolder =
        command.starts_with(executablePrefix) ||
        (entry.executable && entry.executable->string().starts_with(executablePrefix));
    // Looked at only when the program folder did not match, so the flag stored below marks a
    // process that belongs to the clone by its data alone. An empty folder, the default, turns
    // this test off.
    const bool worksWithItsData = !runsFromTheFolder && !cloneFolder.empty() &&
                                  process::cloneFolderOfProcess(entry) == cloneFolder.lexically_normal();
    if (entry.pid <= 0 || entry.parentPid < 0 || !(runsFromTheFolder || worksWithItsData)) return std::nullopt;
    return ManagedCloneProcess{entry.pid, entry.parentPid, entry.effectiveUid, std::move(command), worksWithItsData};
}

EngineResult<std::vector<ManagedCloneProcess>> CloneEngine::listCloneProcesses(
    const protocol::ClonePathLayout& layout) const {
    // A table that cannot be read is a failure, not an empty list, since callers take an empty
    // list to mean that the clone is not running.
    auto table = processTable()();
    if (!table) return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法确认分身是否仍在运行。"));

    const auto prefix = executablePrefixOf(layout);
    std::vector<ManagedCloneProcess> processes;
    for (const auto& entry : *table) {
        // Only the caller's own processes count: another user's process whose arguments
        // mimic a clone's path must neither block the caller nor be signalled.
        if (entry.effectiveUid != owner()) continue;
        if (auto process = cloneProcessOf(entry, prefix, layout.cloneDirectory()))
            processes.push_back(std::move(*process));
    }
    return processes;
}

// Succeeds once nothing of the clone runs. The payload, the launcher or a process known only by
// its data folders leads to the refusal, as does a missing manifest or payload name, because
// helpers cannot then be told from the payload.
EngineResult<void> CloneEngine::terminateGatekeeperProcesses(
    const protocol::ClonePathLayout& layout, const std::optional<protocol::HelperCloneManifest>& manifest,
    std::string_view refusalMessage) const {
    auto refusal = [&] { return unexpected(engineFailure(HelperErrorCode::cloneRunning, refusalMessage)); };
    auto listed = VELMAR_TRY(listCloneProcesses(layout));
    if (listed.empty()) return {};
    if (!manifest || !manifest->payloadExecutableName) return refusal();

    const auto base = executablePrefixOf(layout);
    const std::string launcher =
        manifest->launchGatekeeperVersion == 1 ? legacyGatekeeperExecutableName : gatekeeperExecutableName;
    const std::string ownPrograms[] = {base + *manifest->payloadExecutableName, base + launcher};
    // An orphaned helper of the clone: the caller's, adopted by process 1, and neither the
    // clone's payload nor its launcher.
    auto isOrphanedHelper = [&](std::uint32_t uid, std::int32_t parent, std::string_view command) {
        // Judged by the command line alone, so a process listed for its executable path but with a
        // rewritten command line does not pass as a helper.
        if (uid != owner() || parent != 1 || !command.starts_with(base)) return false;
        // The added space keeps names apart: with a payload "App", ".../MacOS/App --x" is the
        // payload and ".../MacOS/AppHelper" is not.
        for (const auto& program : ownPrograms)
            if (command == program || command.starts_with(program + " ")) return false;
        return true;
    };
    // The whole list is judged before the first request, so a refusal here leaves every process
    // untouched.
    for (const auto& process : listed)
        if (!isOrphanedHelper(process.userIdentifier, process.parentProcessIdentifier, process.command))
            return refusal();

    std::vector<std::int32_t> identifiers;
    for (const auto& process : listed) identifiers.push_back(process.processIdentifier);
    std::sort(identifiers.begin(), identifiers.end());
    // A helper that refuses the request still shows in the listings below.
    for (auto pid : identifiers) {
        // The condition is tested again on the process's current entry, as the ID may have passed
        // to another process since the listing.
        requestTermination(pid, owner(), [&](const process::ProcessEntry& current) {
            return isOrphanedHelper(current.effectiveUid, current.parentPid, current.commandLine());
        });
    }
    for (int listing = 1; listing <= terminationListings; ++listing) {
        auto remaining = VELMAR_TRY(listCloneProcesses(layout));
        if (remaining.empty()) return {};
        if (listing < terminationListings) std::this_thread::sleep_for(listingInterval);
    }
    return refusal();
}

}  // namespace velmar::helper
