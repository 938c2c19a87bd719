/*
 * Turns a text key and a language into interface text, and works out the display name that fills
 * "{appName}". A lookup resolves the language, picks the bundle, finds the table's path and takes
 * the parsed table from a cache. The caches are function-local statics shared by all Localization
 * objects and guarded by a mutex, while the objects themselves are only read by their methods. A
 * step that finds nothing hands on to a fallback instead of reporting an error.
 */
#include "app/model/Localization.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "helper/protocol/TextNormalization.h"
#include "platform/plist/StringsFile.h"

namespace velmar::app {

namespace {

constexpr std::string_view infoPlistTableName = "InfoPlist";

std::optional<plist::StringsTable> readTableFile(const std::string& path) {
    auto data = readResourceFile(path);
    if (!data) return std::nullopt;
    auto table = plist::parseStrings(*data);
    if (!table) return std::nullopt;
    return std::move(*table);
}

// What tells one version of a file from the next. Compiled-in files cannot change while the
// program runs: all of them have the same identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    // Paths beginning with ":/" are Qt resources, which stat cannot see. The default identity
    // equals itself at each lookup, so such a file is not parsed again once it is cached.
    if (path.starts_with(":/")) return FileIdentity{};
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one number, so two writes within the same second can
    // still differ.
    return FileIdentity{status.st_dev, status.st_ino, status.st_size,
                        std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// Parsed files by path, read again only when a stat shows another version of the file.
template <typename Value>
class ParsedFileCache {
public:
    using Parse = std::optional<Value> (*)(const std::string& path);

    // The lock is not held while parsing, so a slow file does not hold up lookups of others. Two
    // threads may therefore parse the same file at once; both get a usable value and the later
    // insert stays in the map.
    std::shared_ptr<const Value> get(const std::string& path, Parse parse) {
        // The identity is taken before reading: a change during the read shows at the next lookup.
        auto identity = fileIdentity(path);
        // A file that cannot be examined gives null, even if an earlier version of it is still in
        // the map.
        if (!identity) return nullptr;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(path);
            if (found != entries_.end() && found->second.first == *identity) return found->second.second;
        }
        auto parsed = parse(path);
        // A failed parse is cached as null too, so a malformed file is not parsed again until its
        // identity changes.
        auto value = parsed ? std::make_shared<const Value>(std::move(*parsed)) : nullptr;
        std::lock_guard lock(mutex_);
        // Replacing an entry does not disturb callers still using the old value, because they
        // share its ownership.
        entries_.insert_or_assign(path, std::pair{*identity, value});
        return value;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<FileIdentity, std::shared_ptr<const Value>>> entries_;
};

std::shared_ptr<const plist::StringsTable> table(const std::string& path) {
    // Entries are keyed by path alone, not by parser, so each kind of parsed file has a cache of
    // its own.
    static ParsedFileCache<plist::StringsTable> tables;
    return tables.get(path, readTableFile);
}

// A strings file of Info.plist values as a dictionary. The strings format is one of the
// property-list formats, so an XML or binary property list is read too.
std::optional<plist::Dictionary> readInfoPlistStrings(const std::string& path) {
    auto data = readResourceFile(path);
    if (!data) return std::nullopt;
    // The strings parser goes first; data that it refuses is tried as a general property list
    // below.
    if (auto strings = plist::parseStrings(*data)) {
        plist::Dictionary dictionary;
        for (auto& [key, value] : *strings) dictionary.emplace(key, plist::Value(std::move(value)));
        return dictionary;
    }
    auto value = plist::parse(*data);
    if (!value) return std::nullopt;
    // A property list whose top level is something other than a dictionary, such as an array,
    // gives none.
    if (auto* dictionary = value->as<plist::Dictionary>()) return std::move(*dictionary);
    return std::nullopt;
}

std::shared_ptr<const plist::Dictionary> infoPlistStrings(const std::string& path) {
    static ParsedFileCache<plist::Dictionary> files;
    return files.get(path, readInfoPlistStrings);
}

std::optional<plist::Dictionary> readInfoDictionary(const std::string& path) {
    auto data = readResourceFile(path);
    if (!data) return std::nullopt;
    auto value = plist::parse(*data);
    if (!value) return std::nullopt;
    if (auto* dictionary = value->as<plist::Dictionary>()) return std::move(*dictionary);
    return std::nullopt;
}

// The bundle's Info.plist, as Bundle::infoDictionary reads it.
std::shared_ptr<const plist::Dictionary> infoDictionary(const Bundle& bundle) {
    static ParsedFileCache<plist::Dictionary> files;
    return files.get(bundle.path() + "/Contents/Info.plist", readInfoDictionary);
}

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again and the loop ends. The placeholder must not be empty, since it
// would match without end.
std::string replacedAll(std::string text, std::string_view placeholder, std::string_view replacement) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + replacement.size()))
        text.replace(at, placeholder.size(), replacement);
    return text;
}

}  // namespace

// The preferences are used without a null check, so the pointer must be set.
Localization::Localization(std::shared_ptr<const LanguagePreferencesProviding> preferences,
                           std::vector<Bundle> codeBundles, Bundle mainBundle)
    : preferences_(std::move(preferences)), codeBundles_(std::move(codeBundles)), mainBundle_(std::move(mainBundle)) {}

Localization Localization::standard() {
    return Localization(std::make_shared<SystemLanguagePreferences>(), {Bundle::compiledIn()}, Bundle::main());
}

AppLanguage Localization::resolvedLanguage(AppLanguage language) const {
    if (language != AppLanguage::system) return language;
    std::string identifier;
    auto stored = preferences_->storedLanguages();
    // One non-text element discards the whole stored list, and the preferred languages decide
    // instead.
    auto storedTexts = stored ? stringArray(*stored) : std::nullopt;
    if (storedTexts && !storedTexts->empty()) {
        identifier = storedTexts->front();
    } else if (auto preferred = preferences_->preferredLanguages(); !preferred.empty()) {
        identifier = preferred.front();
    } else {
        identifier = preferences_->currentLocaleIdentifier();
    }
    // Lowercasing first lets "ZH_tw" match as well as "zh-Hans"; "en_US" and "C" give English.
    return protocol::asciiLowercased(identifier).starts_with("zh") ? AppLanguage::simplifiedChinese
                                                                   : AppLanguage::english;
}

std::string Localization::localizationName(AppLanguage language) const {
    // The raw value "system" is no localization name, so the current locale's identifier stands in
    // for it.
    if (language == AppLanguage::system) return preferences_->currentLocaleIdentifier();
    return rawValue(language);
}

Bundle Localization::baseBundle() const {
    // Having an "en" localization is the test for holding the tables, whichever language was asked
    // for.
    for (const Bundle& candidate : codeBundles_)
        if (candidate.opens() && candidate.localizationBundle(rawValue(AppLanguage::english))) return candidate;
    return mainBundle_;
}

Bundle Localization::languageBundle(AppLanguage resolved) const {
    return baseBundle().localizationBundle(localizationName(resolved)).value_or(mainBundle_);
}

std::optional<std::string> Localization::infoPlistStringsDisplayName(AppLanguage language,
                                                                     const Bundle& bundle) const {
    auto path = bundle.resourcePath(infoPlistTableName, "strings", localizationName(language));
    if (!path) return std::nullopt;
    auto dictionary = infoPlistStrings(*path);
    return dictionary ? infoDictionaryDisplayName(dictionary.get()) : std::nullopt;
}

std::string Localization::applicationDisplayName(AppLanguage language, const Bundle& bundle) const {
    auto info = infoDictionary(bundle);
    std::optional<std::string> name;
    // The two branches can differ. Say the strings file sets only CFBundleName to "B" and
    // Info.plist sets CFBundleDisplayName to "A". A chosen language asks the strings file alone
    // and gives "B"; `system` asks the merged dictionary, where CFBundleDisplayName comes first,
    // and gives "A".
    if (language != AppLanguage::system) {
        name = infoPlistStringsDisplayName(language, bundle);
    } else {
        // The Info.plist localized for the user's preferences.
        plist::Dictionary localized = info ? *info : plist::Dictionary{};
        // The language is resolved here because the strings files are looked up by a concrete name
        // such as "en" or "zh-Hans".
        auto path = bundle.resourcePath(infoPlistTableName, "strings", localizationName(resolvedLanguage(language)));
        if (auto strings = path ? infoPlistStrings(*path) : nullptr)
            for (const auto& [key, value] : *strings) localized.insert_or_assign(key, value);
        name = infoDictionaryDisplayName(&localized);
    }
    // This also matters for `system`: a blank localized value hides the bundle's own in the merged
    // copy, and Info.plist is asked here by itself.
    if (!name && info) name = infoDictionaryDisplayName(info.get());
    return name ? *name : bundle.fileBaseName();
}

std::string Localization::tableText(TextKey key, AppLanguage language) const {
    Bundle bundle = languageBundle(resolvedLanguage(language));
    // Starting from the key means that a missing path, an unparsed table or an unknown key leaves
    // the key as the result.
    std::string text(key.key);
    if (auto path = bundle.resourcePath(tableName(key.table), "strings")) {
        if (auto loaded = table(*path)) {
            auto found = loaded->find(text);
            if (found != loaded->end()) text = found->second;
        }
    }
    return text;
}

std::string Localization::text(TextKey key, AppLanguage language, const TextArguments& arguments) const {
    // With arguments the text is read as a format. Without them it is returned as it stands, so
    // the name goes in unescaped and a "%" in the text needs no special care.
    if (!arguments.empty()) return formatText(textFormat(key, language), arguments);
    std::string text = tableText(key, language);
    // The name is looked up only for texts that contain the placeholder, which spares the others
    // the file checks behind it. The unresolved language is passed on, so `system` keeps its own
    // way of finding the name.
    if (text.find(appNamePlaceholder) != std::string::npos)
        text = replacedAll(std::move(text), appNamePlaceholder, applicationDisplayName(language, baseBundle()));
    return text;
}

// The result is still a format even when no name was inserted, so it has to go through formatText
// before it is shown.
std::string Localization::textFormat(TextKey key, AppLanguage language) const {
    std::string text = tableText(key, language);
    // The name goes in as a literal part of the format, so that a "%" in it cannot become a
    // directive.
    if (text.find(appNamePlaceholder) != std::string::npos)
        text = replacedAll(std::move(text), appNamePlaceholder, escapedForFormat(applicationDisplayName(language, baseBundle())));
    return text;
}

std::optional<std::string> infoDictionaryDisplayName(const plist::Dictionary* dictionary) {
    if (!dictionary) return std::nullopt;
    // A CFBundleDisplayName of "  " trims to nothing and is passed over, so a CFBundleName of "
    // Notes " then gives "Notes". A value that is not a text is passed over in the same way.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        auto found = dictionary->find(key);
        if (found == dictionary->end()) continue;
        if (const auto* text = found->second.as<std::string>()) {
            auto trimmed = protocol::trimWhitespaceAndNewlines(*text);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> stringArray(
    const std::vector<LanguagePreferencesProviding::StoredValue>& values) {
    std::vector<std::string> texts;
    for (const auto& value : values) {
        // The list is taken whole or not at all. An empty list gives an empty vector rather than
        // none, which is why resolvedLanguage checks for emptiness separately.
        if (!value) return std::nullopt;
        texts.push_back(*value);
    }
    return texts;
}

}  // namespace velmar::app
