/*
 * Turns clone and website clone records into JSON and back, and settles which icon mode a clone
 * record stands for. Writing goes through the record's writeMembers, while reading names the
 * members here by hand, so a new field has to be added in both places. Badges and pending
 * operations are decoded as messages of their own types.
 */
#include "app/model/PersistedCloneRecords.h"

#include "helper/protocol/WireJson.h"

namespace velmar::app {

CloneIconMode PersistedCloneRecord::resolvedIconMode() const {
    if (iconMode) return *iconMode;
    // Reached only without a stored mode: a badge alone gives badge, but a record that stores
    // source stays source even when it has a badge.
    return badge ? CloneIconMode::badge : CloneIconMode::source;
}

json::Json PersistedCloneRecord::toJson() const { return JsonMembers::membersJson(*this); }

PersistedCloneRecord PersistedCloneRecord::fromJson(const json::Json& value) {
    // The braces follow the declaration order of the fields, not the name order of writeMembers;
    // neighbouring strings such as version and name could change places and still compile.
    return {json::readUuid(value, "id"),
            json::readString(value, "shortID"),
            json::readString(value, "bundleIdentifier"),
            json::readUuid(value, "sourceApplicationID"),
            json::readOptionalString(value, "sourceApplicationBundleIdentifier"),
            json::readString(value, "sourceApplicationName"),
            json::readString(value, "version"),
            json::readString(value, "name"),
            json::readOptional(value, "badge", protocol::asMessage<CloneBadge>),
            protocol::readOptionalEnum<CloneIconMode>(value, "iconMode"),
            json::readOptionalString(value, "customIconAssetName"),
            json::readOptional(value, "pendingEdit", protocol::asMessage<PendingCloneEdit>),
            json::readOptional(value, "pendingContentUpgrade", protocol::asMessage<PendingCloneContentUpgrade>),
            json::readOptional(value, "pendingRestoration", protocol::asMessage<PendingCloneRestoration>),
            protocol::readEnum<CloneInstallationState>(value, "installationState"),
            protocol::readOptionalEnum<protocol::CloneDeletionMode>(value, "pendingDeletionMode"),
            json::readOptionalString(value, "applicationPath"),
            json::readTimestamp(value, "createdAt")};
}

json::Json PersistedWebsiteCloneRecord::toJson() const { return JsonMembers::membersJson(*this); }

PersistedWebsiteCloneRecord PersistedWebsiteCloneRecord::fromJson(const json::Json& value) {
    // A missing devicePreset stays empty here; no default is put in its place.
    return {json::readUuid(value, "id"),
            json::readString(value, "name"),
            json::readString(value, "startURLString"),
            json::readOptionalBytes(value, "iconData"),
            json::readTimestamp(value, "createdAt"),
            protocol::readEnum<WebsiteCloneInstallationState>(value, "installationState"),
            protocol::readOptionalEnum<WebsiteCloneDevicePreset>(value, "devicePreset"),
            json::readOptional(value, "iconCustomization", protocol::asMessage<WebsiteCloneIconCustomization>)};
}

}  // namespace velmar::app
