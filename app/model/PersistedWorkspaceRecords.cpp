#include "app/model/PersistedWorkspaceRecords.h"

#include "app/model/JsonCases.h"
#include "helper/protocol/WireJson.h"

namespace velmar::app {

json::Json PersistedApplicationRecord::toJson() const {
    return {{"id", json::toJson(id)},
            {"name", name},
            {"bundleIdentifier", bundleIdentifier},
            {"version", version},
            {"locator", locator.toJson()}};
}

PersistedApplicationRecord PersistedApplicationRecord::fromJson(const json::Json& value) {
    return {json::readUuid(value, "id"), json::readString(value, "name"), json::readString(value, "bundleIdentifier"),
            json::readString(value, "version"), protocol::readMessage<ApplicationLocator>(value, "locator")};
}

namespace {

// The JSON names of the cases, in the order of `WorkspaceEntryKind`.
constexpr std::string_view payloadCases[] = {"application", "clone", "website", "websiteClone"};

}  // namespace

json::Json PersistedWorkspaceEntryPayload::toJson() const {
    std::string_view caseName = payloadCases[value.index()];
    return std::visit(
        [&](const auto& payload) -> json::Json {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, Application>)
                return caseObject(caseName, {{"applicationID", json::toJson(payload.applicationID)}});
            else if constexpr (std::is_same_v<Case, Clone>)
                return caseObject(caseName, {{"cloneID", json::toJson(payload.cloneID)}});
            else if constexpr (std::is_same_v<Case, Website>)
                return caseObject(caseName, {{"name", payload.name}, {"urlString", payload.urlString}});
            else
                return caseObject(caseName, {{"websiteCloneID", json::toJson(payload.websiteCloneID)}});
        },
        value);
}

PersistedWorkspaceEntryPayload PersistedWorkspaceEntryPayload::fromJson(const json::Json& value) {
    using Kind = WorkspaceEntryKind;
    auto member = readCaseMember(value, {payloadCases[0], payloadCases[1], payloadCases[2], payloadCases[3]});
    const json::Json& inner = member.value;
    switch (static_cast<Kind>(member.index)) {
        case Kind::originalApplication: return {Application{json::readUuid(inner, "applicationID")}};
        case Kind::clone: return {Clone{json::readUuid(inner, "cloneID")}};
        case Kind::website: return {Website{json::readString(inner, "name"), json::readString(inner, "urlString")}};
        case Kind::websiteClone: break;
    }
    return {WebsiteClone{json::readUuid(inner, "websiteCloneID")}};
}

json::Json PersistedWorkspaceEntryRecord::toJson() const {
    json::Json object = {{"id", json::toJson(id)}, {"payload", payload.toJson()}};
    json::setOptional(object, "note", note);
    json::setOptional(object, "websiteIconData", websiteIconData);
    json::setOptional(object, "websiteBrowserBundleIdentifier", websiteBrowserBundleIdentifier);
    return object;
}

PersistedWorkspaceEntryRecord PersistedWorkspaceEntryRecord::fromJson(const json::Json& value) {
    return {json::readUuid(value, "id"), protocol::readMessage<PersistedWorkspaceEntryPayload>(value, "payload"),
            json::readOptionalString(value, "note"), json::readOptionalBytes(value, "websiteIconData"),
            json::readOptionalString(value, "websiteBrowserBundleIdentifier")};
}

json::Json PersistedWorkspaceRecord::toJson() const {
    return {{"id", json::toJson(id)},
            {"name", name},
            {"accent", rawValueJson(accent)},
            {"entries", protocol::jsonArray(entries, protocol::messageJson<PersistedWorkspaceEntryRecord>)}};
}

PersistedWorkspaceRecord PersistedWorkspaceRecord::fromJson(const json::Json& value) {
    return {json::readUuid(value, "id"), json::readString(value, "name"),
            protocol::readEnum<WorkspaceAccent>(value, "accent"),
            json::readArray(value, "entries", protocol::asMessage<PersistedWorkspaceEntryRecord>)};
}

}  // namespace velmar::app
