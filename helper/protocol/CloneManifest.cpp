/*
 * Converts the clone manifest and the inventory messages to and from JSON. A manifest has the same
 * form wherever it is used, since the inventory response writes and reads its clones through the
 * manifest's own conversions. Ordering and uniqueness of the lists are not established here: the
 * elements pass through in the order they are given.
 */
#include "helper/protocol/CloneManifest.h"

namespace velmar::protocol {

using namespace json;

Json HelperCloneManifest::toJson() const {
    Json object = {
        {"cloneID", json::toJson(cloneID)},
        {"shortID", shortID},
        {"sourceBundleIdentifier", sourceBundleIdentifier},
        {"cloneBundleIdentifier", cloneBundleIdentifier},
        {"displayName", displayName},
        {"applicationPath", applicationPath},
        {"createdAt", json::toJson(createdAt)},
    };
    // The eight fields from here on may be empty, so each is added separately from the seven that
    // are always written.
    setOptional(object, "lastEditOperationID", lastEditOperationID);
    setOptional(object, "payloadExecutableName", payloadExecutableName);
    setOptional(object, "launchGatekeeperVersion", launchGatekeeperVersion);
    setOptional(object, "sourceVersion", sourceVersion);
    setOptional(object, "lastContentUpgradeOperationID", lastContentUpgradeOperationID);
    setOptional(object, "lastRestorationOperationID", lastRestorationOperationID);
    setOptional(object, "signingProfileIdentifier", signingProfileIdentifier);
    setOptional(object, "signingProfileVersion", signingProfileVersion);
    return object;
}

// The values initialise the struct by position, so a field added to the header needs its reader at
// the same place. Neighbours of the same type, such as the two bundle identifiers, could be
// swapped without an error from the compiler. The first seven use the required readers, the last
// eight the optional ones, matching toJson.
HelperCloneManifest HelperCloneManifest::fromJson(const Json& value) {
    return {
        readUuid(value, "cloneID"),
        readString(value, "shortID"),
        readString(value, "sourceBundleIdentifier"),
        readString(value, "cloneBundleIdentifier"),
        readString(value, "displayName"),
        readString(value, "applicationPath"),
        readTimestamp(value, "createdAt"),
        readOptionalUuid(value, "lastEditOperationID"),
        readOptionalString(value, "payloadExecutableName"),
        readOptionalInteger<std::int64_t>(value, "launchGatekeeperVersion"),
        readOptionalString(value, "sourceVersion"),
        readOptionalUuid(value, "lastContentUpgradeOperationID"),
        readOptionalUuid(value, "lastRestorationOperationID"),
        readOptionalString(value, "signingProfileIdentifier"),
        readOptionalInteger<std::int64_t>(value, "signingProfileVersion"),
    };
}

Json InventoryRequest::toJson() const { return {{"knownCloneIDs", jsonArray(knownCloneIDs, uuidJson)}}; }

InventoryRequest InventoryRequest::fromJson(const Json& value) {
    // Reads with a bound of 4096 identifiers, unlike the lists of the response, which are read
    // without one.
    return {readArrayOfAtMost(value, "knownCloneIDs", maximumKnownCloneIDCount, asUuid)};
}

Json InventoryResponse::toJson() const {
    return {{"clones", jsonArray(clones, messageJson<HelperCloneManifest>)},
            {"incompleteOperationIDs", jsonArray(incompleteOperationIDs, uuidJson)}};
}

InventoryResponse InventoryResponse::fromJson(const Json& value) {
    return {readArray(value, "clones", asMessage<HelperCloneManifest>),
            readArray(value, "incompleteOperationIDs", asUuid)};
}

}  // namespace velmar::protocol
