/*
 * Crosses a fixed list of well-known applications with the offered ones: the list gives the order,
 * the offered ones give the copies returned.
 */
#include "app/screens/clonewizard/QuickCloneApplications.h"

#include <algorithm>

#include "app/model/ApplicationRegistry.h"
#include "app/store/CommonApplicationDiscovery.h"

namespace velmar::app {

std::vector<ApplicationDescriptor> quickCloneApplications(const std::vector<ApplicationDescriptor>& applications,
                                                          AppLanguage resolvedLanguage) {
    // Any language but English gets the simplified Chinese list.
    const auto& definitions = resolvedLanguage == AppLanguage::english
                                  ? CommonApplicationDiscoveryService::englishDefinitions()
                                  : CommonApplicationDiscoveryService::simplifiedChineseDefinitions();
    std::vector<ApplicationDescriptor> picks;
    for (const auto& definition : definitions) {
        for (const auto& identifier : definition.bundleIdentifiers) {
            auto match = std::ranges::find_if(applications, [&](const ApplicationDescriptor& application) {
                return equalIgnoringCase(application.bundleIdentifier, identifier);
            });
            if (match == applications.end()) continue;
            picks.push_back(*match);
            // With two identifiers of one definition both offered, the earlier one is taken and
            // the second adds no further pick.
            break;
        }
    }
    return picks;
}

}  // namespace velmar::app
