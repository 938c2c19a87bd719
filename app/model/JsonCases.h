#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/values/JsonFields.h"

// Enumerations with a payload in JSON: an object with exactly one member named after the
// case, holding an object of the case's values ("_0" for an unlabelled one). Members with
// other names are ignored.
namespace velmar::app {

using json::Json;

inline constexpr char invalidCaseCountMessage[] = "Invalid number of keys found, expected one.";

struct CaseMember {
    std::size_t index;  // position of the case name in the list given
    const Json& value;  // the case's object
};

// The one case present; zero or several throw json::FieldError with
// `invalidCaseCountMessage`. The case's value must be an object.
CaseMember readCaseMember(const Json& object, std::initializer_list<std::string_view> caseNames);

// {"<caseName>": inner}
inline Json caseObject(std::string_view caseName, Json inner) {
    Json object = Json::object();
    object[std::string(caseName)] = std::move(inner);
    return object;
}

}  // namespace velmar::app
