/*
 * Turns a chosen bundle path into a registration record, refusing a path without the .app
 * extension and a bundle whose property list cannot be read or names no identifier. The identifier
 * is the one text required of it; the version may be left empty.
 */
#include "app/store/ApplicationBundleRecord.h"

#include "app/model/Bundle.h"

namespace velmar::app {
namespace {

// A missing key and a value that is not a string both come back as empty text, so callers have one
// condition to test.
std::string infoText(const plist::Dictionary& info, const char* key) {
    auto found = info.find(key);
    if (found == info.end()) return {};
    const auto* text = found->second.as<std::string>();
    return text ? *text : std::string();
}

}  // namespace

Expected<PersistedApplicationRecord> applicationRecordOfBundle(const std::filesystem::path& bundle) {
    auto absolute = std::filesystem::absolute(bundle).lexically_normal();
    if (absolute.extension() != ".app") return failure("not an application bundle: " + absolute.string());
    auto info = Bundle(absolute.string()).infoDictionary();
    if (!info) return failure("the application's Info.plist cannot be read: " + absolute.string());
    auto bundleIdentifier = infoText(*info, "CFBundleIdentifier");
    if (bundleIdentifier.empty()) return failure("the application names no bundle identifier: " + absolute.string());
    // An empty display name gives way to the bundle name, and that to the last part of the path.
    auto name = infoText(*info, "CFBundleDisplayName");
    if (name.empty()) name = infoText(*info, "CFBundleName");
    if (name.empty()) name = pathBaseName(absolute.string());
    return PersistedApplicationRecord{Uuid::random(), name, bundleIdentifier, infoText(*info, "CFBundleShortVersionString"),
                                      ApplicationLocator::securityScopedBookmark(bytesOf(absolute.string()))};
}

}  // namespace velmar::app
