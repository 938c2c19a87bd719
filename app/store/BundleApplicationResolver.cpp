/*
 * Turns an application descriptor into a bundle on disk and the record read from it. It first
 * gathers the places to look, then returns the first one whose bundle identifier matches without
 * regard to case.
 */
#include "app/store/BundleApplicationResolver.h"

#include <algorithm>

#include "app/store/ApplicationBundleRecord.h"
#include "app/store/ApplicationRegistry.h"

namespace velmar::app {

Expected<ApplicationResolution> BundleApplicationResolver::resolve(const ApplicationDescriptor& application) {
    std::vector<std::filesystem::path> places;
    if (const auto* bookmark = std::get_if<ApplicationLocator::SecurityScopedBookmark>(&application.locator.value)) {
        // The bookmark's data is read as a path, and the application folders are not searched when
        // it fails to match.
        places.push_back(textOf(bookmark->data));
    } else {
        for (const auto& folder : applicationFolders_) {
            std::error_code error;
            std::vector<std::filesystem::path> bundles;
            // With the error code a missing or unreadable folder ends the loop instead of
            // throwing, and bundles found before the error still count.
            for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
                if (entry->path().extension() == ".app") bundles.push_back(entry->path());
            std::ranges::sort(bundles);  // the same choice every time when two copies are installed
            std::ranges::move(bundles, std::back_inserter(places));
        }
    }
    for (const auto& place : places) {
        auto record = applicationRecordOfBundle(place);
        if (!record || !equalIgnoringCase(record->bundleIdentifier, application.bundleIdentifier)) continue;
        record->id = application.id;
        record->locator = application.locator;
        return ApplicationResolution{place, std::nullopt, std::move(*record)};
    }
    return failure("the application " + application.bundleIdentifier + " is not available");
}

}  // namespace velmar::app
