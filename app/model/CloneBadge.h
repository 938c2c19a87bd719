#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "app/model/InterfaceSettings.h"
#include "app/model/RawValues.h"
#include "platform/values/JsonFields.h"

// The badge on a clone's icon: a small coloured capsule with a short text or a symbol, near
// the icon's lower right corner, so that copies of one application can be told apart.
namespace velmar::app {

class Localization;

enum class CloneBadgeKind { text, symbol };

// The symbols the editors offer; the raw value is the name of the symbol image drawn.
enum class CloneBadgeSymbol {
    briefcase, person, star, message, shield, tag, building, people,
    heart, phone, mail, cart, globe, book, tools, game,
};

// A text, or the name of a symbol image (one the platform does not know draws nothing).
struct CloneBadgeContent {
    CloneBadgeKind kind = CloneBadgeKind::text;
    std::string value{};

    static CloneBadgeContent text(std::string text) { return {CloneBadgeKind::text, std::move(text)}; }
    static CloneBadgeContent symbol(std::string name) { return {CloneBadgeKind::symbol, std::move(name)}; }

    bool operator==(const CloneBadgeContent&) const = default;

    // {"text": {"_0": …}} or {"symbol": {"_0": …}}.
    json::Json toJson() const;
    static CloneBadgeContent fromJson(const json::Json& value);

    // The same members for the state file's writers, which stream them without a JSON value.
    struct Payload {
        const std::string& value;
        template <class Members>
        void writeMembers(Members& members) const {
            members.required("_0", value);
        }
    };
    template <class Members>
    void writeMembers(Members& members) const {
        members.required(protocol::wireName(kind), Payload{value});
    }
};

// An opaque sRGB colour; components from 0 to 1 when picked, as stored when read.
struct BadgeColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    static constexpr BadgeColor defaultColor() { return {0.055, 0.075, 0.13}; }

    bool operator==(const BadgeColor&) const = default;

    json::Json toJson() const;
    static BadgeColor fromJson(const json::Json& value);

    template <class Members>
    void writeMembers(Members& members) const {
        members.required("blue", blue);
        members.required("green", green);
        members.required("red", red);
    }
};

enum class BadgeMoveDirection { up, down, left, right };
enum class BadgeScaleDirection { decrease, increase };

// Offset from the anchor near the icon's lower right corner, in units of the badge base size;
// 0 is the right-most and lowest place, more negative moves left and up.
struct CloneBadgePosition {
    static constexpr double minimumHorizontal = -2.431578947368421;
    static constexpr double minimumVertical = -2.2715789473684214;
    static constexpr double moveStep = 0.06;

    double horizontal = 0;
    double vertical = 0;

    static constexpr CloneBadgePosition standard() { return {-1.046, -0.54}; }

    // One step in the direction, kept in range.
    CloneBadgePosition moved(BadgeMoveDirection direction) const;
    // Each offset limited to its range (also for positions from dragging the badge).
    CloneBadgePosition clamped() const;

    bool operator==(const CloneBadgePosition&) const = default;

    json::Json toJson() const;
    static CloneBadgePosition fromJson(const json::Json& value);

    template <class Members>
    void writeMembers(Members& members) const {
        members.required("horizontal", horizontal);
        members.required("vertical", vertical);
    }
};

// The factor on the badge base size; the editors step it by tenths from 0.7 to 1.4.
struct CloneBadgeScale {
    static constexpr double minimum = 0.7;
    static constexpr double maximum = 1.4;
    static constexpr double step = 0.1;

    double value = 1.0;

    static constexpr CloneBadgeScale standard() { return {1.0}; }

    // One step in the direction, kept in range and rounded to tenths.
    CloneBadgeScale adjusted(BadgeScaleDirection direction) const;

    bool operator==(const CloneBadgeScale&) const = default;

    json::Json toJson() const;
    static CloneBadgeScale fromJson(const json::Json& value);

    template <class Members>
    void writeMembers(Members& members) const {
        members.required("value", value);
    }
};

struct CloneBadge {
    CloneBadgeContent content{};
    BadgeColor color{};
    CloneBadgePosition position{};
    CloneBadgeScale scale{};

    // The badge of a blank clone draft: "工作" in the default colour, place and size.
    static CloneBadge standard();
    // The default badge in a language: the text of "badge.symbol.briefcase".
    static CloneBadge localizedDefault(AppLanguage language, const Localization& localization);

    bool operator==(const CloneBadge&) const = default;

    // All four members are required; other members are ignored.
    json::Json toJson() const;
    static CloneBadge fromJson(const json::Json& value);

    template <class Members>
    void writeMembers(Members& members) const {
        members.required("color", color);
        members.required("content", content);
        members.required("position", position);
        members.required("scale", scale);
    }
};

}  // namespace velmar::app

template <>
struct velmar::protocol::WireNames<velmar::app::CloneBadgeKind> {
    static constexpr std::array<std::string_view, 2> names{"text", "symbol"};
};

template <>
struct velmar::protocol::WireNames<velmar::app::CloneBadgeSymbol> {
    static constexpr std::array<std::string_view, 16> names{
        "briefcase.fill", "person.fill",  "star.fill", "message.fill", "shield.fill",  "tag.fill",
        "building.2.fill", "person.2.fill", "heart.fill", "phone.fill",   "envelope.fill", "cart.fill",
        "globe",          "book.closed.fill", "hammer.fill", "gamecontroller.fill",
    };
};

template <>
struct std::hash<velmar::app::BadgeColor> {
    std::size_t operator()(const velmar::app::BadgeColor& color) const noexcept {
        // 0 and -0 are equal, so they hash alike.
        auto component = [](double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); };
        return component(color.red) ^ (component(color.green) * 31) ^ (component(color.blue) * 961);
    }
};
