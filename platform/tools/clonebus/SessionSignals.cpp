#include "platform/tools/clonebus/SessionSignals.h"

#include <algorithm>

#include "platform/process/ProcessInfo.h"

namespace velmar::tools {

std::vector<process::Pidfd> takeSessionProcesses(pid_t keeper, const std::vector<pid_t>& session,
                                                 const std::vector<pid_t>& taken) {
    std::vector<process::Pidfd> held;
    for (pid_t pid : taken) {
        auto pidfd = process::Pidfd::open(pid);
        if (!pidfd) continue;
        // Its parent is the keeper or one of the session's: a process that took the pid over since
        // has a parent of its own. One of the session's that ended meanwhile left its children to
        // the keeper.
        auto current = process::readProcess(*pidfd, pid);
        if (!current || (current->parentPid != keeper && std::ranges::find(session, current->parentPid) == session.end()))
            continue;
        held.push_back(std::move(*pidfd));
    }
    return held;
}

void signalSessionProcesses(pid_t keeper, const std::vector<pid_t>& session, const std::vector<pid_t>& signalled,
                            int signal) {
    for (const auto& process : takeSessionProcesses(keeper, session, signalled)) process.sendSignal(signal);
}

}  // namespace velmar::tools
