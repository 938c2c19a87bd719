#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "helper/protocol/WireJson.h"

// Enumerations of the model with a raw text value. They share the protocol's name tables:
// each specialises `protocol::WireNames` with its raw values in declaration order, and the
// raw value is also its JSON form where it has one.
namespace velmar::app {

using protocol::allCases;
using protocol::Json;

template <class E>
std::string rawValue(E value) {
    return std::string(protocol::wireName(value));
}

// The case whose raw value equals `text` exactly (letter case included), or no value.
template <class E>
std::optional<E> fromRawValue(std::string_view text) {
    return protocol::fromWire<E>(text);
}

template <class E>
Json rawValueJson(E value) {
    return protocol::enumJson(value);
}

// Reads a JSON string that must be one of the raw values.
template <class E>
E rawValueFromJson(const Json& value, std::string_view key) {
    return protocol::asWireEnum<E>(value, key);
}

}  // namespace velmar::app
