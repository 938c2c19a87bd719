#pragma once

#include <array>
#include <string_view>

#include "helper/protocol/WireJson.h"

namespace velmar::app {

// Why the daemon cannot be reached: absent, damaged or unreachable.
enum class HelperConnectionError {
    notInstalled,            // the daemon's executable is absent
    incompleteInstallation,  // an installed component is missing or unreadable
    gatekeeperMissing,       // the launcher executable is missing
    resourceBundleMissing,   // the launcher's resource bundle is incomplete
    invalidOwner,            // an installed component is not owned by root
    invalidSignature,        // a code signature does not meet its requirement
    connectionInterrupted,   // the connection broke during a request
    connectionInvalidated,   // the connection is unusable
};

}  // namespace velmar::app

template <>
struct velmar::protocol::WireNames<velmar::app::HelperConnectionError> {
    static constexpr std::array<std::string_view, 8> names{
        "notInstalled",     "incompleteInstallation", "gatekeeperMissing",     "resourceBundleMissing",
        "invalidOwner",     "invalidSignature",       "connectionInterrupted", "connectionInvalidated",
    };
};
