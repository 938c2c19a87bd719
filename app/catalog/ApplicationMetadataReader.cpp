/*
 * Checks that a path is a usable application bundle and turns its Info.plist into a record. The
 * checks run from cheap to costly, and the first that fails decides the error: extension and
 * directory, identifier, version, name, and last the icon, if asked for. The small helpers for
 * extension and identifier serve other code as well.
 */
#include "app/catalog/ApplicationMetadataReader.h"

#include <QString>
#include <algorithm>

#include "app/model/Bundle.h"
#include "app/catalog/ApplicationIcons.h"
#include "app/model/ApplicationRegistry.h"

namespace velmar::app {
namespace {

// A value of another type than string counts as missing.
std::optional<std::string> infoText(const plist::Dictionary& info, const char* key) {
    auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    const auto* text = found->second.as<std::string>();
    return text ? std::optional(*text) : std::nullopt;
}

}  // namespace

// A name whose only dot leads, such as ".app", has no extension for std::filesystem and gives an
// empty string.
std::string lowerCaseExtension(const std::filesystem::path& path) {
    auto extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return lowerCased(std::move(extension));
}

std::optional<std::string> bundleIdentifierOfBundle(const std::filesystem::path& bundle) {
    auto info = Bundle(bundle.string()).infoDictionary();
    auto identifier = info ? infoText(*info, "CFBundleIdentifier") : std::nullopt;
    if (!identifier || identifier->empty()) return std::nullopt;
    return identifier;
}

Expected<PersistedApplicationRecord, ApplicationMetadataError> BundleApplicationMetadataReader::readApplicationMetadata(
    const std::filesystem::path& url, const ApplicationLocator& locator) const {
    if (lowerCaseExtension(url) != "app") return unexpected(ApplicationMetadataError::invalidApplication);
    std::error_code error;
    if (!std::filesystem::is_directory(url, error)) return unexpected(ApplicationMetadataError::invalidApplication);
    // An unreadable Info.plist becomes an empty dictionary and is therefore reported as a missing
    // bundle identifier.
    auto info = Bundle(url.string()).infoDictionary().value_or(plist::Dictionary{});
    auto bundleIdentifier = infoText(info, "CFBundleIdentifier").value_or("");
    if (bundleIdentifier.empty()) return unexpected(ApplicationMetadataError::missingBundleIdentifier);
    auto version = infoText(info, "CFBundleShortVersionString").value_or("");
    if (version.empty()) return unexpected(ApplicationMetadataError::missingVersion);
    auto name = infoText(info, "CFBundleDisplayName");
    // The fallback goes by presence, not content: a blank CFBundleDisplayName does not give way to
    // CFBundleName but is rejected below.
    if (!name) name = infoText(info, "CFBundleName");
    if (!name) name = pathBaseName(url.string());
    if (QString::fromStdString(*name).trimmed().isEmpty()) return unexpected(ApplicationMetadataError::invalidApplication);
    if (validatesIcon_) {
        auto icon = applicationIconImage(url);
        // A bundle that names no icon passes with the generic picture; only a named file that
        // exists but cannot be decoded gives zero size.
        if (icon.width() <= 0 || icon.height() <= 0) return unexpected(ApplicationMetadataError::invalidApplication);
    }
    return PersistedApplicationRecord{Uuid::random(), *name, bundleIdentifier, version, locator};
}

}  // namespace velmar::app
