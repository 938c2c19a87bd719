#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/CloneBadge.h"
#include "app/model/CloneProfile.h"
#include "app/model/RawValues.h"
#include "platform/values/Bytes.h"
#include "platform/values/JsonFields.h"
#include "platform/values/Timestamp.h"
#include "platform/values/Uuid.h"

// Website clones: a website kept as an item of its own, opened in the application's own
// browser windows with a website data store of its own.
namespace velmar::app {

enum class WebsiteCloneInstallationState { ready, deleting };

// The viewport preset of a website clone's windows; the windows give each its size.
enum class WebsiteCloneDevicePreset { adaptive, phoneSmall, phoneStandard, phoneLarge, padPortrait, padLandscape };

// How a website clone's icon was chosen.
struct WebsiteCloneIconCustomization {
    std::optional<Bytes> sourceIconData{};  // the website's own icon, under the badge
    CloneIconMode mode = CloneIconMode::source;
    std::optional<CloneBadge> badge{};               // for `badge` mode
    std::optional<Bytes> customIconPNGData{};        // the user's picture for `custom` mode

    bool operator==(const WebsiteCloneIconCustomization&) const = default;

    // Absent values are left out; "mode" is required.
    json::Json toJson() const;
    static WebsiteCloneIconCustomization fromJson(const json::Json& value);
};

struct WebsiteCloneProfile {
    Uuid id{};
    std::string name{};
    std::string startURLString{};  // opened in a new window
    std::optional<Bytes> iconData{};
    Timestamp createdAt{};
    WebsiteCloneInstallationState installationState = WebsiteCloneInstallationState::ready;
    WebsiteCloneDevicePreset devicePreset = WebsiteCloneDevicePreset::adaptive;
    std::optional<WebsiteCloneIconCustomization> iconCustomization{};

    bool operator==(const WebsiteCloneProfile&) const = default;
};

// The form state of a website clone being created, copied or edited.
struct WebsiteCloneDraft {
    std::string name{};
    std::string startURLString{};
    std::optional<Bytes> iconData{};
    WebsiteCloneDevicePreset devicePreset = WebsiteCloneDevicePreset::adaptive;
    std::optional<WebsiteCloneIconCustomization> iconCustomization{};

    bool operator==(const WebsiteCloneDraft&) const = default;
};

// The errors of website-clone operations; the screens choose the words.
enum class WebsiteCloneError {
    requiresMacOS14,          // website data stores of their own are not available here
    profileNotFound,          // no ready website clone has the identifier
    profileRunning,           // its browser windows are open
    invalidURL,               // the trimmed address is no usable web address
    unsupportedScheme,        // a scheme other than http and https
    dataStoreCreationFailed,
    windowCreationFailed,
    deletionFailed,           // its website data store could not be removed
    persistenceFailed,        // the state file could not be saved
    invalidIcon,              // the icon or picture is no readable image
};

}  // namespace velmar::app

template <>
struct velmar::protocol::WireNames<velmar::app::WebsiteCloneInstallationState> {
    static constexpr std::array<std::string_view, 2> names{"ready", "deleting"};
};

template <>
struct velmar::protocol::WireNames<velmar::app::WebsiteCloneDevicePreset> {
    static constexpr std::array<std::string_view, 6> names{"adaptive",   "phoneSmall",  "phoneStandard",
                                                           "phoneLarge", "padPortrait", "padLandscape"};
};
