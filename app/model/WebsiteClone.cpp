/*
 * Writes a website clone's icon choice as JSON and reads it back under the same member names.
 */
#include "app/model/WebsiteClone.h"

namespace velmar::app {

json::Json WebsiteCloneIconCustomization::toJson() const {
    json::Json object = {{"mode", rawValueJson(mode)}};
    json::setOptional(object, "sourceIconData", sourceIconData);
    json::setOptional(object, "badge", badge, protocol::messageJson<CloneBadge>);
    json::setOptional(object, "customIconPNGData", customIconPNGData);
    return object;
}

WebsiteCloneIconCustomization WebsiteCloneIconCustomization::fromJson(const json::Json& value) {
    // The values must follow the order of the struct's fields, where the source icon comes before
    // the mode.
    return {json::readOptionalBytes(value, "sourceIconData"),
            rawValueFromJson<CloneIconMode>(json::requireMember(value, "mode"), "mode"),
            json::readOptional(value, "badge", protocol::asMessage<CloneBadge>),
            json::readOptionalBytes(value, "customIconPNGData")};
}

}  // namespace velmar::app
