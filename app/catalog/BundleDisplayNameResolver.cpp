#include "app/catalog/BundleDisplayNameResolver.h"

#include <QString>
#include <algorithm>

#include "app/model/Bundle.h"
#include "platform/plist/StringsFile.h"

namespace velmar::app {
namespace {

std::optional<std::string> trimmedName(const std::string& text) {
    auto trimmed = QString::fromStdString(text).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

// "CFBundleDisplayName", then "CFBundleName": the first that is a non-blank text.
template <class Lookup>
std::optional<std::string> infoDisplayName(Lookup textFor) {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
        if (auto text = textFor(key))
            if (auto name = trimmedName(*text)) return name;
    return std::nullopt;
}

std::string normalized(std::string identifier) {
    std::ranges::replace(identifier, '_', '-');
    std::ranges::transform(identifier, identifier.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return identifier;
}

std::string languagePart(const std::string& identifier) {
    auto form = normalized(identifier);
    return form.substr(0, form.find('-'));
}

// The script a language tag is written in: its script part ("zh-Hant"), else the one its
// region implies for Chinese ("zh-TW"); empty when the tag does not tell.
std::string scriptPart(const std::string& identifier) {
    const auto form = normalized(identifier);
    std::string region;
    for (std::size_t start = form.find('-'); start != std::string::npos;) {
        const auto end = form.find('-', start + 1);
        const auto part = form.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (part.size() == 4) return part;
        if (region.empty() && (part.size() == 2 || part.size() == 3)) region = part;
        start = end;
    }
    if (languagePart(form) != "zh") return {};
    if (region == "cn" || region == "sg") return "hans";
    if (region == "tw" || region == "hk" || region == "mo") return "hant";
    return {};
}

// The same language in another region, never in another script (Simplified Chinese is not
// shown in Traditional characters, nor the other way round): a localization of a known script
// serves only a preference of that script.
bool isSameLanguage(const std::string& preferred, const std::string& localization) {
    if (languagePart(preferred) != languagePart(localization)) return false;
    const auto offered = scriptPart(localization);
    return offered.empty() || offered == scriptPart(preferred);
}

// The exact match first, in the order of preference; then the same language in another
// region.
std::optional<std::string> preferredLocalization(const std::vector<std::string>& localizations,
                                                 const std::vector<std::string>& preferred) {
    for (const auto& language : preferred)
        for (const auto& localization : localizations)
            if (normalized(language) == normalized(localization)) return localization;
    for (const auto& language : preferred)
        for (const auto& localization : localizations)
            if (isSameLanguage(language, localization)) return localization;
    return std::nullopt;
}

std::vector<std::string> localizationsOf(const std::filesystem::path& bundle) {
    std::vector<std::string> localizations;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(bundle / "Contents" / "Resources", error), end;
         !error && entry != end; entry.increment(error))
        if (entry->path().extension() == ".lproj") localizations.push_back(entry->path().stem().string());
    std::ranges::sort(localizations);
    return localizations;
}

}  // namespace

std::optional<std::string> BundleDisplayNameResolver::resolve(const std::filesystem::path& url, AppLanguage language) {
    Bundle bundle(url.string());
    if (!bundle.opens()) return std::nullopt;
    std::vector<std::string> preferred;
    switch (language) {
    case AppLanguage::simplifiedChinese: preferred = {"zh-Hans", "zh_CN", "zh"}; break;
    case AppLanguage::english: preferred = {"en"}; break;
    case AppLanguage::system: preferred = systemPreferredLanguages_(); break;
    }
    if (auto localization = preferredLocalization(localizationsOf(url), preferred)) {
        auto strings = bundle.resourcePath("InfoPlist", "strings", *localization);
        auto table = strings ? plist::readStringsFile(*strings) : Expected<plist::StringsTable>(failure("none"));
        if (table) {
            auto name = infoDisplayName([&](const char* key) -> std::optional<std::string> {
                auto found = table->find(key);
                return found == table->end() ? std::nullopt : std::optional(found->second);
            });
            if (name) return name;
        }
    }
    auto info = bundle.infoDictionary().value_or(plist::Dictionary{});
    auto name = infoDisplayName([&](const char* key) -> std::optional<std::string> {
        auto found = info.find(key);
        const auto* text = found == info.end() ? nullptr : found->second.as<std::string>();
        return text ? std::optional(*text) : std::nullopt;
    });
    if (name) return name;
    return trimmedName(pathBaseName(url.string()));
}

}  // namespace velmar::app
