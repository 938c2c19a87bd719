/*
 * Finds the names of a bundle in two stages. readBundleDisplayNames first collects one name per
 * .lproj folder, keyed by the folder's own name, and then derives both results from that map: the
 * localized names, through desktopLocaleOf, and the single name for all other locales. The single
 * name is searched by folder name, not by locale, which is why the map keeps the folder names. A
 * folder or strings file that cannot be read is passed over, and the Info.plist and the caller's
 * fallback remain as the last sources.
 */
#include "platform/tools/lsregister/BundleDisplayNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/plist/StringsFile.h"

namespace velmar::tools {

namespace {

// Compared with the file's size before it is read, so that a huge file in a bundle is never loaded
// for a name.
constexpr std::uint64_t largestStringsFile = 1'048'576;

// An empty text fails, although all_of alone would accept it. The cast matters because the
// character tests are undefined for negative char values, which bytes above 127 can be.
bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() && std::ranges::all_of(text, [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string raised(std::string_view text) {
    std::string result(text);
    for (auto& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// A strings file as a property list or as a classic "key" = "value"; table.
std::optional<std::string> displayNameIn(const std::filesystem::path& file) {
    // With an error code a missing file, the usual case in a localization folder, gives no name
    // instead of an exception.
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > largestStringsFile) return std::nullopt;
    auto bytes = fs::readFile(file);
    if (!bytes) return std::nullopt;
    std::map<std::string, std::string> table;
    // The property list is tried first, and the classic form only when the bytes do not parse as a
    // dictionary. Both fill the same table, so the choice of key below is made once.
    if (auto parsed = plist::parse(*bytes); parsed && parsed->isDictionary()) {
        for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
            if (auto value = parsed->string(key)) table.emplace(key, *value);
    } else if (auto strings = plist::parseStrings(*bytes)) {
        table = std::move(*strings);
    }
    // The order of the keys is the preference. An empty value counts as absent, so an empty
    // CFBundleDisplayName still lets CFBundleName through.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
        if (auto found = table.find(key); found != table.end() && !found->second.empty()) return found->second;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> desktopLocaleOf(std::string_view localization) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> legacyNames{{
        {"English", "en"}, {"French", "fr"}, {"German", "de"}, {"Japanese", "ja"}, {"Spanish", "es"},
        {"Italian", "it"}, {"Dutch", "nl"}, {"Korean", "ko"}, {"Portuguese", "pt"}, {"Russian", "ru"},
    }};
    // The match is exact and comes first, because the language test below refuses words this long.
    for (const auto& [legacy, locale] : legacyNames)
        if (localization == legacy) return std::string(locale);

    std::vector<std::string_view> parts;
    // Splits at either separator, so "zh-Hans_CN" gives three parts. The condition is "<=" so that
    // an empty text still yields one part for parts.front(), and "en-" yields an empty last part,
    // which the loop over the parts refuses.
    for (std::size_t start = 0; start <= localization.size();) {
        const auto end = localization.find_first_of("-_", start);
        parts.push_back(localization.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const auto language = parts.front();
    // "Base" has four letters and ends here.
    if (language.size() < 2 || language.size() > 3 || !allOf(language, std::isalpha)) return std::nullopt;
    std::string locale = lowered(language);
    std::optional<std::string> script;
    std::optional<std::string> region;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto part = parts[i];
        // A script counts only before the region: "zh-Hans-CN" is read, "zh-CN-Hans" is not. A
        // region is two letters or three digits, so "es-419" becomes "es_419".
        if (part.size() == 4 && allOf(part, std::isalpha) && !script && !region) {
            script = lowered(part);
        } else if (((part.size() == 2 && allOf(part, std::isalpha)) || (part.size() == 3 && allOf(part, std::isdigit))) &&
                   !region) {
            region = raised(part);
        } else {
            return std::nullopt;
        }
    }
    // Chinese is told apart by its script; the desktop tells it apart by a region.
    if (locale == "zh" && script && !region) region = *script == "hant" ? "TW" : "CN";
    // The script itself is not written: "zh-Hant" becomes "zh_TW", "zh-Hant-HK" becomes "zh_HK"
    // and "sr-Latn" becomes "sr".
    if (region) locale += "_" + *region;
    return locale;
}

BundleDisplayNames readBundleDisplayNames(const std::filesystem::path& bundle, const plist::Value* info,
                                          const std::string& fallback) {
    BundleDisplayNames names;
    std::map<std::string, std::string> byFolder;  // "zh-Hans" -> name
    std::error_code error;
    const auto resources = bundle / "Contents/Resources";
    // Without a resources folder the error is set at once, the loop does not run and the map stays
    // empty.
    for (std::filesystem::directory_iterator entry(resources, error), end; !error && entry != end; entry.increment(error)) {
        const auto folder = entry->path();
        if (folder.extension() != ".lproj" || !entry->is_directory(error)) continue;
        if (auto name = displayNameIn(folder / "InfoPlist.strings")) byFolder.emplace(folder.stem().string(), *name);
    }
    // Two folders can give the same locale, and emplace keeps the first. The map is sorted, so the
    // winner does not depend on the order of the directory: "sr" comes before "sr-Latn".
    for (const auto& [folder, name] : byFolder)
        if (auto locale = desktopLocaleOf(folder)) names.localized.emplace(*locale, name);

    // One name for every other locale: the development region's, as the system falls back to it.
    std::vector<std::string> preferred;
    if (info)
        if (auto region = info->string("CFBundleDevelopmentRegion")) preferred.push_back(*region);
    for (const char* folder : {"en", "English", "Base"}) preferred.emplace_back(folder);
    for (const auto& folder : preferred)
        if (auto found = byFolder.find(folder); found != byFolder.end()) {
            names.name = found->second;
            return names;
        }
    // A bundle that says its name is localized (a clone: its Info.plist keeps the neutral
    // "Clone") is named by its localizations even where none is the development region's:
    // one of that language first, else the first. Every menu language shows that name.
    if (const auto* localized = info ? info->find("LSHasLocalizedDisplayName") : nullptr;
        localized && localized->as<bool>() && *localized->as<bool>() && !byFolder.empty()) {
        // preferred is never empty here, as "en" is in it even without a development region. For
        // "zh_CN" the language is "zh"; the underscore in the test below keeps "fi" from matching
        // "fil".
        const auto region = desktopLocaleOf(preferred.front()).value_or("en");
        const auto language = region.substr(0, region.find('_'));
        auto sameLanguage = std::ranges::find_if(byFolder, [&](const auto& folder) {
            auto locale = desktopLocaleOf(folder.first);
            return locale && (*locale == language || locale->starts_with(language + "_"));
        });
        names.name = (sameLanguage != byFolder.end() ? sameLanguage : byFolder.begin())->second;
        return names;
    }
    std::optional<std::string> plain;
    if (info) plain = info->string("CFBundleDisplayName");
    if (!plain && info) plain = info->string("CFBundleName");
    names.name = plain.value_or(fallback);
    return names;
}

}  // namespace velmar::tools
