#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/fs/UniqueFd.h"
#include "platform/process/Pidfd.h"
#include "platform/system/SystemPaths.h"
#include "platform/tools/clonesession/SessionChannel.h"
#include "platform/tools/launchctl/CloneSessionLimits.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// Serves root's end of the session's channel with `handle` and waits for the start, our child
// `start` (`startEnd` its pidfd), both until `deadline` at the latest: nothing of the user's keeps
// root here longer. The channel is served until the start has asked for its opener (the last
// request a start makes), every holder of the other end has closed it, `sessionRequestLimit`
// requests have come or the deadline has passed, and is then closed; an answer the other end does
// not take at once is dropped. Gives the start's exit status (reaped), or none when it had not
// ended by the deadline: it is then left to the process that adopts it once this one has ended.
std::optional<int> serveSessionStart(fs::UniqueFd channel, pid_t start, const process::Pidfd& startEnd,
                                     std::chrono::steady_clock::time_point deadline,
                                     const std::function<Status(SessionRequest&)>& handle);

// Takes one of the places a user has for root's sides of sessions (`sessionServersPerUser`): a
// lock on one of the user's files in a folder of root's alone in the daemon's state below the
// system root ("/Library/Application Support/Velmar/CloneSessions", "<uid>.<n>"), held while the
// returned descriptor is open, and so let go with this process however it ends. Fails with
// EBUSY when every place is taken.
Expected<fs::UniqueFd> takeSessionServerPlace(const SystemPaths& paths, uid_t uid);

}  // namespace velmar::tools
