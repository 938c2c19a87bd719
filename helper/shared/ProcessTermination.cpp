#include "helper/shared/ProcessTermination.h"

#include <signal.h>

#include <cerrno>

#include "platform/process/Pidfd.h"

namespace velmar::helper {

TerminationRequest requestTermination(std::int32_t processIdentifier, uid_t user,
                                      const std::function<bool(const process::ProcessEntry&)>& stillQualifies) {
    // The pidfd is taken before the process is checked again, so the signal reaches the
    // process that passed the check and never one that took over its pid.
    auto pidfd = process::Pidfd::open(processIdentifier);
    if (!pidfd) return errno == ESRCH ? TerminationRequest::notNeeded : TerminationRequest::refused;
    auto current = process::readProcess(*pidfd, processIdentifier, {.dataFolders = true});
    if (!current) return pidfd->hasExited() ? TerminationRequest::notNeeded : TerminationRequest::refused;
    if (!stillQualifies(*current)) return TerminationRequest::notNeeded;
    if (!current->runsWhollyAs(user)) return TerminationRequest::refused;
    if (pidfd->sendSignal(SIGTERM)) return TerminationRequest::sent;
    return errno == ESRCH ? TerminationRequest::notNeeded : TerminationRequest::refused;
}

}  // namespace velmar::helper
