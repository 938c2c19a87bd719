/*
 * Holds the JSON conversions of the clone messages that have a struct of their own; the shared
 * templates convert themselves in the header. Each pair must agree on key names and on which
 * fields are optional. A toJson without optional fields returns one literal, while the others
 * build an object first and then add the optional part through setOptional. The fromJson functions
 * initialise by position, in the order of the struct's fields.
 */
#include "helper/protocol/CloneMessages.h"

namespace velmar::protocol {

using namespace json;

// The bundle identifier travels as the expected one, beside the path it is to be compared with;
// the response carries the one reported back.
Json PreflightCloneRequest::toJson() const {
    return {{"sourcePath", sourcePath}, {"expectedBundleIdentifier", expectedBundleIdentifier}};
}

PreflightCloneRequest PreflightCloneRequest::fromJson(const Json& value) {
    return {readString(value, "sourcePath"), readString(value, "expectedBundleIdentifier")};
}

Json PreflightCloneResponse::toJson() const {
    return {{"bundleIdentifier", bundleIdentifier}, {"displayName", displayName},
            {"version", version},                   {"codeObjectCount", codeObjectCount},
            {"usesAppSandbox", usesAppSandbox},     {"usesHardenedRuntime", usesHardenedRuntime}};
}

PreflightCloneResponse PreflightCloneResponse::fromJson(const Json& value) {
    // The three strings come first and share one type, so the compiler would not notice a change
    // in their order. The count is read as a signed 64-bit integer, the type of its field.
    return {readString(value, "bundleIdentifier"),        readString(value, "displayName"),
            readString(value, "version"),                 readInteger<std::int64_t>(value, "codeObjectCount"),
            readBool(value, "usesAppSandbox"),            readBool(value, "usesHardenedRuntime")};
}

Json CreateCloneRequest::toJson() const {
    Json object = {{"cloneID", json::toJson(cloneID)},
                   {"shortID", shortID},
                   {"sourcePath", sourcePath},
                   {"expectedBundleIdentifier", expectedBundleIdentifier},
                   {"displayName", displayName}};
    // The icon is optional when a clone is created, so it is left out of the literal above and
    // read back with readOptionalBytes.
    setOptional(object, "iconPNGData", iconPNGData);
    return object;
}

CreateCloneRequest CreateCloneRequest::fromJson(const Json& value) {
    return {readUuid(value, "cloneID"),          readString(value, "shortID"),
            readString(value, "sourcePath"),     readString(value, "expectedBundleIdentifier"),
            readString(value, "displayName"),    readOptionalBytes(value, "iconPNGData")};
}

// Carries two bundle identifiers: bundleIdentifier belongs to the clone,
// expectedSourceBundleIdentifier to the application at sourcePath. The creation request has no
// clone bundle identifier, and its expectedBundleIdentifier means the source.
Json RestoreCloneRequest::toJson() const {
    Json object = {{"cloneID", json::toJson(cloneID)},
                   {"shortID", shortID},
                   {"bundleIdentifier", bundleIdentifier},
                   {"sourcePath", sourcePath},
                   {"expectedSourceBundleIdentifier", expectedSourceBundleIdentifier},
                   {"displayName", displayName}};
    setOptional(object, "iconPNGData", iconPNGData);
    return object;
}

RestoreCloneRequest RestoreCloneRequest::fromJson(const Json& value) {
    // Both bundle identifiers are plain strings; exchanging these lines would compile and silently
    // confuse the clone with its source.
    return {readUuid(value, "cloneID"),
            readString(value, "shortID"),
            readString(value, "bundleIdentifier"),
            readString(value, "sourcePath"),
            readString(value, "expectedSourceBundleIdentifier"),
            readString(value, "displayName"),
            readOptionalBytes(value, "iconPNGData")};
}

Json EditCloneRequest::toJson() const {
    Json object = {{"cloneID", json::toJson(cloneID)},
                   {"shortID", shortID},
                   {"bundleIdentifier", bundleIdentifier},
                   {"displayName", displayName}};
    // An empty icon must stay distinguishable from one that was sent, because its absence means
    // that the current icon is kept. The display name has no such form and is always written.
    setOptional(object, "iconPNGData", iconPNGData);
    return object;
}

EditCloneRequest EditCloneRequest::fromJson(const Json& value) {
    return {readUuid(value, "cloneID"), readString(value, "shortID"), readString(value, "bundleIdentifier"),
            readString(value, "displayName"), readOptionalBytes(value, "iconPNGData")};
}

// Every field is required, the icon included, so the whole object fits in one literal and
// setOptional is not used.
Json UpgradeCloneContentRequest::toJson() const {
    return {{"cloneID", json::toJson(cloneID)},
            {"shortID", shortID},
            {"bundleIdentifier", bundleIdentifier},
            {"sourcePath", sourcePath},
            {"expectedSourceBundleIdentifier", expectedSourceBundleIdentifier},
            {"expectedSourceVersion", expectedSourceVersion},
            {"displayName", displayName},
            {"iconPNGData", json::toJson(iconPNGData)}};
}

UpgradeCloneContentRequest UpgradeCloneContentRequest::fromJson(const Json& value) {
    return {readUuid(value, "cloneID"),
            readString(value, "shortID"),
            readString(value, "bundleIdentifier"),
            readString(value, "sourcePath"),
            readString(value, "expectedSourceBundleIdentifier"),
            readString(value, "expectedSourceVersion"),
            readString(value, "displayName"),
            readBytes(value, "iconPNGData")};
}

Json UpgradeCloneLaunchProtectionResponse::toJson() const {
    return {{"cloneID", json::toJson(cloneID)},
            {"shortID", shortID},
            {"bundleIdentifier", bundleIdentifier},
            {"applicationPath", applicationPath},
            {"launchGatekeeperVersion", launchGatekeeperVersion}};
}

// The version is required here, while the manifest holds the same key as an optional value.
UpgradeCloneLaunchProtectionResponse UpgradeCloneLaunchProtectionResponse::fromJson(const Json& value) {
    return {readUuid(value, "cloneID"), readString(value, "shortID"), readString(value, "bundleIdentifier"),
            readString(value, "applicationPath"), readInteger<std::int64_t>(value, "launchGatekeeperVersion")};
}

Json LaunchCloneResponse::toJson() const {
    Json object = {{"cloneID", json::toJson(cloneID)},
                   {"shortID", shortID},
                   {"bundleIdentifier", bundleIdentifier},
                   {"applicationPath", applicationPath}};
    // Set apart because only some launches have a data path; fromJson reads it back with the
    // optional reader, so the two sides agree.
    setOptional(object, "userDataPath", userDataPath);
    return object;
}

LaunchCloneResponse LaunchCloneResponse::fromJson(const Json& value) {
    return {readUuid(value, "cloneID"), readString(value, "shortID"), readString(value, "bundleIdentifier"),
            readString(value, "applicationPath"), readOptionalString(value, "userDataPath")};
}

}  // namespace velmar::protocol
