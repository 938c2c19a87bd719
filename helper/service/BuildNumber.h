#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "helper/protocol/BuildNumbers.h"
#include "platform/values/Bytes.h"

namespace velmar::helper {

using protocol::parseBuildNumber;

// The build number of an Info.plist: its "CFBundleVersion", when that is a string that
// parses as a build number.
std::optional<std::int64_t> buildNumberOfInfoPlist(const Bytes& infoPlist);

// The daemon's own Info.plist, embedded in its executable (empty in programs without one).
const Bytes& embeddedInfoPlist();

// The build number of the embedded Info.plist.
std::optional<std::int64_t> currentBuildNumber();

}  // namespace velmar::helper
