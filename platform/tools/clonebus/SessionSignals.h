#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/process/Pidfd.h"

namespace velmar::tools {

// Takes each of `taken`, of the processes (`session`) listed a moment ago as below `keeper` (its
// children and, as their reaper, theirs), only while it still is one of them: each is taken by a
// pidfd and looked at again, so a pid that ended and went to another process of the user's
// meanwhile is never taken. A signal sent through what is taken reaches that process or none.
std::vector<process::Pidfd> takeSessionProcesses(pid_t keeper, const std::vector<pid_t>& session,
                                                 const std::vector<pid_t>& taken);

// Signals each of `signalled` taken so.
void signalSessionProcesses(pid_t keeper, const std::vector<pid_t>& session, const std::vector<pid_t>& signalled,
                            int signal);

}  // namespace velmar::tools
