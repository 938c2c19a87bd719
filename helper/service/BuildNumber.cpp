/*
 * Reads the CFBundleVersion string of a property list and parses it as a build number; a list that
 * does not parse or lacks the string gives no number.
 */
#include "helper/service/BuildNumber.h"

#include "platform/plist/PropertyList.h"

namespace velmar::helper {

std::optional<std::int64_t> buildNumberOfInfoPlist(const Bytes& infoPlist) {
    auto parsed = plist::parse(infoPlist);
    if (!parsed) return std::nullopt;
    auto version = parsed->string("CFBundleVersion");
    if (!version) return std::nullopt;
    return protocol::parseBuildNumber(*version);
}

std::optional<std::int64_t> currentBuildNumber() { return buildNumberOfInfoPlist(embeddedInfoPlist()); }

}  // namespace velmar::helper
