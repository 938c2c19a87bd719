#pragma once

#include <optional>
#include <string_view>

#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/EngineResult.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/ClonePathLayout.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Uuid.h"

// The installed clone an operation rebuilds the bundle of: its identity checked, the clone
// claimed against every other operation, its manifest read against its bundle, and its
// folders held open from then on, so that the operation never goes through a path the user
// can redirect.
namespace velmar::helper {

class CloneEngine;

struct InstalledClone {
    // Fills this from the request's identity; nothing is changed on disk.
    EngineResult<void> open(const CloneEngine& engine, const Uuid& cloneID, std::string_view shortID,
                            std::string_view bundleIdentifier);

    protocol::CloneIdentity identity;
    protocol::ClonePathLayout layout;
    protocol::HelperCloneManifest manifest;
    std::optional<CloneOperationClaims::Claim> claim;
    fs::UniqueFd clonesFd;
    fs::UniqueFd cloneFd;
    fs::UniqueFd applicationFd;  // the bundle in place when the operation began
    fs::FileIdentity applicationIdentity;
};

// A response that names the clone: its identity and application path filled in.
template <class Response>
Response cloneResponse(const protocol::CloneIdentity& identity, const protocol::ClonePathLayout& layout) {
    Response response;
    response.cloneID = identity.id;
    response.shortID = identity.shortID;
    response.bundleIdentifier = identity.bundleIdentifier();
    response.applicationPath = layout.cloneApplication().string();
    return response;
}

}  // namespace velmar::helper
