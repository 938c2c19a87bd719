/*
 * Reads and writes the stored applications, workspaces and workspace entries. Loading runs from
 * the outside in: a workspace reads its entries array, an entry reads its payload, and the payload
 * picks one of four cases by the name of its member. Writing follows the same nesting through
 * writeMembers.
 */
#include "app/model/PersistedWorkspaceRecords.h"

#include "app/model/JsonCases.h"
#include "helper/protocol/WireJson.h"

namespace velmar::app {

json::Json PersistedApplicationRecord::toJson() const { return JsonMembers::membersJson(*this); }

PersistedApplicationRecord PersistedApplicationRecord::fromJson(const json::Json& value) {
    return {json::readUuid(value, "id"), json::readString(value, "name"), json::readString(value, "bundleIdentifier"),
            json::readString(value, "version"), protocol::readMessage<ApplicationLocator>(value, "locator")};
}

json::Json PersistedWorkspaceEntryPayload::toJson() const { return JsonMembers::membersJson(*this); }

PersistedWorkspaceEntryPayload PersistedWorkspaceEntryPayload::fromJson(const json::Json& value) {
    using Kind = WorkspaceEntryKind;
    // The index is a position in this list, and the cast below needs it to match
    // WorkspaceEntryKind: a website member gives 2. The names are listed one by one, so a new case
    // has to be added here as well as to caseNames.
    auto member = readCaseMember(value, {caseNames[0], caseNames[1], caseNames[2], caseNames[3]});
    const json::Json& inner = member.value;
    switch (static_cast<Kind>(member.index)) {
        case Kind::originalApplication: return {Application{json::readUuid(inner, "applicationID")}};
        case Kind::clone: return {Clone{json::readUuid(inner, "cloneID")}};
        case Kind::website: return {Website{json::readString(inner, "name"), json::readString(inner, "urlString")}};
        // Leaves the switch so that the function ends in a return on every path.
        case Kind::websiteClone: break;
    }
    return {WebsiteClone{json::readUuid(inner, "websiteCloneID")}};
}

json::Json PersistedWorkspaceEntryRecord::toJson() const { return JsonMembers::membersJson(*this); }

PersistedWorkspaceEntryRecord PersistedWorkspaceEntryRecord::fromJson(const json::Json& value) {
    // Icon data and browser are read whatever the payload is, without a check that it is a
    // website.
    return {json::readUuid(value, "id"), protocol::readMessage<PersistedWorkspaceEntryPayload>(value, "payload"),
            json::readOptionalString(value, "note"), json::readOptionalBytes(value, "websiteIconData"),
            json::readOptionalString(value, "websiteBrowserBundleIdentifier")};
}

json::Json PersistedWorkspaceRecord::toJson() const { return JsonMembers::membersJson(*this); }

PersistedWorkspaceRecord PersistedWorkspaceRecord::fromJson(const json::Json& value) {
    return {json::readUuid(value, "id"), json::readString(value, "name"),
            protocol::readEnum<WorkspaceAccent>(value, "accent"),
            json::readArray(value, "entries", protocol::asMessage<PersistedWorkspaceEntryRecord>)};
}

}  // namespace velmar::app
