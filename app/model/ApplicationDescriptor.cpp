/*
 * Stores an application locator as a JSON object whose single member is named after the case held,
 * and reads it back by the same two names.
 */
#include "app/model/ApplicationDescriptor.h"

#include "app/model/JsonCases.h"

namespace velmar::app {

namespace {
constexpr std::string_view launchServicesCase = "launchServices";
constexpr std::string_view bookmarkCase = "securityScopedBookmark";
}  // namespace

json::Json ApplicationLocator::toJson() const {
    if (const auto* byIdentifier = std::get_if<LaunchServices>(&value))
        return caseObject(launchServicesCase, {{"bundleIdentifier", byIdentifier->bundleIdentifier}});
    // The variant has two alternatives, so whatever is not LaunchServices is a bookmark; a third
    // alternative would make std::get throw here.
    return caseObject(bookmarkCase, {{"_0", json::toJson(std::get<SecurityScopedBookmark>(value).data)}});
}

ApplicationLocator ApplicationLocator::fromJson(const json::Json& value) {
    auto member = readCaseMember(value, {launchServicesCase, bookmarkCase});
    // The index counts in the order of the names passed above, so the two must change together.
    if (member.index == 0) return launchServices(json::readString(member.value, "bundleIdentifier"));
    return securityScopedBookmark(json::readBytes(member.value, "_0"));
}

}  // namespace velmar::app
