#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "helper/protocol/Capabilities.h"
#include "platform/plist/PropertyList.h"

// What the application requires of the installed daemon: a minimum build, read from its own
// Info.plist, and the capabilities the daemon must advertise.
namespace velmar::app {

inline constexpr char requiredHelperBuildKey[] = "VelmarRequiredHelperBuild";

// The minimum daemon build in an Info.plist: the key's text as a whole decimal number
// (optional sign); none when the key is missing, not text, or not such a number.
std::optional<std::int64_t> requiredHelperBuild(const plist::Dictionary& infoDictionary);
// The same for the running application's own bundle.
std::optional<std::int64_t> requiredHelperBuild();

// Every capability the application relies on, in declaration order: all but the
// restoration and the application-uninstall ones, which it can do without.
const std::vector<protocol::HelperCapability>& requiredHelperCapabilities();

}  // namespace velmar::app
