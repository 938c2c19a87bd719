/*
 * Builds the environment a start takes from its caller in two forms, the checked session variables
 * and the packed whole, from a list at hand or from a live process. The live reading fills both in
 * one pass over the entries.
 */
#include "platform/process/CallerEnvironment.h"

#include <set>

#include "platform/process/ProcessInfo.h"
#include "platform/process/SessionEnvironment.h"

namespace velmar::process {

namespace {

// No session variable's value that is fit for a user is longer (see sessionVariablesFor).
constexpr std::size_t largestSessionValue = 4096;

}  // namespace

CallerEnvironment CallerEnvironment::of(uid_t uid, const std::vector<std::string>& environment) {
    return {sessionVariablesFor(uid, environment), packEnvironment(environment)};
}

CallerEnvironment readCallerEnvironment(uid_t uid, const Pidfd& pidfd) {
    std::vector<std::string> session;
    std::set<std::string, std::less<>> sessionNames;
    std::string packed;
    bool fits = true;
    auto whole = visitEnvironmentOfPidfd(pidfd, largestPackedEnvironment, [&](std::string_view entry) {
        // An overlong first value still claims its name, so a later duplicate is not taken in its
        // place.
        const auto name = entry.substr(0, entry.find('='));
        // The first of a name counts, as sessionVariablesFor takes it.
        if (name.size() < entry.size() && isSessionVariableName(name) && sessionNames.emplace(name).second &&
            entry.size() - name.size() - 1 <= largestSessionValue)
            session.emplace_back(entry);
        if (fits && !addToPackedEnvironment(packed, entry)) {
            fits = false;
            std::string().swap(packed);
        }
    });
    if (!whole) return {};
    CallerEnvironment environment{sessionVariablesFor(uid, session), std::nullopt};
    // An entry skipped for its length never reached the visitor, so `fits` alone would not show
    // that the packed text lacks it.
    if (*whole && fits) environment.packed = std::move(packed);
    return environment;
}

}  // namespace velmar::process
