/*
 * Judges from a helper's status whether the application can work with it and which uninstall
 * features it may offer. helperStatusShortfall tests what is mandatory, and needs the minimum
 * build passed in, which requiredHelperBuild reads from the main bundle's information dictionary.
 * Capabilities listed as optional do not count as a shortfall; helperUninstallAvailability looks
 * at most of them separately.
 */
#include "app/helperclient/HelperCompatibility.h"

#include <algorithm>

#include "app/model/Bundle.h"
#include "helper/protocol/BuildNumbers.h"

namespace velmar::app {

using protocol::HelperCapability;
using protocol::HelperOperation;

namespace {

constexpr std::int64_t spokenProtocolVersions[] = {2, 3, 4};

template <class Item>
bool containsAll(const std::optional<std::vector<Item>>& list, std::initializer_list<Item> items) {
    // A status that leaves the list out is treated as one that offers none of the items.
    if (!list) return false;
    return std::ranges::all_of(items, [&](Item item) { return std::ranges::find(*list, item) != list->end(); });
}

}  // namespace

std::optional<std::int64_t> requiredHelperBuild(const plist::Dictionary& infoDictionary) {
    auto found = infoDictionary.find(requiredHelperBuildKey);
    if (found == infoDictionary.end()) return std::nullopt;
    const auto* text = found->second.as<std::string>();
    // Only a string value is read; a number stored under the key counts as no requirement found.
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
        // Required means every capability not named here, so a new enum case becomes mandatory at
        // once, and helpers that do not advertise it fall short until it is added to this list.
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

std::optional<HelperStatusShortfall> helperStatusShortfall(const protocol::HelperStatusResponse& status,
                                                           std::optional<std::int64_t> requiredBuild) {
    // The checks run in a fixed order and the first that fails is reported: a helper that speaks
    // version 5 and is not ready yields protocolVersion, not notReady.
    if (std::ranges::find(spokenProtocolVersions, status.protocolVersion) == std::end(spokenProtocolVersions))
        return HelperStatusShortfall::protocolVersion;
    if (status.state != protocol::HelperServiceState::ready) return HelperStatusShortfall::notReady;
    // An absent capability list fails this test, and the result is reported as a build shortfall
    // below.
    bool advertisesRequired = status.capabilities && std::ranges::all_of(requiredHelperCapabilities(), [&](HelperCapability capability) {
                                  return std::ranges::find(*status.capabilities, capability) != status.capabilities->end();
                              });
    // A missing or non-positive requirement is itself a shortfall, so a failed lookup of the
    // required build never lets a helper pass. An equal build is enough: with 40 required, 40
    // passes and 39 does not.
    if (!requiredBuild || *requiredBuild <= 0 || !status.buildNumber || *status.buildNumber < *requiredBuild ||
        !advertisesRequired)
        return HelperStatusShortfall::build;
    return std::nullopt;
}

HelperUninstallAvailability helperUninstallAvailability(const protocol::HelperStatusResponse& status) {
    HelperUninstallAvailability availability;
    // The helper must both advertise the capabilities and list the operations. Clone restoration
    // and readable trash delivery are optional too but are not asked for here, so a helper without
    // them still qualifies.
    availability.application =
        containsAll(status.capabilities,
                    {HelperCapability::applicationUninstallPlanning, HelperCapability::concurrentApplicationUninstallSizing,
                     HelperCapability::applicationUninstallTimeBoundedSizing,
                     HelperCapability::applicationUninstallPrivacyAccessGuidance,
                     HelperCapability::applicationUninstallDeclaredNameDataDiscovery,
                     HelperCapability::applicationUninstallExpandedUserDataDiscovery,
                     HelperCapability::applicationUninstallGracefulTermination,
                     HelperCapability::wrappedApplicationUninstallPlanning}) &&
        containsAll(status.supportedOperations,
                    {HelperOperation::inspectApplicationUninstall, HelperOperation::executeApplicationUninstall});
    // Builds on the application result, so this is never true when ordinary uninstall is
    // unavailable.
    availability.userSelected =
        availability.application &&
        containsAll(status.capabilities, {HelperCapability::userSelectedApplicationUninstallPlanning}) &&
        containsAll(status.supportedOperations, {HelperOperation::inspectUserSelectedApplicationUninstall});
    return availability;
}

}  // namespace velmar::app
