/*
 * Copies out the argument at the index launchTokenIndex finds, or returns none when it finds none.
 */
#include "gatekeeper/LaunchToken.h"

namespace velmar::gatekeeper {

std::optional<std::string> parseLaunchToken(const std::vector<std::string>& arguments) {
    auto index = launchTokenIndex(arguments, arguments.size());
    if (!index) return std::nullopt;
    return arguments[*index];
}

}  // namespace velmar::gatekeeper
