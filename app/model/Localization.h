#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/Bundle.h"
#include "app/model/InterfaceSettings.h"
#include "app/model/LanguagePreferences.h"
#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"

namespace velmar::app {

// The placeholder for the application's display name; it may stand in any interface text.
inline constexpr char appNamePlaceholder[] = "{appName}";

// Looks up interface texts in Simplified Chinese or English. Every lookup resolves the
// language and finds the bundles again, so a new preference or interface language shows at
// the next lookup; parsed files are kept and read again only when a stat shows the file
// changed (device, inode, size or modification time). Never fails: each step
// falls back (an unknown key gives the key itself). Safe to use from any thread.
class Localization {
public:
    // `codeBundles`: where the tables may be, in order; the first that has an "en"
    // localization is the base bundle, else `mainBundle`.
    Localization(std::shared_ptr<const LanguagePreferencesProviding> preferences, std::vector<Bundle> codeBundles,
                 Bundle mainBundle);

    // The application's: the system's preferences, the compiled-in tables, its own bundle.
    static Localization standard();

    // `system` follows the first stored language, else the first preferred language, else
    // the current locale; any identifier beginning with "zh" (traditional too) gives
    // Simplified Chinese, every other one English.
    AppLanguage resolvedLanguage(AppLanguage language) const;
    Bundle baseBundle() const;
    // The bundle of a resolved language's localization folder, else the main bundle.
    Bundle languageBundle(AppLanguage resolved) const;
    const Bundle& mainBundle() const { return mainBundle_; }

    // The bundle's name: from the language's "InfoPlist" strings file (for `system` the
    // bundle's Info.plist localized for the user's preferences), then its Info.plist, then
    // its folder's name.
    std::string applicationDisplayName(AppLanguage language, const Bundle& bundle) const;
    std::optional<std::string> infoPlistStringsDisplayName(AppLanguage language, const Bundle& bundle) const;

    // The interface text of `key` in `language`, "{appName}" replaced by the base bundle's
    // display name. With arguments the text is a format (see formatText); the name is
    // put in so that a "%" in it stays a "%".
    std::string text(TextKey key, AppLanguage language, const TextArguments& arguments = {}) const;
    // The text of `key` as a format for formatText: "{appName}" replaced by the display name
    // written so that the format reads it literally. Filling it gives `text` with arguments.
    std::string textFormat(TextKey key, AppLanguage language) const;

private:
    std::string localizationName(AppLanguage language) const;
    // The table's text of `key` in `language`, else the key itself.
    std::string tableText(TextKey key, AppLanguage language) const;

    std::shared_ptr<const LanguagePreferencesProviding> preferences_;
    std::vector<Bundle> codeBundles_;
    Bundle mainBundle_;
};

// CFBundleDisplayName, then CFBundleName: the first that is a text with something left
// after trimming white space and line breaks, trimmed.
std::optional<std::string> infoDictionaryDisplayName(const plist::Dictionary* dictionary);

// The list's texts, or none when any element is not a text.
std::optional<std::vector<std::string>> stringArray(const std::vector<LanguagePreferencesProviding::StoredValue>& values);

}  // namespace velmar::app
