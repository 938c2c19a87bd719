#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/values/Bytes.h"

namespace velmar::helper {

// A whole decimal number that fits 64 bits, with at most one leading "+" or "-"; anything
// else (empty, other characters, overflow) gives no number.
std::optional<std::int64_t> parseBuildNumber(std::string_view bundleVersion);

// The build number of an Info.plist: its "CFBundleVersion", when that is a string that
// parses as above.
std::optional<std::int64_t> buildNumberOfInfoPlist(const Bytes& infoPlist);

// The daemon's own Info.plist, embedded in its executable (empty in programs without one).
const Bytes& embeddedInfoPlist();

// The build number of the embedded Info.plist.
std::optional<std::int64_t> currentBuildNumber();

}  // namespace velmar::helper
