#pragma once

#include <string>
#include <string_view>
#include <vector>

// The well-known websites offered as quick picks when a website clone is made.
namespace velmar::core {

struct WebsitePreset {
    std::string id{};        // stable lower-case key
    std::string name{};      // shown in the menu and the default clone name
    std::string urlString{};  // absolute https start address

    bool operator==(const WebsitePreset&) const = default;

    static const std::vector<WebsitePreset>& chinesePresets();
    static const std::vector<WebsitePreset>& internationalPresets();
    // All twelve; the Chinese ones first for a language identifier beginning with "zh".
    static std::vector<WebsitePreset> presets(std::string_view languageIdentifier);
};

}  // namespace velmar::core
