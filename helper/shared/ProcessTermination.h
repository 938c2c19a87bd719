#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "platform/process/ProcessInfo.h"

namespace velmar::helper {

// What a request to quit came to.
enum class TerminationRequest {
    sent,
    // The process had ended already, or its pid now names a process that does not qualify:
    // the one that was listed is gone, which is what the request was for.
    notNeeded,
    // The process runs on and the signal could not be sent.
    refused,
};

// Sends SIGTERM through a pidfd to the process the identifier names once a fresh look still
// shows a process that qualifies, so a pid taken over by another process is never signalled;
// and only where its real, effective and saved user ids are all `user`'s: one that runs with the
// user's rights for someone else (root's real or saved id) is the user's to signal no more than
// the kernel would let the user, and is refused.
TerminationRequest requestTermination(std::int32_t processIdentifier, uid_t user,
                                      const std::function<bool(const process::ProcessEntry&)>& stillQualifies);

}  // namespace velmar::helper
