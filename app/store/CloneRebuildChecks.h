#pragma once

#include <string>

#include "app/model/CloneProfile.h"
#include "helper/protocol/CloneManifest.h"
#include "platform/values/Uuid.h"

// Checks of the daemon's answers to restorations and content upgrades, which rebuild a
// clone in place.
namespace velmar::app {

// The launcher version a rebuilt clone must carry.
inline constexpr std::int64_t currentLaunchGatekeeperVersion = 9;

// Equal once both are made absolute-normal: "." and ".." components and a trailing slash
// do not count.
bool sameStandardizedPath(const std::string& a, const std::string& b);

// The answer names this operation, the clone's identity and place, and the current launcher.
template <class Response>
bool rebuildAnswerMatches(const Response& answer, const Uuid& operationID, const CloneProfile& clone) {
    return answer.operationID == operationID && answer.cloneID == clone.id && answer.shortID == clone.shortID &&
           answer.bundleIdentifier == clone.bundleIdentifier && clone.applicationPath &&
           sameStandardizedPath(answer.applicationPath, *clone.applicationPath) &&
           answer.launchGatekeeperVersion == currentLaunchGatekeeperVersion;
}

// The inventory's record of the clone, matched by id, short identifier and bundle identifier.
const protocol::HelperCloneManifest* manifestOfClone(const protocol::InventoryResponse& inventory,
                                                     const CloneProfile& clone);

bool listsIncompleteOperation(const protocol::InventoryResponse& inventory, const Uuid& operationID);

}  // namespace velmar::app
