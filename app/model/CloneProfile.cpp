/*
 * Converts the three records of daemon operations in flight to JSON objects and back. Each
 * `toJson` writes the same keys that its `fromJson` reads, so a key changed on one side alone
 * breaks the round trip. Icon modes and badges go through the small helpers at the top, which keep
 * required and optional fields apart.
 */
#include "app/model/CloneProfile.h"

namespace velmar::app {

namespace {

// Goes through `requireMember`, so an icon mode is a required field, unlike the badges and asset
// names, which are read as optional.
CloneIconMode readIconMode(const json::Json& object, std::string_view key) {
    return rawValueFromJson<CloneIconMode>(json::requireMember(object, key), key);
}

std::optional<CloneBadge> readOptionalBadge(const json::Json& object, std::string_view key) {
    return json::readOptional(object, key, protocol::asMessage<CloneBadge>);
}

void setOptionalBadge(json::Json& object, std::string_view key, const std::optional<CloneBadge>& badge) {
    json::setOptional(object, key, badge, protocol::messageJson<CloneBadge>);
}

}  // namespace

json::Json PendingCloneEdit::toJson() const {
    json::Json object = {{"operationID", json::toJson(operationID)},
                         {"originalName", originalName},
                         {"targetName", targetName},
                         {"originalIconMode", rawValueJson(originalIconMode)},
                         {"targetIconMode", rawValueJson(targetIconMode)}};
    json::setOptional(object, "pendingCustomIconAssetName", pendingCustomIconAssetName);
    setOptionalBadge(object, "originalBadge", originalBadge);
    setOptionalBadge(object, "targetBadge", targetBadge);
    json::setOptional(object, "originalCustomIconAssetName", originalCustomIconAssetName);
    return object;
}

PendingCloneEdit PendingCloneEdit::fromJson(const json::Json& value) {
    // The values fill the members by position, in the order of their declaration. Several
    // neighbours share a type, such as `originalName` and `targetName` or the two badges, so
    // swapping them would still compile and silently exchange the old and new state.
    return {json::readUuid(value, "operationID"),
            json::readString(value, "originalName"),
            json::readString(value, "targetName"),
            readIconMode(value, "originalIconMode"),
            readIconMode(value, "targetIconMode"),
            json::readOptionalString(value, "pendingCustomIconAssetName"),
            readOptionalBadge(value, "originalBadge"),
            readOptionalBadge(value, "targetBadge"),
            json::readOptionalString(value, "originalCustomIconAssetName")};
}

json::Json PendingCloneContentUpgrade::toJson() const {
    return {{"operationID", json::toJson(operationID)},
            {"originalVersion", originalVersion},
            {"targetVersion", targetVersion}};
}

PendingCloneContentUpgrade PendingCloneContentUpgrade::fromJson(const json::Json& value) {
    // Also positional: both versions are strings, so the original must stay before the target.
    return {json::readUuid(value, "operationID"), json::readString(value, "originalVersion"),
            json::readString(value, "targetVersion")};
}

json::Json PendingCloneRestoration::toJson() const { return {{"operationID", json::toJson(operationID)}}; }

PendingCloneRestoration PendingCloneRestoration::fromJson(const json::Json& value) {
    return {json::readUuid(value, "operationID")};
}

}  // namespace velmar::app
