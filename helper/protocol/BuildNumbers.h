#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmar::protocol {

// A build number as Info.plist files hold it: a whole decimal number that fits 64 bits, with
// at most one leading "+" or "-"; anything else (empty, other characters, overflow) gives no
// number. The daemon reads its own build this way and the application its minimum build.
std::optional<std::int64_t> parseBuildNumber(std::string_view text);

}  // namespace velmar::protocol
