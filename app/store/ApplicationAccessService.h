#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/Localization.h"
#include "app/catalog/ApplicationMetadataReader.h"
#include "app/store/StoreServices.h"

namespace velmar::app {

// Where the applications with a bundle identifier are installed, in a fixed order.
class InstalledApplicationLocating {
public:
    virtual ~InstalledApplicationLocating() = default;
    virtual std::vector<std::filesystem::path> applicationURLs(const std::string& bundleIdentifier) const = 0;
};

// The bundles in the application folders, at any depth (the catalog's walk), whose
// Info.plist names the bundle identifier in any letter case.
class ApplicationFolderLocator final : public InstalledApplicationLocating {
public:
    explicit ApplicationFolderLocator(std::vector<std::filesystem::path> applicationFolders)
        : applicationFolders_(std::move(applicationFolders)) {}

    std::vector<std::filesystem::path> applicationURLs(const std::string& bundleIdentifier) const override;

private:
    std::vector<std::filesystem::path> applicationFolders_;
};

// What the open dialog for application bundles is asked for.
struct BundleChoice {
    bool allowsMultipleSelection = false;
    std::string confirmButtonText{};  // empty: the dialog's own

    bool operator==(const BundleChoice&) const = default;
};

// The one place where the user picks application bundles and where a registered
// application is found on disk again. A bookmark on this desktop is the bundle's absolute
// path: nothing grants scoped access, and a path never goes stale.
class ApplicationAccessService final : public ApplicationAccessServing, public ApplicationResolving {
public:
    // The open dialog for application bundles: the chosen ones (several only when asked),
    // none when the user cancels.
    using BundleChoosing = std::function<std::vector<std::filesystem::path>(const BundleChoice& choice)>;

    // `localization` names the dialog's confirm button in the system's language (the dialog
    // belongs to the desktop, not to the interface language); none: the dialog's own text.
    ApplicationAccessService(BundleChoosing chooseBundles, std::shared_ptr<const ApplicationMetadataReading> metadataReader,
                             std::shared_ptr<const InstalledApplicationLocating> applicationLocator,
                             std::shared_ptr<const Localization> localization = nullptr);

    // In the order chosen; the first bundle that cannot be read fails the whole choice.
    Expected<std::vector<PersistedApplicationRecord>> chooseApplications() override;
    Expected<std::optional<PersistedApplicationRecord>> chooseReplacementApplication(
        const std::string& expectedBundleIdentifier) override;
    Expected<ApplicationResolution> resolve(const ApplicationDescriptor& application) override;

    // A chosen bundle as a record, bookmarked where it was chosen.
    Expected<PersistedApplicationRecord> makeRecord(const std::filesystem::path& url) const;

private:
    std::vector<std::filesystem::path> choose(bool allowsMultipleSelection) const;

    BundleChoosing chooseBundles_;
    std::shared_ptr<const ApplicationMetadataReading> metadataReader_;
    std::shared_ptr<const InstalledApplicationLocating> applicationLocator_;
    std::shared_ptr<const Localization> localization_;
};

// The text of a metadata error, for the messages built on it.
std::string applicationMetadataErrorText(ApplicationMetadataError error);

}  // namespace velmar::app
