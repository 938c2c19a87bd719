/*
 * Picks between the two keys of a counted text: `one` needs both English and a count of exactly 1,
 * so 0, 2 and -1 take `other`.
 */
#include "app/model/CountText.h"

namespace velmar::app {

TextKey countTextKey(const CountTextKey& key, std::int64_t count, AppLanguage resolved) {
    return resolved == AppLanguage::english && count == 1 ? key.one : key.other;
}

std::string countText(const Localization& localization, const CountTextKey& key, std::int64_t count,
                      AppLanguage language, const TextArguments& arguments) {
    // The form is chosen from the resolved language, because a setting such as
    // `AppLanguage::system` would never compare equal to `english`.
    return localization.text(countTextKey(key, count, localization.resolvedLanguage(language)), language, arguments);
}

}  // namespace velmar::app
