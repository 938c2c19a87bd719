#pragma once

#include <filesystem>
#include <vector>

#include "app/store/StoreServices.h"

namespace velmar::app {

// Finds a registered application on disk: a chosen one where it was chosen, one known by
// its bundle identifier among the bundles at the top of the application folders. The
// bundle found must carry the registration's bundle identifier; what its Info.plist says
// now comes back as the current record.
class BundleApplicationResolver final : public ApplicationResolving {
public:
    explicit BundleApplicationResolver(std::vector<std::filesystem::path> applicationFolders)
        : applicationFolders_(std::move(applicationFolders)) {}

    Expected<ApplicationResolution> resolve(const ApplicationDescriptor& application) override;

private:
    std::vector<std::filesystem::path> applicationFolders_;
};

}  // namespace velmar::app
