#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::protocol {

// Extra arguments and environment that send a known application's data into its clone's
// own "UserData" folder; the daemon and the application share this one table.
struct ApplicationCloneLaunchConfiguration {
    std::vector<std::string> arguments{};  // each one argument, never split or quoted
    std::map<std::string, std::string> environment{};
    std::filesystem::path userDataDirectory{};

    bool operator==(const ApplicationCloneLaunchConfiguration&) const = default;

    // The configuration of a source application by its bundle identifier (whole identifier,
    // compared lower-cased), or none. Pure: touches no file.
    static std::optional<ApplicationCloneLaunchConfiguration> make(std::string_view sourceBundleIdentifier,
                                                                   const std::filesystem::path& cloneFolder);
};

}  // namespace velmar::protocol
