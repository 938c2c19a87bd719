/*
 * Converts the clone deletion messages to and from their JSON objects. Each toJson writes the keys
 * that the matching fromJson reads, and nested values such as the identity and the plan items go
 * through their own pair. The readers fill their structs by position, so their arguments follow
 * the order of the fields in the header, not the order of the keys.
 */
#include "helper/protocol/CloneDeletionMessages.h"

namespace velmar::protocol {

using namespace json;

Json CloneDeletionIdentity::toJson() const {
    // The qualification is needed: inside this member an unqualified toJson would find the member
    // itself, not the json function.
    return {{"cloneID", json::toJson(cloneID)},
            {"shortID", shortID},
            {"bundleIdentifier", bundleIdentifier},
            {"displayName", displayName}};
}

CloneDeletionIdentity CloneDeletionIdentity::fromJson(const Json& value) {
    return {readUuid(value, "cloneID"), readString(value, "shortID"), readString(value, "bundleIdentifier"),
            readString(value, "displayName")};
}

Json CloneDeletionPlanItem::toJson() const {
    Json object = {{"id", id}, {"kind", enumJson(kind)}, {"path", path}, {"sizeState", enumJson(sizeState)}};
    // Added after the fixed keys because the count may be empty; sizeState is written either way.
    setOptional(object, "byteCount", byteCount);
    return object;
}

CloneDeletionPlanItem CloneDeletionPlanItem::fromJson(const Json& value) {
    // byteCount comes before sizeState here because the struct declares them so, although toJson
    // writes them the other way round.
    return {readString(value, "id"), readEnum<CloneDeletionItemKind>(value, "kind"), readString(value, "path"),
            readOptionalInteger<std::uint64_t>(value, "byteCount"),
            readEnum<CloneDeletionItemSizeState>(value, "sizeState")};
}

Json InspectCloneDeletionResponse::toJson() const {
    return {{"planID", json::toJson(planID)},
            {"clone", clone.toJson()},
            {"isCloneRunning", isCloneRunning},
            {"items", jsonArray(items, messageJson<CloneDeletionPlanItem>)},
            {"expiresAt", json::toJson(expiresAt)}};
}

// Reads the plan as one value: clone and each item are decoded by their own fromJson, and the
// items are not checked against the clone.
InspectCloneDeletionResponse InspectCloneDeletionResponse::fromJson(const Json& value) {
    return {readUuid(value, "planID"), readMessage<CloneDeletionIdentity>(value, "clone"),
            readBool(value, "isCloneRunning"), readArray(value, "items", asMessage<CloneDeletionPlanItem>),
            readTimestamp(value, "expiresAt")};
}

Json DeleteCloneRequest::toJson() const {
    return {{"cloneID", json::toJson(cloneID)},
            {"shortID", shortID},
            {"bundleIdentifier", bundleIdentifier},
            {"mode", enumJson(mode)}};
}

DeleteCloneRequest DeleteCloneRequest::fromJson(const Json& value) {
    return {readUuid(value, "cloneID"), readString(value, "shortID"), readString(value, "bundleIdentifier"),
            readEnum<CloneDeletionMode>(value, "mode")};
}

Json DeleteCloneResponse::toJson() const {
    return {{"removedApplication", removedApplication}, {"removedDataPaths", jsonArray(removedDataPaths, stringJson)}};
}

DeleteCloneResponse DeleteCloneResponse::fromJson(const Json& value) {
    return {readBool(value, "removedApplication"), readArray(value, "removedDataPaths", asString)};
}

}  // namespace velmar::protocol
