#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/model/Localization.h"
#include "app/store/ApplicationAccessService.h"
#include "app/store/StoreServices.h"

namespace velmar::app {

// A well-known application, under the bundle identifiers it has been published with.
struct CommonApplicationDefinition {
    std::string displayName;
    std::vector<std::string> bundleIdentifiers;  // the first with a readable installed bundle counts

    bool operator==(const CommonApplicationDefinition&) const = default;
};

// Which of a few well-known applications are installed: the first workspace starts with
// them, and clone creation offers them as quick picks.
class CommonApplicationDiscoveryService final : public CommonApplicationDiscovering {
public:
    struct Options {
        std::vector<CommonApplicationDefinition> definitions{};  // only without the built-in lists
        std::shared_ptr<const InstalledApplicationLocating> locator{};
        std::shared_ptr<const ApplicationMetadataReading> metadataReader{};
        bool usesBuiltInDefinitions = true;  // the list of the interface language
        std::shared_ptr<const Localization> localization{};  // resolves the system language
    };

    explicit CommonApplicationDiscoveryService(Options options) : options_(std::move(options)) {}

    static const std::vector<CommonApplicationDefinition>& simplifiedChineseDefinitions();
    static const std::vector<CommonApplicationDefinition>& englishDefinitions();

    std::vector<PersistedApplicationRecord> discover(AppLanguage language) override;
    // At most `limit` records, one per definition and per bundle identifier, in definition
    // order; each found again later by its bundle identifier.
    std::vector<PersistedApplicationRecord> discoverInstalledApplications(
        const std::vector<CommonApplicationDefinition>& definitions, int limit) const;

private:
    Options options_;
};

}  // namespace velmar::app
