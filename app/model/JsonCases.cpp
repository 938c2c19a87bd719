/*
 * Finds the one listed case name present in a JSON object and returns its position together with a
 * reference to its value.
 */
#include "app/model/JsonCases.h"

#include <optional>

namespace velmar::app {

CaseMember readCaseMember(const Json& object, std::initializer_list<std::string_view> caseNames) {
    json::requireObject(object);
    std::optional<std::size_t> found;
    const Json* value = nullptr;
    std::size_t index = 0;
    for (std::string_view name : caseNames) {
        auto member = object.find(name);
        if (member != object.end()) {
            // For names {"a", "b"}, an object {"b": {}, "x": 1} gives index 1, while one holding
            // both names throws here.
            if (found) throw json::FieldError(invalidCaseCountMessage);
            found = index;
            value = &*member;
        }
        ++index;
    }
    if (!found) throw json::FieldError(invalidCaseCountMessage);
    if (!value->is_object()) json::fieldError(*(caseNames.begin() + *found), "not an object");
    // The reference points into the caller's object, which must outlive the result.
    return {*found, *value};
}

}  // namespace velmar::app
