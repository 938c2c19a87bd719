/*
 * Turns a list of known applications into records for those installed on this machine. Discovery
 * picks a list by language, or takes the one from the options, and hands it to the lookup, which
 * asks the locator for bundle URLs and the metadata reader for a record of each. A definition that
 * yields no readable bundle is left out, so an empty result is normal. The service keeps no state
 * between calls.
 */
#include "app/store/CommonApplicationDiscovery.h"

#include <algorithm>
#include <set>

#include "app/model/ApplicationRegistry.h"

namespace velmar::app {

const std::vector<CommonApplicationDefinition>& CommonApplicationDiscoveryService::simplifiedChineseDefinitions() {
    static const std::vector<CommonApplicationDefinition> definitions{
        {"微信", {"com.tencent.xinWeChat"}},
        {"Google Chrome", {"com.google.Chrome"}},
        {"QQ", {"com.tencent.qq"}},
        {"企业微信", {"com.tencent.WeWorkMac"}},
        {"钉钉", {"5ZSL2CJU2T.com.dingtalk.mac", "com.alibaba.DingTalkMac"}},
    };
    return definitions;
}

const std::vector<CommonApplicationDefinition>& CommonApplicationDiscoveryService::englishDefinitions() {
    static const std::vector<CommonApplicationDefinition> definitions{
        {"Discord", {"com.hnc.Discord"}},
        {"Slack", {"com.tinyspeck.slackmacgap"}},
        {"Telegram", {"com.tdesktop.Telegram"}},
        {"Signal", {"org.whispersystems.signal-desktop"}},
    };
    return definitions;
}

std::vector<PersistedApplicationRecord> CommonApplicationDiscoveryService::discover(AppLanguage language) {
    const auto* definitions = &options_.definitions;
    if (options_.usesBuiltInDefinitions) {
        // Without a localization the language is compared as given, and whatever is not simplified
        // Chinese gets the English list.
        auto resolved = options_.localization ? options_.localization->resolvedLanguage(language) : language;
        definitions = resolved == AppLanguage::simplifiedChinese ? &simplifiedChineseDefinitions() : &englishDefinitions();
    }
    // The limit equals the list's length, so it cuts nothing off here.
    return discoverInstalledApplications(*definitions, int(definitions->size()));
}

std::vector<PersistedApplicationRecord> CommonApplicationDiscoveryService::discoverInstalledApplications(
    const std::vector<CommonApplicationDefinition>& definitions, int limit) const {
    std::vector<PersistedApplicationRecord> records;
    if (limit < 1 || !options_.locator || !options_.metadataReader) return records;
    std::set<std::string> seen;
    for (const auto& definition : definitions) {
        if (int(records.size()) >= limit) break;
        std::optional<PersistedApplicationRecord> found;
        for (const auto& bundleIdentifier : definition.bundleIdentifiers) {
            for (const auto& url : options_.locator->applicationURLs(bundleIdentifier)) {
                auto record = options_.metadataReader->readApplicationMetadata(
                    url, ApplicationLocator::launchServices(bundleIdentifier));
                if (record) {
                    found = std::move(*record);
                    break;
                }
            }
            if (found) break;
        }
        // Duplicates are judged by the identifier read from the bundle, ignoring case: after
        // com.google.Chrome, a second definition resolving to com.google.chrome is dropped and
        // does not count towards the limit.
        if (!found || !seen.insert(lowerCased(found->bundleIdentifier)).second) continue;
        found->locator = ApplicationLocator::launchServices(found->bundleIdentifier);
        records.push_back(std::move(*found));
    }
    return records;
}

}  // namespace velmar::app
