#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// Whether a name is a clone folder's ("c" and its short identifier).
bool isCloneFolderName(std::string_view name);

// "asuser UID --clone-session /proc/self/fd/N/CLONE COMMAND …": starts a clone's session for the
// user, whose home is the folder N this program inherited and whose clone folder lies at CLONE
// below it ("Library/Application Support/Velmar/Clones/c<id>"). As root,
// it makes the session a mount namespace of its own and runs the command (our `open`) in it as
// the user, as `runAsUser` would, holding the other end of the command's session channel. It
// serves what the start asks there (serveSessionStart): the clone's own entries of the home bound
// over the user's, and the session's one opener started outside the namespace as the user (a
// second request for it is refused); then it ends with the command's status, all within
// `sessionServingLimit`: a command still running then is left to go on, and the status is
// `startUnsettledStatus`. A user has at most `sessionServersPerUser` of these at once; a further
// one ends at once with `sessionServersBusyStatus`. Returns only on failure.
Error startCloneSession(uid_t uid, const std::string& clone, const std::vector<std::string>& command);

}  // namespace velmar::tools
