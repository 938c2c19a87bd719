#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "helper/protocol/WireJson.h"

namespace velmar::protocol {

// Protocol versions the daemon accepts; 4 is the newest.
const std::set<std::int64_t>& supportedProtocolVersions();
inline constexpr std::int64_t newestProtocolVersion = 4;
bool isSupportedProtocolVersion(std::int64_t version);

// The operations of the wire protocol, in the order a status reply lists them.
enum class HelperOperation {
    status,
    preflightClone,
    createClone,
    restoreClone,
    editClone,
    upgradeCloneContent,
    upgradeCloneLaunchProtection,
    launchClone,
    terminateClone,
    inspectCloneDeletion,
    executeCloneDeletion,
    deleteClone,
    inventory,
    cancelOperation,
    uninstallHelper,
    inspectApplicationUninstall,
    inspectUserSelectedApplicationUninstall,
    terminateApplicationForUninstall,
    executeApplicationUninstall,
};

template <>
struct WireNames<HelperOperation> {
    static constexpr std::array<std::string_view, 19> names{
        "status",
        "preflightClone",
        "createClone",
        "restoreClone",
        "editClone",
        "upgradeCloneContent",
        "upgradeCloneLaunchProtection",
        "launchClone",
        "terminateClone",
        "inspectCloneDeletion",
        "executeCloneDeletion",
        "deleteClone",
        "inventory",
        "cancelOperation",
        "uninstallHelper",
        "inspectApplicationUninstall",
        "inspectUserSelectedApplicationUninstall",
        "terminateApplicationForUninstall",
        "executeApplicationUninstall",
    };
};

// Lowest protocol version at which the operation is accepted.
std::int64_t minimumProtocolVersion(HelperOperation operation);

// The operations accepted at a protocol version, in declaration order.
std::vector<HelperOperation> operationsAcceptedAt(std::int64_t protocolVersion);

}  // namespace velmar::protocol
