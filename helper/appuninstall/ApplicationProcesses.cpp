#include <unistd.h>

#include <algorithm>
#include <set>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/shared/FileUtilities.h"
#include "helper/shared/ProcessTermination.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/process/ApplicationProcesses.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;

namespace {

// The bundles made from desktop entries beside the application, when it is one of them: what
// tells its processes from those of the programs around it.
desktop::GeneratedApplicationSet applicationsBeside(const fsys::path& bundle) {
    if (!desktop::readGeneratedApplication(bundle)) return {};
    return desktop::GeneratedApplicationSet::readFolder(bundle.parent_path());
}

std::vector<process::ProcessEntry> processesClaimedAs(process::ProcessClaim claim, const fsys::path& bundle,
                                                      std::uint32_t userID, const std::vector<process::ProcessEntry>& processes,
                                                      const desktop::GeneratedApplicationSet& generated) {
    std::vector<process::ProcessEntry> matches;
    for (const auto& entry : processes)
        if (entry.effectiveUid == userID && generated.claim(entry, bundle, processes) == claim) matches.push_back(entry);
    return matches;
}

}  // namespace

EngineResult<std::vector<process::ProcessEntry>> listUserProcesses(std::uint32_t userID) {
    auto listed = process::listProcesses({.dataFolders = true});
    if (!listed) return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法枚举当前用户进程。"));
    std::vector<process::ProcessEntry> processes;
    for (auto& entry : *listed)
        if (entry.pid > 0 && entry.effectiveUid == userID && entry.executable) processes.push_back(std::move(entry));
    return processes;
}

std::vector<process::ProcessEntry> processesOfApplication(const fsys::path& application, std::uint32_t userID,
                                                          const std::vector<process::ProcessEntry>& processes) {
    const auto bundle = resolvedStandardPath(application);
    return processesClaimedAs(process::ProcessClaim::claimed, bundle, userID, processes, applicationsBeside(bundle));
}

EngineResult<bool> isApplicationRunningDefault(const fsys::path& application, std::uint32_t userID) {
    auto processes = listUserProcesses(userID);
    if (!processes) return unexpected(std::move(processes).error());
    return !processesOfApplication(application, userID, *processes).empty();
}

EngineResult<bool> isApplicationPossiblyRunningDefault(const fsys::path& application, std::uint32_t userID) {
    const auto bundle = resolvedStandardPath(application);
    const auto generated = applicationsBeside(bundle);
    if (!generated.find(bundle)) return false;
    auto processes = listUserProcesses(userID);
    if (!processes) return unexpected(std::move(processes).error());
    return !processesClaimedAs(process::ProcessClaim::undetermined, bundle, userID, *processes, generated).empty();
}

EngineResult<bool> terminateApplicationGracefully(const fsys::path& application, std::uint32_t userID,
                                                  double timeoutSeconds, const std::function<double()>& monotonicNow) {
    const auto bundle = resolvedStandardPath(application);
    // Read once: the bundles beside it do not change while it quits.
    const auto generated = applicationsBeside(bundle);
    // The listing the claims were made in: it tells each process's parent.
    std::vector<process::ProcessEntry> listing;
    auto matching = [&]() -> EngineResult<std::vector<process::ProcessEntry>> {
        auto processes = listUserProcesses(userID);
        if (!processes) return unexpected(std::move(processes).error());
        listing = std::move(*processes);
        return processesClaimedAs(process::ProcessClaim::claimed, bundle, userID, listing, generated);
    };
    auto matches = matching();
    if (!matches) return unexpected(std::move(matches).error());
    if (matches->empty()) return true;

    // What a launcher script started before the script: the script still stands while its
    // program is told by it.
    std::set<std::int32_t> matched;
    for (const auto& match : *matches) matched.insert(match.pid);
    std::stable_partition(matches->begin(), matches->end(), [&](const process::ProcessEntry& entry) {
        return std::ranges::none_of(*matches, [&](const process::ProcessEntry& child) {
            return child.parentPid == entry.pid && matched.contains(child.pid);
        });
    });
    // Each one quit is waited for until it has ended, whatever claims its parent's end leaves.
    std::vector<process::Pidfd> quitting;
    for (const auto& match : *matches) {
        auto pidfd = process::Pidfd::open(match.pid);
        // Signalled through a pidfd, and only while the pid still names a process of the user
        // that is the application's: a recycled pid is never signalled.
        auto sent = requestTermination(match.pid, userID, [&](const process::ProcessEntry& entry) {
            return entry.effectiveUid == userID && generated.claim(entry, bundle, listing) == process::ProcessClaim::claimed;
        });
        if (sent == TerminationRequest::refused) return false;
        if (sent == TerminationRequest::sent && pidfd) quitting.push_back(std::move(*pidfd));
    }

    auto allGone = [&]() -> EngineResult<bool> {
        if (std::ranges::any_of(quitting, [](const process::Pidfd& pidfd) { return !pidfd.hasExited(); })) return false;
        auto left = matching();
        if (!left) return unexpected(std::move(left).error());
        return left->empty();
    };
    const double start = monotonicNow();
    const double deadline = timeoutSeconds > 0 ? start + timeoutSeconds : start;
    while (monotonicNow() < deadline) {
        ::usleep(100'000);
        auto gone = allGone();
        if (!gone || *gone) return gone;
    }
    return allGone();
}

}  // namespace velmar::helper
