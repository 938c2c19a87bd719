#pragma once

#include <sys/types.h>

#include <vector>

namespace velmar::tools {

// Signals each of `signalled`, of the processes (`session`) listed a moment ago as below
// `keeper` (its children and, as their reaper, theirs), only while it still is one of them:
// each is taken by a pidfd and looked at again, so a pid that ended and went to another process
// of the user's meanwhile is never signalled.
void signalSessionProcesses(pid_t keeper, const std::vector<pid_t>& session, const std::vector<pid_t>& signalled,
                            int signal);

}  // namespace velmar::tools
