#include <unistd.h>

#include <set>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/shared/FileUtilities.h"
#include "helper/shared/ProcessTermination.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;

EngineResult<std::vector<ApplicationUninstallProcessSnapshot>> listUserProcesses(std::uint32_t userID) {
    auto listed = process::listProcesses();
    if (!listed) return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法枚举当前用户进程。"));
    std::vector<ApplicationUninstallProcessSnapshot> snapshots;
    for (const auto& entry : *listed) {
        if (entry.pid <= 0 || entry.effectiveUid != userID || !entry.executable) continue;
        snapshots.push_back({entry.pid, userID, entry.executable->string()});
    }
    return snapshots;
}

std::vector<ApplicationUninstallProcessSnapshot> processesInsideApplication(
    const fsys::path& application, std::uint32_t userID, const std::vector<ApplicationUninstallProcessSnapshot>& snapshots) {
    const auto prefix = resolvedStandardPath(application).string() + "/";
    std::vector<ApplicationUninstallProcessSnapshot> matches;
    for (const auto& snapshot : snapshots)
        if (snapshot.userID == userID && resolvedStandardPath(snapshot.executablePath).string().starts_with(prefix))
            matches.push_back(snapshot);
    return matches;
}

EngineResult<bool> isApplicationRunningDefault(const fsys::path& application, std::uint32_t userID) {
    auto snapshots = listUserProcesses(userID);
    if (!snapshots) return unexpected(std::move(snapshots).error());
    return !processesInsideApplication(application, userID, *snapshots).empty();
}

EngineResult<bool> terminateApplicationGracefully(const fsys::path& application, std::uint32_t userID,
                                                  double timeoutSeconds, const std::function<double()>& monotonicNow) {
    auto matching = [&]() -> EngineResult<std::vector<ApplicationUninstallProcessSnapshot>> {
        auto snapshots = listUserProcesses(userID);
        if (!snapshots) return unexpected(std::move(snapshots).error());
        return processesInsideApplication(application, userID, *snapshots);
    };
    auto matches = matching();
    if (!matches) return unexpected(std::move(matches).error());
    if (matches->empty()) return true;

    const auto prefix = resolvedStandardPath(application).string() + "/";
    std::set<std::int32_t> identifiers;
    for (const auto& match : *matches) identifiers.insert(match.processIdentifier);
    for (auto pid : identifiers) {
        // Signalled through a pidfd, and only while the pid still names a process of the user
        // inside the bundle: a recycled pid is never signalled.
        auto sent = requestTermination(pid, [&](const process::ProcessEntry& entry) {
            return entry.effectiveUid == userID && entry.executable &&
                   resolvedStandardPath(*entry.executable).string().starts_with(prefix);
        });
        if (sent == TerminationRequest::refused) return false;
    }

    const double start = monotonicNow();
    const double deadline = timeoutSeconds > 0 ? start + timeoutSeconds : start;
    while (monotonicNow() < deadline) {
        ::usleep(100'000);
        auto left = matching();
        if (!left) return unexpected(std::move(left).error());
        if (left->empty()) return true;
    }
    auto left = matching();
    if (!left) return unexpected(std::move(left).error());
    return left->empty();
}

}  // namespace velmar::helper
