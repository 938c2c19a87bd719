#pragma once

#include "helper/protocol/WireJson.h"

namespace velmar::protocol {

// A message without fields: written as {}, and any JSON value reads as it. `Tag` keeps
// the messages of different operations apart as types.
template <class Tag>
struct EmptyMessage {
    bool operator==(const EmptyMessage&) const = default;

    Json toJson() const { return Json::object(); }
    static EmptyMessage fromJson(const Json&) { return {}; }
};

}  // namespace velmar::protocol
