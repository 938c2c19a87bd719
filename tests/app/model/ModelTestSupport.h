#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/Localization.h"
#include "platform/values/JsonFields.h"

namespace velmar::app::testing {

// The shipped tables, with the user's preferred languages fixed and a main bundle that
// exists nowhere (so its display name is its folder's name, "Velmar").
inline Localization shippedLocalization(std::vector<std::string> preferredLanguages = {"en-US"}) {
    auto preferences = std::make_shared<FixedLanguagePreferences>();
    preferences->preferred = std::move(preferredLanguages);
    return Localization(preferences, {Bundle::compiledIn()}, Bundle("/nonexistent/Velmar.app"));
}

// The value a JSON text decodes to; the text must be JSON.
template <class T>
T decoded(const std::string& text) {
    return T::fromJson(json::parse(text).value());
}

// Why a JSON text does not decode, or none when it does.
template <class T>
std::optional<std::string> decodingError(const std::string& text) {
    try {
        (void)decoded<T>(text);
        return std::nullopt;
    } catch (const json::FieldError& error) {
        return error.what();
    }
}

// The compact JSON text of a value.
template <class T>
std::string encoded(const T& value) {
    return json::writeCompact(value.toJson()).value();
}

}  // namespace velmar::app::testing
