/*
 * Converts the uninstall messages to and from JSON objects, with nested messages going through
 * their own converters: a response writes its items, and an item its file counts. Several members
 * are written only when they differ from their default, and the reader puts that same default
 * back, so the two sides have to change together. A required member that cannot be read raises
 * json::FieldError, so the caller never gets a half-filled message.
 */
#include "helper/protocol/UninstallMessages.h"

namespace velmar::protocol {

using namespace json;

Json InspectApplicationUninstallRequest::toJson() const {
    Json object{{"applicationPath", applicationPath}, {"expectedBundleIdentifier", expectedBundleIdentifier}};
    if (!programHomeFiles.empty()) object["programHomeFiles"] = jsonArray(programHomeFiles, stringJson);
    return object;
}

InspectApplicationUninstallRequest InspectApplicationUninstallRequest::fromJson(const Json& value) {
    // The braces fill the struct by position, so this order has to follow the member declarations:
    // two swapped strings would still compile. A missing or null list reads as empty, matching the
    // writer, which leaves out an empty one.
    return {readString(value, "applicationPath"), readString(value, "expectedBundleIdentifier"),
            readOptionalArray(value, "programHomeFiles", asString).value_or(std::vector<std::string>{})};
}

Json ApplicationUninstallIdentity::toJson() const {
    return {{"bundleIdentifier", bundleIdentifier},
            {"displayName", displayName},
            {"version", version},
            {"applicationPath", applicationPath}};
}

ApplicationUninstallIdentity ApplicationUninstallIdentity::fromJson(const Json& value) {
    return {readString(value, "bundleIdentifier"), readString(value, "displayName"), readString(value, "version"),
            readString(value, "applicationPath")};
}

Json ApplicationUninstallUserFileCount::toJson() const { return {{"kind", enumJson(kind)}, {"count", count}}; }

ApplicationUninstallUserFileCount ApplicationUninstallUserFileCount::fromJson(const Json& value) {
    // The kind has to match a name in WireNames letter for letter, so renaming an entry there
    // changes what is accepted as well as what is written.
    return {readEnum<ApplicationUninstallUserFileKind>(value, "kind"), readInteger<std::uint64_t>(value, "count")};
}

Json ApplicationUninstallPlanItem::toJson() const {
    Json object = {{"id", id},
                   {"kind", enumJson(kind)},
                   {"path", path},
                   {"risk", enumJson(risk)},
                   {"isSelectedByDefault", isSelectedByDefault},
                   {"sizeState", enumJson(sizeState)}};
    setOptional(object, "byteCount", byteCount);
    if (!sharedWith.empty()) object["sharedWith"] = jsonArray(sharedWith, stringJson);
    if (!userFiles.empty()) object["userFiles"] = jsonArray(userFiles, messageJson<ApplicationUninstallUserFileCount>);
    if (isContentUnknown) object["isContentUnknown"] = true;
    // The default left out here has to stay the one fromJson falls back to; changing only one of
    // them would make the reader report a different match than the writer held.
    if (nameMatch != ApplicationUninstallItemNameMatch::programName) object["nameMatch"] = enumJson(nameMatch);
    return object;
}

ApplicationUninstallPlanItem ApplicationUninstallPlanItem::fromJson(const Json& value) {
    ApplicationUninstallPlanItem item;
    item.id = readString(value, "id");
    item.kind = readEnum<ApplicationUninstallItemKind>(value, "kind");
    item.path = readString(value, "path");
    item.risk = readEnum<ApplicationUninstallItemRisk>(value, "risk");
    // Needs both kind and risk, so it comes after the two reads. The change is one-way: an item
    // read with "high" is written again with "accountData", and a chromeData item built with high
    // risk does not compare equal after a round trip. Other kinds keep "high".
    if (item.kind == ApplicationUninstallItemKind::chromeData && item.risk == ApplicationUninstallItemRisk::high)
        item.risk = ApplicationUninstallItemRisk::accountData;
    item.isSelectedByDefault = readBool(value, "isSelectedByDefault");
    item.byteCount = readOptionalInteger<std::uint64_t>(value, "byteCount");
    // The fallback looks at byteCount, which therefore has to be read first. It tests whether a
    // count is present, not its value: a byteCount of 0 without a sizeState gives available, and
    // no byteCount gives unavailable. A sizeState that is sent wins over both.
    item.sizeState = readOptionalEnum<ApplicationUninstallItemSizeState>(value, "sizeState")
                         .value_or(item.byteCount ? ApplicationUninstallItemSizeState::available
                                                  : ApplicationUninstallItemSizeState::unavailable);
    item.sharedWith = readOptionalArray(value, "sharedWith", asString).value_or(std::vector<std::string>{});
    item.userFiles = readOptionalArray(value, "userFiles", asMessage<ApplicationUninstallUserFileCount>)
                         .value_or(std::vector<ApplicationUninstallUserFileCount>{});
    item.isContentUnknown = readOptionalBool(value, "isContentUnknown").value_or(false);
    item.nameMatch = readOptionalEnum<ApplicationUninstallItemNameMatch>(value, "nameMatch")
                         .value_or(ApplicationUninstallItemNameMatch::programName);
    return item;
}

Json InspectApplicationUninstallResponse::toJson() const {
    // The json:: qualifier is needed: inside a member function the plain name toJson finds the
    // class's own member, which takes no argument.
    Json object = {{"planID", json::toJson(planID)},
                   {"application", application.toJson()},
                   {"isApplicationRunning", isApplicationRunning},
                   {"items", jsonArray(items, messageJson<ApplicationUninstallPlanItem>)},
                   {"expiresAt", json::toJson(expiresAt)}};
    if (isApplicationPossiblyRunning) object["isApplicationPossiblyRunning"] = true;
    return object;
}

InspectApplicationUninstallResponse InspectApplicationUninstallResponse::fromJson(const Json& value) {
    // Filled by position as well, with isApplicationPossiblyRunning last because it is declared
    // last. One item that fails to read fails the whole response.
    return {readUuid(value, "planID"),
            readMessage<ApplicationUninstallIdentity>(value, "application"),
            readBool(value, "isApplicationRunning"),
            readArray(value, "items", asMessage<ApplicationUninstallPlanItem>),
            readOptionalTimestamp(value, "expiresAt").value_or(distantPastTimestamp),
            readOptionalBool(value, "isApplicationPossiblyRunning").value_or(false)};
}

Json ExecuteApplicationUninstallRequest::toJson() const {
    return {{"planID", json::toJson(planID)},
            {"selectedItemIDs", jsonArray(selectedItemIDs, stringJson)},
            {"deletionMode", enumJson(deletionMode)}};
}

ExecuteApplicationUninstallRequest ExecuteApplicationUninstallRequest::fromJson(const Json& value) {
    // The number of IDs is checked before any of them is converted, so an oversized list is
    // refused without building its strings. Only the form is checked here: whether an ID belongs
    // to the plan, or occurs twice, is not looked at.
    return {readUuid(value, "planID"), readArrayOfAtMost(value, "selectedItemIDs", maximumPlanItemCount, asString),
            readEnum<ApplicationUninstallDeletionMode>(value, "deletionMode")};
}

}  // namespace velmar::protocol
