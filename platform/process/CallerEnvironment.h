#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/Pidfd.h"

namespace velmar::process {

// What a start for a caller takes of the environment of the caller's process: its graphical
// session and language, checked for the user, for the programs of root's on the way; and the
// whole, packed, for the user's program alone (see `callerEnvironmentVariable`).
struct CallerEnvironment {
    // Its session variables fit for the user (`sessionVariablesFor`).
    std::vector<std::string> session;
    // The whole, packed (`packEnvironment`); none where it is larger than can be handed on
    // (`largestPackedEnvironment`): it is not handed on, and the program gets the user's login
    // environment with the session above.
    std::optional<std::string> packed;

    // Of an environment at hand ("NAME=value" each).
    static CallerEnvironment of(uid_t uid, const std::vector<std::string>& environment);
};

// Reads it from the process of `pidfd` (the caller's own, which connected; never what a later
// process under its pid holds) for the user `uid`, within bounds whatever the process holds:
// the whole is kept while it can still be handed on, and of a larger one only the first entry
// of each session variable's name, of at most the length such a value may have. Nothing where
// the process has ended or cannot be read.
CallerEnvironment readCallerEnvironment(uid_t uid, const Pidfd& pidfd);

// How an engine gets the caller's environment: read only where it is used (a launch), once
// for that call.
using CallerEnvironmentReading = std::function<CallerEnvironment()>;

}  // namespace velmar::process
