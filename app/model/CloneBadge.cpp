/*
 * Converts a clone's badge to and from JSON, moves and scales it in steps, and builds the two
 * default badges. `CloneBadge` hands each part to that part's own `toJson` and `fromJson`, so the
 * member names must agree within each pair. Steps return a new value held within its limits, while
 * reading takes the stored numbers as they are.
 */
#include "app/model/CloneBadge.h"

#include <algorithm>
#include <cmath>

#include "app/model/JsonCases.h"
#include "app/model/Localization.h"

namespace velmar::app {

json::Json CloneBadgeContent::toJson() const { return caseObject(rawValue(kind), {{"_0", value}}); }

CloneBadgeContent CloneBadgeContent::fromJson(const json::Json& value) {
    auto member =
        readCaseMember(value, {protocol::wireName(CloneBadgeKind::text), protocol::wireName(CloneBadgeKind::symbol)});
    // The position of the matched name becomes the kind, so the names above must stand in the
    // order of the enumerators.
    return {static_cast<CloneBadgeKind>(member.index), json::readString(member.value, "_0")};
}

json::Json BadgeColor::toJson() const { return {{"red", red}, {"green", green}, {"blue", blue}}; }

BadgeColor BadgeColor::fromJson(const json::Json& value) {
    return {json::readDouble(value, "red"), json::readDouble(value, "green"), json::readDouble(value, "blue")};
}

// Vertical values grow downwards and horizontal ones to the right. A step past a limit ends on the
// limit, so repeating it there changes nothing.
CloneBadgePosition CloneBadgePosition::moved(BadgeMoveDirection direction) const {
    CloneBadgePosition next = *this;
    switch (direction) {
        case BadgeMoveDirection::up: next.vertical -= moveStep; break;
        case BadgeMoveDirection::down: next.vertical += moveStep; break;
        case BadgeMoveDirection::left: next.horizontal -= moveStep; break;
        case BadgeMoveDirection::right: next.horizontal += moveStep; break;
    }
    return next.clamped();
}

CloneBadgePosition CloneBadgePosition::clamped() const {
    // Zero is the upper limit on both axes, so a horizontal value of 3 becomes 0 and one below the
    // minimum becomes the minimum.
    return {std::min(0.0, std::max(minimumHorizontal, horizontal)), std::min(0.0, std::max(minimumVertical, vertical))};
}

json::Json CloneBadgePosition::toJson() const { return {{"horizontal", horizontal}, {"vertical", vertical}}; }

CloneBadgePosition CloneBadgePosition::fromJson(const json::Json& value) {
    return {json::readDouble(value, "horizontal"), json::readDouble(value, "vertical")};
}

CloneBadgeScale CloneBadgeScale::adjusted(BadgeScaleDirection direction) const {
    double next = direction == BadgeScaleDirection::increase ? value + step : value - step;
    // The minimum is returned as it is, without passing through the rounding below.
    if (next <= minimum) return {minimum};
    // Rounding to one decimal keeps repeated steps from gathering binary fractions:
    // 1.2000000000000002 becomes 1.2. The maximum is applied before the rounding.
    return {std::round(std::min(next, maximum) * 10) / 10};
}

json::Json CloneBadgeScale::toJson() const { return {{"value", value}}; }

CloneBadgeScale CloneBadgeScale::fromJson(const json::Json& value) { return {json::readDouble(value, "value")}; }

CloneBadge CloneBadge::standard() {
    // This text is fixed whatever the interface language; `localizedDefault` differs from this
    // badge only in its text.
    return {CloneBadgeContent::text("工作"), BadgeColor::defaultColor(), CloneBadgePosition::standard(),
            CloneBadgeScale::standard()};
}

CloneBadge CloneBadge::localizedDefault(AppLanguage language, const Localization& localization) {
    // The content is of the text kind, although its key names a symbol: the badge shows the
    // localized word. The word is looked up now and stored, so a later language change does not
    // alter a badge already made.
    return {CloneBadgeContent::text(localization.text("badge.symbol.briefcase"_key, language)),
            BadgeColor::defaultColor(), CloneBadgePosition::standard(), CloneBadgeScale::standard()};
}

json::Json CloneBadge::toJson() const {
    return {{"content", content.toJson()},
            {"color", color.toJson()},
            {"position", position.toJson()},
            {"scale", scale.toJson()}};
}

CloneBadge CloneBadge::fromJson(const json::Json& value) {
    // All four parts are required; there is no default for a missing one, so the read fails as a
    // whole.
    return {CloneBadgeContent::fromJson(json::requireMember(value, "content")),
            BadgeColor::fromJson(json::requireMember(value, "color")),
            CloneBadgePosition::fromJson(json::requireMember(value, "position")),
            CloneBadgeScale::fromJson(json::requireMember(value, "scale"))};
}

}  // namespace velmar::app
