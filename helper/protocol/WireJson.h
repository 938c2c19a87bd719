#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/JsonFields.h"

// JSON forms shared by every wire message: enumerations travel as their case names, nested
// messages as objects, lists as arrays. Readers throw json::FieldError like the readers of
// the value kit; the codecs catch it at their boundary.
namespace velmar::protocol {

using json::Json;

// Specialised by every wire enumeration: `names` lists the case names in declaration order,
// and the enumeration's cases are numbered 0, 1, ... in that same order.
template <class E>
struct WireNames;

template <class E>
constexpr std::size_t caseCount() {
    return WireNames<E>::names.size();
}

template <class E>
constexpr std::string_view wireName(E value) {
    return WireNames<E>::names[static_cast<std::size_t>(value)];
}

// The case whose name equals `text` exactly (letter case included), or no value.
template <class E>
constexpr std::optional<E> fromWire(std::string_view text) {
    const auto& names = WireNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// Every case in declaration order.
template <class E>
constexpr std::array<E, caseCount<E>()> allCases() {
    std::array<E, caseCount<E>()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}

template <class E>
Json enumJson(E value) {
    return std::string(wireName(value));
}

template <class E>
E asWireEnum(const Json& value, std::string_view key) {
    return json::asEnum<E>(value, key, fromWire<E>);
}

template <class E>
E readEnum(const Json& object, std::string_view key) {
    return asWireEnum<E>(json::requireMember(object, key), key);
}

template <class E>
std::optional<E> readOptionalEnum(const Json& object, std::string_view key) {
    return json::readOptional(object, key, asWireEnum<E>);
}

// A nested message: any type with `static T fromJson(const Json&)`.
template <class T>
T asMessage(const Json& value, std::string_view) {
    return T::fromJson(value);
}

template <class T>
T readMessage(const Json& object, std::string_view key) {
    return T::fromJson(json::requireMember(object, key));
}

// An optional array member: missing or null gives no value.
template <class Element>
auto readOptionalArray(const Json& object, std::string_view key, Element element)
    -> std::optional<decltype(json::readArray(object, key, element))> {
    if (!json::member(object, key)) return std::nullopt;
    return json::readArray(object, key, element);
}

// An array member of at most `maximumCount` elements, counted before any element is read.
template <class Element>
auto readArrayOfAtMost(const Json& object, std::string_view key, std::size_t maximumCount, Element element)
    -> decltype(json::readArray(object, key, element)) {
    const Json& value = json::requireMember(object, key);
    if (value.is_array() && value.size() > maximumCount) json::fieldError(key, "too many elements");
    return json::readArray(object, key, element);
}

// Writes a list with `convert` applied to every element.
template <class Range, class Convert>
Json jsonArray(const Range& elements, Convert convert) {
    Json array = Json::array();
    for (const auto& element : elements) array.push_back(convert(element));
    return array;
}

inline Json stringJson(const std::string& text) { return text; }
inline Json uuidJson(const Uuid& uuid) { return json::toJson(uuid); }
template <class T>
Json messageJson(const T& message) {
    return message.toJson();
}

}  // namespace velmar::protocol
