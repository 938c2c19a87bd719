#pragma once

#include "helper/protocol/WireJson.h"

namespace velmar::protocol {

// What a message without fields accepts when it is read.
enum class EmptyMessageReading {
    anyValue,     // any JSON value, its content ignored
    objectsOnly,  // any JSON object, its members ignored
};

// A message without fields, written as {}. `Tag` keeps the messages of different operations
// apart as types.
template <class Tag, EmptyMessageReading reading = EmptyMessageReading::anyValue>
struct EmptyMessage {
    bool operator==(const EmptyMessage&) const = default;

    Json toJson() const { return Json::object(); }
    static EmptyMessage fromJson(const Json& value) {
        if constexpr (reading == EmptyMessageReading::objectsOnly) json::requireObject(value);
        return {};
    }
};

}  // namespace velmar::protocol
