#include "helper/service/AdministratorConfirmation.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

namespace {

constexpr auto patience = std::chrono::minutes(2);

// The start time of the process (the 22nd field of its stat line, in clock ticks since boot),
// read while its pidfd shows it still runs, so that it is of the process that connected.
std::optional<std::string> startTimeOf(const ipc::PeerCredentials& peer) {
    if (!peer.pidfd || peer.pid <= 0) return std::nullopt;
    std::ifstream stat("/proc/" + std::to_string(peer.pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || peer.pidfd->hasExited()) return std::nullopt;
    const auto commandEnd = line.rfind(')');
    if (commandEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(commandEnd + 1));
    std::string field;
    // The fields after the command start at the third.
    for (int number = 3; number <= 22; ++number)
        if (!(fields >> field)) return std::nullopt;
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return field;
}

}  // namespace

AdministratorConfirmation confirmAdministratorThroughPolkit(std::shared_ptr<const CommandRunning> runner,
                                                            const ipc::PeerCredentials& peer, gid_t groupID) {
    if (!runner || !isAdministratorAccount(peer.uid, groupID)) return [] { return false; };
    const auto startTime = startTimeOf(peer);
    if (!startTime) return [] { return false; };
    const std::string subject = std::to_string(peer.pid) + "," + *startTime + "," + std::to_string(peer.uid);
    struct Kept {
        std::mutex lock;
        bool confirmed = false;
    };
    return [runner = std::move(runner), subject, kept = std::make_shared<Kept>()] {
        std::lock_guard hold(kept->lock);
        if (kept->confirmed) return true;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        auto asked = runner->run(tool::pkcheck,
                                 {"--action-id", administerActionID, "--process", subject, "--allow-user-interaction"},
                                 [deadline] { return std::chrono::steady_clock::now() > deadline; });
        kept->confirmed = asked && asked->terminationStatus == 0;
        return kept->confirmed;
    };
}

}  // namespace velmar::helper
