#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "helper/shared/EngineResult.h"
#include "platform/plist/PropertyList.h"
#include "platform/plist/StringsFile.h"

namespace velmar::helper {

// What one property list of a bundle (its Info.plist, its localized strings, the
// entitlements of its code) may cost to read: real ones are a few hundred kilobytes at most.
inline constexpr plist::ReadLimits bundlePropertyListLimits{.maximumBytes = 4 * 1024 * 1024,
                                                            .maximumValues = 100'000};

// Reads a property list that must be a regular file within `bundlePropertyListLimits`. The
// file is opened without blocking, so a FIFO planted under the name cannot stall the daemon.
Expected<plist::Value> readPropertyListFile(const std::filesystem::path& path);
// The same for `relative` below an open folder, found without following any link; `shown`
// names it in errors.
Expected<plist::Value> readPropertyListAt(int rootFd, std::string_view relative, const std::filesystem::path& shown);

// An application bundle as the system's bundle loader sees it: its Info.plist
// ("Contents/Info.plist", or "Info.plist" at the top of a flat bundle), the localized
// InfoPlist.strings of its development region, and its main executable.
class ApplicationBundle {
public:
    // Fails with "应用 Bundle 结构无效。" when the folder holds no readable Info.plist
    // dictionary or the dictionary names no bundle identifier.
    static EngineResult<ApplicationBundle> load(const std::filesystem::path& url);

    const std::filesystem::path& url() const { return url_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const plist::Value& infoDictionary() const { return info_; }

    // A key of the information dictionary, the localized string first when there is one.
    std::optional<plist::Value> infoValue(std::string_view key) const;
    std::optional<std::string> infoString(std::string_view key) const;

    // The file that "CFBundleExecutable" names; none when the name is missing or unsafe.
    std::optional<std::filesystem::path> executableURL() const;

private:
    std::filesystem::path url_;
    std::filesystem::path contents_;  // the folder that holds Info.plist
    plist::Value info_;
    std::string bundleIdentifier_;
    plist::StringsTable localizedInfo_;
};

}  // namespace velmar::helper
