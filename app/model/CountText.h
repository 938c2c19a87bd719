#pragma once

#include <cstdint>
#include <string>

#include "app/model/InterfaceSettings.h"
#include "app/model/Localization.h"
#include "app/model/TextKey.h"

namespace velmar::app {

// The texts of a count: `one` for a count the language writes as a single thing, `other` for
// every other count. Both keys are in both tables; a language with one form gives `other` always.
struct CountTextKey {
    TextKey one;
    TextKey other;
};

// The key of `count`'s form in a resolved language: English sets 1 apart, Chinese writes every
// count alike.
TextKey countTextKey(const CountTextKey& key, std::int64_t count, AppLanguage resolved);

// The text of a count in the form `language` uses for it; `arguments` as for Localization::text.
std::string countText(const Localization& localization, const CountTextKey& key, std::int64_t count,
                      AppLanguage language, const TextArguments& arguments);

}  // namespace velmar::app
