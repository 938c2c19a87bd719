#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "helper/protocol/Capabilities.h"
#include "helper/protocol/StatusMessages.h"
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

// Why a daemon's status reply falls short of what the application requires.
enum class HelperStatusShortfall {
    protocolVersion,  // it speaks no protocol version the application speaks
    notReady,         // its service is not ready
    build,            // its build is older than required (or none is required) or it lacks a capability
};

// What falls short in `status`, checked in that order; none when the daemon is acceptable. A
// missing or non-positive `requiredBuild` refuses every daemon.
std::optional<HelperStatusShortfall> helperStatusShortfall(const protocol::HelperStatusResponse& status,
                                                           std::optional<std::int64_t> requiredBuild);

// Which kinds of application uninstalling the daemon behind `status` offers.
struct HelperUninstallAvailability {
    bool application = false;   // planning and executing the uninstall of an installed application
    bool userSelected = false;  // the same for an application the user picked by hand
};
HelperUninstallAvailability helperUninstallAvailability(const protocol::HelperStatusResponse& status);

}  // namespace velmar::app
