#pragma once

#include <filesystem>

#include "app/model/PersistedWorkspaceRecords.h"
#include "platform/values/Expected.h"

namespace velmar::app {

enum class ApplicationMetadataError { invalidApplication, missingBundleIdentifier, missingVersion };

// Reads an application bundle as a record to register, rejecting what is not a usable
// application. The record gets a new id and the given locator.
class ApplicationMetadataReading {
public:
    virtual ~ApplicationMetadataReading() = default;
    virtual Expected<PersistedApplicationRecord, ApplicationMetadataError> readApplicationMetadata(
        const std::filesystem::path& url, const ApplicationLocator& locator) const = 0;
};

// The bundle's Info.plist: its identifier, its short version and its name ("CFBundleDisplayName",
// else "CFBundleName", else the file name). Stateless: safe to use from any thread.
class BundleApplicationMetadataReader final : public ApplicationMetadataReading {
public:
    // With `validatesIcon` the bundle must also show an icon of some size.
    explicit BundleApplicationMetadataReader(bool validatesIcon) : validatesIcon_(validatesIcon) {}

    Expected<PersistedApplicationRecord, ApplicationMetadataError> readApplicationMetadata(
        const std::filesystem::path& url, const ApplicationLocator& locator) const override;

private:
    bool validatesIcon_;
};

// The non-empty "CFBundleIdentifier" of a bundle's Info.plist; none when unreadable.
std::optional<std::string> bundleIdentifierOfBundle(const std::filesystem::path& bundle);

// Lower case of an ASCII path extension, without the dot ("app" for "Name.APP").
std::string lowerCaseExtension(const std::filesystem::path& path);

}  // namespace velmar::app
