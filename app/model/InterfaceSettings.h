#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "app/model/RawValues.h"

// The store's view of the daemon and the settings behind the interface and its navigation.
namespace velmar::app {

// The privileged daemon as the store last saw it.
struct HelperStatus {
    struct Installed {
        std::string version;  // as the daemon reported it
        bool operator==(const Installed&) const = default;
    };
    struct NotInstalled {
        bool operator==(const NotInstalled&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };

    std::variant<Installed, NotInstalled, Unavailable> value{NotInstalled{}};

    static HelperStatus installed(std::string version) { return {Installed{std::move(version)}}; }
    static HelperStatus notInstalled() { return {NotInstalled{}}; }
    static HelperStatus unavailable() { return {Unavailable{}}; }
    bool isInstalled() const { return std::holds_alternative<Installed>(value); }

    bool operator==(const HelperStatus&) const = default;
};

// The interface language: the system's preference, or one of the two languages. The raw
// values of the two languages are also their locale identifiers and localization folders.
enum class AppLanguage { system, simplifiedChinese, english };

enum class AppearanceMode { system, light, dark };

enum class SidebarSection { workspaces, clones, applicationUninstall, settings };

// The two tabs of the clone library.
enum class CloneLibraryCategory { application, website };

}  // namespace velmar::app

template <>
struct velmar::protocol::WireNames<velmar::app::AppLanguage> {
    static constexpr std::array<std::string_view, 3> names{"system", "zh-Hans", "en"};
};

template <>
struct velmar::protocol::WireNames<velmar::app::AppearanceMode> {
    static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};

template <>
struct velmar::protocol::WireNames<velmar::app::SidebarSection> {
    static constexpr std::array<std::string_view, 4> names{"workspaces", "clones", "applicationUninstall", "settings"};
};

template <>
struct velmar::protocol::WireNames<velmar::app::CloneLibraryCategory> {
    static constexpr std::array<std::string_view, 2> names{"application", "website"};
};
