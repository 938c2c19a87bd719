#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/values/Base64.h"
#include "platform/values/CanonicalJson.h"
#include "platform/values/Timestamp.h"
#include "platform/values/Uuid.h"

// Typed access to the members of a JSON object, by the rules every message and file of the
// system follows: a missing required member, a member of the wrong type, a number out of
// range or an unknown enumeration string makes the whole document unreadable; a null
// optional member reads as no value; unknown members are ignored.
//
// Readers throw FieldError; a decoder catches it at its own boundary and turns it into
// its own error value, so nothing escapes a codec.
namespace velmar::json {

class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fieldError(std::string_view key, std::string_view problem) {
    throw FieldError(std::string(key) + ": " + std::string(problem));
}

inline const Json& requireObject(const Json& value) {
    if (!value.is_object()) throw FieldError("not an object");
    return value;
}

inline const Json* member(const Json& object, std::string_view key) {
    requireObject(object);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

inline const Json& requireMember(const Json& object, std::string_view key) {
    if (const Json* value = member(object, key)) return *value;
    fieldError(key, "missing");
}

// Value conversions of one JSON value.
inline std::string asString(const Json& value, std::string_view key) {
    if (!value.is_string()) fieldError(key, "not a string");
    return value.get<std::string>();
}

inline bool asBool(const Json& value, std::string_view key) {
    if (!value.is_boolean()) fieldError(key, "not a truth value");
    return value.get<bool>();
}

template <std::integral T>
T asInteger(const Json& value, std::string_view key) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fieldError(key, "out of range");
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
                fieldError(key, "out of range");
        } else {
            if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
                fieldError(key, "out of range");
        }
        return static_cast<T>(n);
    }
    fieldError(key, "not an integer");
}

inline double asDouble(const Json& value, std::string_view key) {
    if (!value.is_number()) fieldError(key, "not a number");
    double number = value.get<double>();
    if (!std::isfinite(number)) fieldError(key, "not finite");
    return number;
}

inline Uuid asUuid(const Json& value, std::string_view key) {
    auto parsed = Uuid::parse(asString(value, key));
    if (!parsed) fieldError(key, "not a UUID");
    return *parsed;
}

inline Bytes asBytes(const Json& value, std::string_view key) {
    if (!value.is_string()) fieldError(key, "not a string");
    auto decoded = base64::decode(value.get_ref<const std::string&>());
    if (!decoded) fieldError(key, "not Base64");
    return std::move(*decoded);
}

inline Timestamp asTimestamp(const Json& value, std::string_view key) { return {asDouble(value, key)}; }

// Enumerations: `fromWire` maps a wire string to the enumeration or gives no value.
template <class Enum, class FromWire>
Enum asEnum(const Json& value, std::string_view key, FromWire fromWire) {
    std::optional<Enum> parsed = fromWire(asString(value, key));
    if (!parsed) fieldError(key, "unknown value");
    return *parsed;
}

// Members of an object.
inline std::string readString(const Json& o, std::string_view k) { return asString(requireMember(o, k), k); }
inline bool readBool(const Json& o, std::string_view k) { return asBool(requireMember(o, k), k); }
inline double readDouble(const Json& o, std::string_view k) { return asDouble(requireMember(o, k), k); }
inline Uuid readUuid(const Json& o, std::string_view k) { return asUuid(requireMember(o, k), k); }
inline Bytes readBytes(const Json& o, std::string_view k) { return asBytes(requireMember(o, k), k); }
inline Timestamp readTimestamp(const Json& o, std::string_view k) { return asTimestamp(requireMember(o, k), k); }
template <std::integral T>
T readInteger(const Json& o, std::string_view k) {
    return asInteger<T>(requireMember(o, k), k);
}

template <class Convert>
auto readOptional(const Json& o, std::string_view k, Convert convert)
    -> std::optional<decltype(convert(std::declval<const Json&>(), k))> {
    if (const Json* value = member(o, k)) return convert(*value, k);
    return std::nullopt;
}

inline std::optional<std::string> readOptionalString(const Json& o, std::string_view k) {
    return readOptional(o, k, asString);
}
inline std::optional<bool> readOptionalBool(const Json& o, std::string_view k) { return readOptional(o, k, asBool); }
inline std::optional<double> readOptionalDouble(const Json& o, std::string_view k) {
    return readOptional(o, k, asDouble);
}
inline std::optional<Uuid> readOptionalUuid(const Json& o, std::string_view k) { return readOptional(o, k, asUuid); }
inline std::optional<Bytes> readOptionalBytes(const Json& o, std::string_view k) {
    return readOptional(o, k, asBytes);
}
inline std::optional<Timestamp> readOptionalTimestamp(const Json& o, std::string_view k) {
    return readOptional(o, k, asTimestamp);
}
template <std::integral T>
std::optional<T> readOptionalInteger(const Json& o, std::string_view k) {
    return readOptional(o, k, asInteger<T>);
}

// An array member whose elements are read by `element(const Json&, key)`.
template <class Element>
auto readArray(const Json& o, std::string_view k, Element element)
    -> std::vector<decltype(element(std::declval<const Json&>(), k))> {
    const Json& value = requireMember(o, k);
    if (!value.is_array()) fieldError(k, "not an array");
    std::vector<decltype(element(value, k))> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(element(item, k));
    return out;
}

// Writing: the JSON forms of the value kit.
inline Json toJson(const Uuid& uuid) { return uuid.text(); }
inline Json toJson(const Bytes& bytes) { return base64::encode(bytes); }
inline Json toJson(const Timestamp& timestamp) { return timestamp.secondsSinceReferenceDate; }

// Optional members are left out when they have no value, never written as null.
template <class T, class Convert>
void setOptional(Json& object, std::string_view key, const std::optional<T>& value, Convert convert) {
    if (value) object[std::string(key)] = convert(*value);
}
template <class T>
void setOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}
inline void setOptional(Json& object, std::string_view key, const std::optional<Uuid>& value) {
    if (value) object[std::string(key)] = toJson(*value);
}
inline void setOptional(Json& object, std::string_view key, const std::optional<Bytes>& value) {
    if (value) object[std::string(key)] = toJson(*value);
}
inline void setOptional(Json& object, std::string_view key, const std::optional<Timestamp>& value) {
    if (value) object[std::string(key)] = toJson(*value);
}

}  // namespace velmar::json
