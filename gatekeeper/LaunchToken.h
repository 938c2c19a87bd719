#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmar::gatekeeper {

inline constexpr char launchTokenOption[] = "--velmar-launch-token";

// The token after "--velmar-launch-token" (the next argument is taken as the value even
// when it looks like an option). None when the option is missing, given more than once,
// last without a value, or given an empty value.
std::optional<std::string> parseLaunchToken(const std::vector<std::string>& arguments);

}  // namespace velmar::gatekeeper
