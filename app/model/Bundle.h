#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PropertyList.h"
#include "platform/values/Bytes.h"

namespace velmar::app {

// A folder of resources laid out as an application bundle: "Contents/Info.plist" and the
// resources in "Contents/Resources", localized ones in "<localization>.lproj" folders.
// A folder without "Contents/Resources" (such as one ".lproj" folder) holds its resources
// directly. The folder may be on disk or among the resources compiled into the program
// (a path that begins with ":/").
class Bundle {
public:
    explicit Bundle(std::string path) : path_(std::move(path)) {}

    // The resources compiled into the application: the localization tables and the clone
    // agreement.
    static Bundle compiledIn();
    // The running application's bundle: the ".app" folder around "Contents/MacOS/<program>",
    // else the program's own folder.
    static Bundle main();

    const std::string& path() const { return path_; }
    // Whether the folder exists.
    bool opens() const;

    // "<resources>/[<localization>.lproj/]<name>.<type>" when that file or folder exists.
    std::optional<std::string> resourcePath(std::string_view name, std::string_view type,
                                            std::optional<std::string_view> localization = std::nullopt) const;
    // The folder of a localization, as a bundle of its own.
    std::optional<Bundle> localizationBundle(std::string_view localization) const;

    // "Contents/Info.plist" read as a dictionary; none when missing or unreadable.
    std::optional<plist::Dictionary> infoDictionary() const;
    // The folder's last path component without its extension ("Name" for ".../Name.app").
    std::string fileBaseName() const;

    bool operator==(const Bundle&) const = default;

private:
    std::string resourcesFolder() const;

    std::string path_;
};

// The last component of a path, without a trailing separator and without its extension
// ("Name" for "/Applications/Name.app/").
std::string pathBaseName(std::string_view path);

// Reads a whole file on disk or among the compiled-in resources.
std::optional<Bytes> readResourceFile(const std::string& path);

}  // namespace velmar::app
