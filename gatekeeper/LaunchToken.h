#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::gatekeeper {

inline constexpr char launchTokenOption[] = "--velmar-launch-token";

// The token after "--velmar-launch-token" (the next argument is taken as the value even
// when it looks like an option). None when the option is missing, given more than once,
// last without a value, or given an empty value.
std::optional<std::string> parseLaunchToken(const std::vector<std::string>& arguments);

// The same over a command line as main gets it, without copying it: the index of the token
// in `arguments`.
template <class Arguments>
std::optional<std::size_t> launchTokenIndex(const Arguments& arguments, std::size_t count) {
    std::optional<std::size_t> found;
    for (std::size_t index = 0; index < count;) {
        if (std::string_view(arguments[index]) != launchTokenOption) {
            ++index;
            continue;
        }
        if (index + 1 >= count || found) return std::nullopt;
        found = index + 1;
        index += 2;
    }
    if (!found || std::string_view(arguments[*found]).empty()) return std::nullopt;
    return found;
}

}  // namespace velmar::gatekeeper
