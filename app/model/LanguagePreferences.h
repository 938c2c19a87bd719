#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmar::app {

// The user's language preferences, in the order the interface language consults them.
class LanguagePreferencesProviding {
public:
    // One element of a stored list: its text, or none for a value that is not a text.
    using StoredValue = std::optional<std::string>;

    virtual ~LanguagePreferencesProviding() = default;

    // The application's own setting "AppleLanguages", read only: none when it is not set
    // or is not a list.
    virtual std::optional<std::vector<StoredValue>> storedLanguages() const = 0;
    // The platform's preferred languages, most preferred first.
    virtual std::vector<std::string> preferredLanguages() const = 0;
    // The identifier of the current locale ("en_US", "C").
    virtual std::string currentLocaleIdentifier() const = 0;
};

// This system's preferences: the setting from the application's settings store (QSettings),
// the languages of the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as Qt reads them)
// and the system locale. Read afresh on every call.
class SystemLanguagePreferences final : public LanguagePreferencesProviding {
public:
    std::optional<std::vector<StoredValue>> storedLanguages() const override;
    std::vector<std::string> preferredLanguages() const override;
    std::string currentLocaleIdentifier() const override;
};

// Fixed preferences, for tests and previews.
struct FixedLanguagePreferences final : LanguagePreferencesProviding {
    std::optional<std::vector<StoredValue>> stored{};
    std::vector<std::string> preferred{};
    std::string localeIdentifier = "en_US";

    std::optional<std::vector<StoredValue>> storedLanguages() const override { return stored; }
    std::vector<std::string> preferredLanguages() const override { return preferred; }
    std::string currentLocaleIdentifier() const override { return localeIdentifier; }
};

}  // namespace velmar::app
