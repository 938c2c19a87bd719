#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Expected.h"

// Reads of the inspection below folders the user controls (the home Library, an application
// in a folder the user can write). Paths here are resolved once by the engine; every read walks
// them again from "/" one component at a time and never through a link, so a folder swapped
// for a link meanwhile is not read through.
namespace velmar::helper {

// The folder at an absolute path, opened without following any link on the way.
Expected<fs::UniqueFd> openFolderWithoutLinks(const std::filesystem::path& folder);

// The status of the entry at an absolute path (the entry itself not followed); none when it,
// or a folder on the way, is missing or a link.
std::optional<fs::FileStatus> entryStatusWithoutLinks(const std::filesystem::path& path);

// A property list read from an absolute path without following any link.
Expected<plist::Value> readPropertyListWithoutLinks(const std::filesystem::path& file);

// The names in an open folder, hidden ones left out; none when it cannot be listed.
std::vector<std::string> visibleEntryNames(int folderFd);

// The same for a folder at an absolute path, opened without following any link.
std::vector<std::string> visibleEntryNames(const std::filesystem::path& folder);

}  // namespace velmar::helper
