#include "app/helperclient/HelperCompatibility.h"

#include <algorithm>

#include "app/model/Bundle.h"
#include "helper/protocol/BuildNumbers.h"

namespace velmar::app {

using protocol::HelperCapability;

std::optional<std::int64_t> requiredHelperBuild(const plist::Dictionary& infoDictionary) {
    auto found = infoDictionary.find(requiredHelperBuildKey);
    if (found == infoDictionary.end()) return std::nullopt;
    const auto* text = found->second.as<std::string>();
    if (!text) return std::nullopt;
    return protocol::parseBuildNumber(*text);
}

std::optional<std::int64_t> requiredHelperBuild() {
    auto info = Bundle::main().infoDictionary();
    if (!info) return std::nullopt;
    return requiredHelperBuild(*info);
}

const std::vector<HelperCapability>& requiredHelperCapabilities() {
    static const std::vector<HelperCapability> required = [] {
        constexpr HelperCapability optional[] = {
            HelperCapability::transactionalCloneRestoration,
            HelperCapability::applicationUninstallPlanning,
            HelperCapability::concurrentApplicationUninstallSizing,
            HelperCapability::applicationUninstallTimeBoundedSizing,
            HelperCapability::applicationUninstallPrivacyAccessGuidance,
            HelperCapability::applicationUninstallDeclaredNameDataDiscovery,
            HelperCapability::applicationUninstallExpandedUserDataDiscovery,
            HelperCapability::applicationUninstallGracefulTermination,
            HelperCapability::wrappedApplicationUninstallPlanning,
            HelperCapability::applicationUninstallReadableTrashDelivery,
            HelperCapability::userSelectedApplicationUninstallPlanning,
        };
        std::vector<HelperCapability> list;
        for (HelperCapability capability : protocol::allCases<HelperCapability>())
            if (std::ranges::find(optional, capability) == std::end(optional)) list.push_back(capability);
        return list;
    }();
    return required;
}

}  // namespace velmar::app
