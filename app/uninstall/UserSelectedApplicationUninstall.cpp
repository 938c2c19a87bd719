/*
 * Turns an application folder into an uninstall target and, later, a stored target back into a
 * folder path. chooseTarget gets a path from the provider and hands it to makeTarget, which pairs
 * bookmark bytes with the metadata read at that moment. resolveTarget starts from those bytes,
 * reads the metadata again and compares it with the stored candidate. The target carries
 * everything between the two steps; the service itself keeps only its options.
 */
#include "app/uninstall/UserSelectedApplicationUninstall.h"

#include "app/model/Bundle.h"
#include "app/model/ApplicationRegistry.h"
#include "platform/values/Try.h"

namespace velmar::app {

TextKey textKey(std::optional<UserSelectedApplicationUninstallError> error) {
    if (!error) return "application_uninstall.error.inspect_failed"_key;
    switch (*error) {
    case UserSelectedApplicationUninstallError::notAnApplication:
        return "application_uninstall.error.not_an_application"_key;
    case UserSelectedApplicationUninstallError::applicationUnavailable:
        return "application_uninstall.error.application_unavailable"_key;
    case UserSelectedApplicationUninstallError::identityChanged:
        return "application_uninstall.error.identity_changed"_key;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compiler
    // warnings can point out a newly added one.
    return "application_uninstall.error.inspect_failed"_key;
}
namespace {

namespace fs = std::filesystem;
using Error = UserSelectedApplicationUninstallError;

// Works on the text alone and follows no links: "/opt/x/../Foo.app" becomes "/opt/Foo.app". If the
// absolute path cannot be formed, the result is empty and isApplicationBundle then rejects it.
fs::path standardized(const fs::path& url) {
    std::error_code ignored;
    return fs::absolute(url, ignored).lexically_normal();
}

}  // namespace

UserSelectedApplicationUninstallService::UserSelectedApplicationUninstallService(Options options)
    : options_(std::move(options)) {
    // These three are called later without a check, so each needs a default here. The URL provider
    // may stay empty because chooseTarget tests it.
    if (!options_.metadataReader) options_.metadataReader = std::make_shared<BundleApplicationMetadataReader>(true);
    if (!options_.bookmarkCreator) options_.bookmarkCreator = makeBookmark;
    if (!options_.bookmarkResolver) options_.bookmarkResolver = resolveBookmark;
}

bool UserSelectedApplicationUninstallService::isApplicationBundle(const fs::path& url) {
    std::error_code error;
    // With the error argument, a missing or unreachable path gives false instead of throwing.
    return lowerCaseExtension(url) == "app" && fs::is_directory(url, error);
}

Expected<Bytes> UserSelectedApplicationUninstallService::makeBookmark(const fs::path& url) {
    // A relative path would depend on the working directory at the time it is resolved.
    if (!url.is_absolute()) return failure("a bookmark needs an absolute path: " + url.string());
    return bytesOf(url.lexically_normal().string());
}

Expected<UserSelectedApplicationBookmarkResolution> UserSelectedApplicationUninstallService::resolveBookmark(
    const Bytes& bookmark) {
    fs::path url = textOf(bookmark);
    // Does not look at the disk; resolveTarget checks that the folder exists.
    if (!url.is_absolute()) return failure("the bookmark holds no absolute path");
    return UserSelectedApplicationBookmarkResolution{url, false};
}

Expected<std::optional<UserSelectedApplicationUninstallTarget>, Error> UserSelectedApplicationUninstallService::chooseTarget() {
    auto url = options_.selectedURLProvider ? options_.selectedURLProvider() : std::nullopt;
    if (!url) return std::optional<UserSelectedApplicationUninstallTarget>{};
    // A rejected bundle leaves here as an error, which keeps it distinct from the empty success of
    // a cancel.
    return std::optional(VELMAR_TRY(makeTarget(*url)));
}

Expected<UserSelectedApplicationUninstallTarget, Error> UserSelectedApplicationUninstallService::makeTarget(
    const fs::path& url) {
    auto bundle = standardized(url);
    if (!isApplicationBundle(bundle)) return unexpected(Error::notAnApplication);
    auto bookmark = options_.bookmarkCreator(bundle);
    if (!bookmark) return unexpected(Error::applicationUnavailable);
    // The bookmark comes first because the locator is built from it.
    auto record =
        options_.metadataReader->readApplicationMetadata(bundle, ApplicationLocator::securityScopedBookmark(*bookmark));
    if (!record) return unexpected(Error::notAnApplication);
    InstalledApplicationCandidate candidate{record->id,  bundle.string(),          record->name,
                                            pathBaseName(bundle.string()), record->bundleIdentifier, record->version,
                                            std::nullopt};
    return UserSelectedApplicationUninstallTarget{std::move(candidate), std::move(*bookmark)};
}

Expected<fs::path, Error> UserSelectedApplicationUninstallService::resolveTarget(
    const UserSelectedApplicationUninstallTarget& target) {
    auto resolution = options_.bookmarkResolver(target.bookmarkData);
    // A stale bookmark is not renewed: the user chooses the application again.
    if (!resolution || resolution->isStale) return unexpected(Error::applicationUnavailable);
    auto bundle = standardized(resolution->url);
    if (!isApplicationBundle(bundle)) return unexpected(Error::applicationUnavailable);
    auto record = options_.metadataReader->readApplicationMetadata(
        bundle, ApplicationLocator::securityScopedBookmark(target.bookmarkData));
    // Unreadable metadata means unavailable here, not notAnApplication as in makeTarget, since
    // this target was accepted once.
    if (!record) return unexpected(Error::applicationUnavailable);
    // Another application may now sit at the same path. A changed version or name still passes;
    // only a different identifier is refused.
    if (!equalIgnoringCase(record->bundleIdentifier, target.candidate.bundleIdentifier))
        return unexpected(Error::identityChanged);
    return bundle;
}

}  // namespace velmar::app
