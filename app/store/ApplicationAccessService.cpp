/*
 * Turns bundles the user picks into application records and finds registered applications on disk
 * again. Both directions meet in the locator: makeRecord() stores the bundle's absolute path as
 * the bookmark's bytes, and resolve() reads those bytes back as a path. A registration without a
 * bookmark is searched for through the installed-application locator instead. Identifiers are
 * compared without regard to letter case throughout, and failures come back as values with a
 * readable message.
 */
#include "app/store/ApplicationAccessService.h"

#include "app/model/ApplicationRegistry.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

Unexpected<Error> applicationUnavailable(const std::string& bundleIdentifier) {
    return failure("the application " + bundleIdentifier + " is not available");
}

}  // namespace

std::string applicationMetadataErrorText(ApplicationMetadataError error) {
    switch (error) {
    case ApplicationMetadataError::invalidApplication: return "not a usable application bundle";
    case ApplicationMetadataError::missingBundleIdentifier: return "the application names no bundle identifier";
    case ApplicationMetadataError::missingVersion: return "the application names no version";
    }
    // Reached only by a value outside the named errors; with no default label, a compiler can warn
    // when a new error lacks its text.
    return "unreadable application";
}

// Walks the folders and reads the bundles anew on each call, with no cache. Several installed
// copies are all returned, in the order of the folders; bundles without a readable identifier are
// passed over.
std::vector<fs::path> ApplicationFolderLocator::applicationURLs(const std::string& bundleIdentifier) const {
    std::vector<fs::path> urls;
    for (const auto& folder : applicationFolders_)
        for (const auto& bundle : collectApplicationBundles(folder)) {
            auto identifier = bundleIdentifierOfBundle(bundle);
            if (identifier && equalIgnoringCase(*identifier, bundleIdentifier)) urls.push_back(bundle);
        }
    return urls;
}

ApplicationAccessService::ApplicationAccessService(BundleChoosing chooseBundles,
                                                   std::shared_ptr<const ApplicationMetadataReading> metadataReader,
                                                   std::shared_ptr<const InstalledApplicationLocating> applicationLocator,
                                                   std::shared_ptr<const Localization> localization)
    : chooseBundles_(std::move(chooseBundles)),
      metadataReader_(std::move(metadataReader)),
      applicationLocator_(std::move(applicationLocator)),
      localization_(std::move(localization)) {}

std::vector<fs::path> ApplicationAccessService::choose(bool allowsMultipleSelection) const {
    // Without a dialog the result is the same as when the user cancels.
    if (!chooseBundles_) return {};
    BundleChoice choice{allowsMultipleSelection};
    if (localization_) choice.confirmButtonText = localization_->text("common.choose"_key, AppLanguage::system);
    return chooseBundles_(choice);
}

Expected<PersistedApplicationRecord> ApplicationAccessService::makeRecord(const fs::path& url) const {
    std::error_code ignored;
    // A relative path is completed from the current directory. Normalising works on the text
    // alone, so "/opt/apps/../Foo.app" becomes "/opt/Foo.app" and symbolic links are not followed.
    auto bundle = fs::absolute(url, ignored).lexically_normal();
    auto locator = ApplicationLocator::securityScopedBookmark(bytesOf(bundle.string()));
    auto record = metadataReader_->readApplicationMetadata(bundle, locator);
    if (!record) return failure(bundle.string() + ": " + applicationMetadataErrorText(record.error()));
    return *record;
}

// Cancelling gives an empty list, which is a success. A failure from makeRecord returns at once
// and drops the records already read.
Expected<std::vector<PersistedApplicationRecord>> ApplicationAccessService::chooseApplications() {
    std::vector<PersistedApplicationRecord> records;
    for (const auto& url : choose(true)) {
        records.push_back(VELMAR_TRY(makeRecord(url)));
    }
    return records;
}

// Has three outcomes: no record, as a success, when the user cancels; a failure when the bundle is
// unreadable or has another identifier; otherwise the record. "org.Sample.App" is accepted for
// "org.sample.app".
Expected<std::optional<PersistedApplicationRecord>> ApplicationAccessService::chooseReplacementApplication(
    const std::string& expectedBundleIdentifier) {
    auto chosen = choose(false);
    if (chosen.empty()) return std::optional<PersistedApplicationRecord>{};
    auto record = VELMAR_TRY(makeRecord(chosen.front()));
    if (!equalIgnoringCase(record.bundleIdentifier, expectedBundleIdentifier))
        return failure("the chosen application is " + record.bundleIdentifier + ", not " + expectedBundleIdentifier);
    return std::optional(std::move(record));
}

// A bookmarked application is looked for at its stored path alone, with no search of the folders
// if it is gone from there. Without a bookmark and without a locator the list of places stays
// empty, and the application counts as unavailable.
Expected<ApplicationResolution> ApplicationAccessService::resolve(const ApplicationDescriptor& application) {
    std::vector<fs::path> places;
    if (const auto* bookmark = std::get_if<ApplicationLocator::SecurityScopedBookmark>(&application.locator.value)) {
        fs::path place = textOf(bookmark->data);
        // A relative path would point to different places depending on the current directory, so
        // it is refused.
        if (!place.is_absolute()) return applicationUnavailable(application.bundleIdentifier);
        places.push_back(place);
    } else if (applicationLocator_) {
        places = applicationLocator_->applicationURLs(application.bundleIdentifier);
    }
    // The first place that holds a readable bundle with the registration's identifier.
    for (const auto& place : places) {
        // The bundle is read again because another application may now be at that path. A place
        // that is unreadable or holds a different identifier is skipped, so a later copy can still
        // match.
        auto record = metadataReader_->readApplicationMetadata(place, application.locator);
        if (record && equalIgnoringCase(record->bundleIdentifier, application.bundleIdentifier))
            return ApplicationResolution{place, std::nullopt, std::move(*record)};
    }
    return applicationUnavailable(application.bundleIdentifier);
}

}  // namespace velmar::app
