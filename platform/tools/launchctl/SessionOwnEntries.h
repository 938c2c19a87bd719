#pragma once

#include <string>
#include <vector>

#include "platform/tools/clonesession/OwnEntryMounts.h"
#include "platform/tools/launchctl/UserSession.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// Root's side of a session's own entries of the home, which the clone's start asks once
// (SessionChannel, `words` its OwnEntriesRequest), in the session's mount namespace: the
// folders both the user's home and the clone's store hold bound over the user's (`binds`), where
// the user's entry is a link over the folder it leads to, found as the user finds it and within a
// deadline; then the session's map and the loader's list (OwnEntriesPointingMounts), which make
// every program of the session point the clone's own names at its store. The home is the folder
// `homeFd` holds, the clone's folder `clone` below it.
Status setUpOwnEntries(const std::vector<std::string>& words, int homeFd, const std::string& clone,
                       const UserAccount& user, SessionBinds& binds);

}  // namespace velmar::tools
