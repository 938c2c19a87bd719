#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/fs/UniqueFd.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Expected.h"

// A bundle the daemon changes, held open: the steps that change it reach everything in it
// beneath this descriptor, never through a link and never by a path through the folders
// above, and name what they touch by the path the bundle was given as.
namespace velmar::helper {

struct OpenedBundle {
    fs::UniqueFd fd;
    std::filesystem::path path;  // as given, for messages

    // A bundle given as "/proc/self/fd/N/rest" is found beneath N without following any link;
    // any other path is opened as given, a final link refused.
    static Expected<OpenedBundle> open(const std::filesystem::path& bundle);

    // The path of an entry, for messages.
    std::filesystem::path shown(std::string_view relative) const;
    // An error at an entry: "<path>/<relative>: <system text>", with the errno.
    Error error(std::string_view relative, int errorNumber) const;

    // A folder of the bundle, opened beneath it on the bundle's own device; with `create`,
    // missing folders are made 0755.
    Expected<fs::UniqueFd> openFolder(std::string_view relative, bool create = false) const;
    // A property list of the bundle, a regular file of at most 16 MiB.
    Expected<plist::Value> readPropertyList(std::string_view relative) const;
    // Writes a property list as XML into the bundle: a temporary file, then a rename. Not
    // flushed: the daemon changes only copies, themselves not flushed, that are verified
    // before they take a clone's place.
    Status writePropertyList(std::string_view relative, const plist::Value& value, mode_t mode = 0644) const;
};

}  // namespace velmar::helper
