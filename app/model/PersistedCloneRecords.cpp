#include "app/model/PersistedCloneRecords.h"

#include "helper/protocol/WireJson.h"

namespace velmar::app {

CloneIconMode PersistedCloneRecord::resolvedIconMode() const {
    if (iconMode) return *iconMode;
    return badge ? CloneIconMode::badge : CloneIconMode::source;
}

json::Json PersistedCloneRecord::toJson() const {
    json::Json object = {{"id", json::toJson(id)},
                         {"shortID", shortID},
                         {"bundleIdentifier", bundleIdentifier},
                         {"sourceApplicationID", json::toJson(sourceApplicationID)},
                         {"sourceApplicationName", sourceApplicationName},
                         {"version", version},
                         {"name", name},
                         {"installationState", rawValueJson(installationState)},
                         {"createdAt", json::toJson(createdAt)}};
    json::setOptional(object, "sourceApplicationBundleIdentifier", sourceApplicationBundleIdentifier);
    json::setOptional(object, "badge", badge, protocol::messageJson<CloneBadge>);
    json::setOptional(object, "iconMode", iconMode, rawValueJson<CloneIconMode>);
    json::setOptional(object, "customIconAssetName", customIconAssetName);
    json::setOptional(object, "pendingEdit", pendingEdit, protocol::messageJson<PendingCloneEdit>);
    json::setOptional(object, "pendingContentUpgrade", pendingContentUpgrade,
                      protocol::messageJson<PendingCloneContentUpgrade>);
    json::setOptional(object, "pendingRestoration", pendingRestoration, protocol::messageJson<PendingCloneRestoration>);
    json::setOptional(object, "pendingDeletionMode", pendingDeletionMode, protocol::enumJson<protocol::CloneDeletionMode>);
    json::setOptional(object, "applicationPath", applicationPath);
    return object;
}

PersistedCloneRecord PersistedCloneRecord::fromJson(const json::Json& value) {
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

json::Json PersistedWebsiteCloneRecord::toJson() const {
    json::Json object = {{"id", json::toJson(id)},
                         {"name", name},
                         {"startURLString", startURLString},
                         {"createdAt", json::toJson(createdAt)},
                         {"installationState", rawValueJson(installationState)}};
    json::setOptional(object, "iconData", iconData);
    json::setOptional(object, "devicePreset", devicePreset, rawValueJson<WebsiteCloneDevicePreset>);
    json::setOptional(object, "iconCustomization", iconCustomization,
                      protocol::messageJson<WebsiteCloneIconCustomization>);
    return object;
}

PersistedWebsiteCloneRecord PersistedWebsiteCloneRecord::fromJson(const json::Json& value) {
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
