/*
 * Produces the alert's texts and works out which languages to ask for. The locale variables become
 * a preference list, the bundle's language selection picks a table by it, and localizedText looks
 * up both the message and the application name there before joining them. Each lookup falls back
 * to the built-in English by itself, so a partly filled table still gives a complete text.
 */
#include "gatekeeper/LocalizedTexts.h"

#include <cstdlib>

namespace velmar::gatekeeper {

namespace {

struct KeyTexts {
    std::string_view tableKey;
    std::string_view fallback;
};

// Indexed by the numeric value of GatekeeperLocalizationKey, so the rows must stay in the order of
// the enumerators.
constexpr KeyTexts keyTexts[] = {
    {"launch.title", "Please Launch from %@"},
    {"launch.external.message",
     "This clone must be launched securely from %@ to keep its accounts and data isolated."},
    {"launch.authorization_failed.message",
     "Unable to verify the launch request. Please return to %@ and try again."},
    {"action.confirm", "OK"},
};

constexpr std::string_view placeholder = "%@";

const KeyTexts& textsOf(GatekeeperLocalizationKey key) { return keyTexts[static_cast<std::size_t>(key)]; }

// Only a missing entry falls back; an entry that is present but empty is returned empty.
std::string valueOr(const plist::StringsTable& table, std::string_view key, std::string_view otherwise) {
    auto found = table.find(std::string(key));
    return found != table.end() ? found->second : std::string(otherwise);
}

// "zh_CN.UTF-8@modifier" -> "zh-CN"; none for the portable locale or an empty entry.
std::optional<std::string> languageOfLocale(std::string_view locale) {
    // Cuts at whichever of '.' and '@' comes first; with neither, find_first_of gives npos and the
    // whole text stays.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::string language(locale);
    for (char& c : language)
        if (c == '_') c = '-';
    return language;
}

}  // namespace

std::string_view tableKey(GatekeeperLocalizationKey key) { return textsOf(key).tableKey; }

std::string_view fallbackText(GatekeeperLocalizationKey key) { return textsOf(key).fallback; }

std::string formatLocalizedText(GatekeeperLocalizationKey key, std::string_view text, std::string_view name) {
    std::string result(text);
    if (key == GatekeeperLocalizationKey::confirm) return result;
    // The inserted name is not searched again, so a "%@" inside it stays as it is.
    if (auto at = result.find(placeholder); at != std::string::npos) result.replace(at, placeholder.size(), name);
    return result;
}

std::string localizedText(GatekeeperLocalizationKey key, const std::vector<std::string>& preferredLanguages,
                          const std::optional<GatekeeperResourceBundle>& bundle) {
    const std::string_view fallback = fallbackText(key);
    std::optional<LanguageTable> language;
    if (bundle) language = selectLocalizationLanguage(preferredLanguages, *bundle);
    // With no language chosen, the application name is the built-in one as well.
    if (!language) return formatLocalizedText(key, fallback, builtInApplicationName);
    const plist::StringsTable noTable;
    // A language without a table is read as an empty one, so both lookups below take their
    // fallbacks.
    const plist::StringsTable& table = language->table ? *language->table : noTable;
    return formatLocalizedText(key, valueOr(table, tableKey(key), fallback),
                               valueOr(table, applicationNameKey, builtInApplicationName));
}

std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& lookup) {
    std::vector<std::string> languages;
    if (const char* list = lookup("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto end = rest.find(':');
            // Empty entries are skipped: "de::fr" gives "de" and "fr".
            if (auto language = languageOfLocale(rest.substr(0, end))) languages.push_back(std::move(*language));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* locale = lookup(variable);
        if (!locale || !*locale) continue;
        if (auto language = languageOfLocale(locale)) languages.push_back(std::move(*language));
        // The first variable that is set decides, even when it names no language: LC_ALL=C hides
        // LANG=de_DE.
        break;
    }
    return languages;
}

std::vector<std::string> preferredLanguagesFromEnvironment() {
    return preferredLanguagesFromEnvironment([](const char* name) { return std::getenv(name); });
}

}  // namespace velmar::gatekeeper
