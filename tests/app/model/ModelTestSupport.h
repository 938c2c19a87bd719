#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/model/Localization.h"

namespace velmar::app::testing {

// The shipped tables, with the user's preferred languages fixed and a main bundle that
// exists nowhere (so its display name is its folder's name, "Velmar").
inline Localization shippedLocalization(std::vector<std::string> preferredLanguages = {"en-US"}) {
    auto preferences = std::make_shared<FixedLanguagePreferences>();
    preferences->preferred = std::move(preferredLanguages);
    return Localization(preferences, {Bundle::compiledIn()}, Bundle("/nonexistent/Velmar.app"));
}

}  // namespace velmar::app::testing
